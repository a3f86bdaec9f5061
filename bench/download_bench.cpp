// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads one address with our client the way the download road does: a
// Get into an output file opened like the redirect hook opens it. With
// --window the Get runs on the client of a real, offscreen main window, so
// its own progress handlers and its idle callback (which processes the
// window's events) run as in the program; without it the events fire into
// empty handlers. With --copy the body goes through user space, as for a
// stream that is not a file.

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/form1.h"
#include "app/tests/form1_access.h"
#include "download/file_stream.h"
#include "download/http/id_http.h"

namespace {

using vorlane::download::TFileStream;
using vorlane::http::TIdHTTP;
using vorlane::http::TWorkMode;

int Usage() {
    std::fprintf(stderr, "usage: download_bench URL OUTFILE [--window] [--copy]\n");
    return 2;
}

// The output file without its pipe: the client then takes the copying path.
class CopyingFile final : public vorlane::http::TStream {
public:
    explicit CopyingFile(TFileStream& file) : file_(file) {}
    void Write(const char* data, std::size_t size) override { file_.Write(data, size); }
    std::int64_t Position() const override { return file_.Position(); }
    void SetPosition(std::int64_t position) override { file_.SetPosition(position); }
    void SetSize(std::int64_t size) override { file_.SetSize(size); }

private:
    TFileStream& file_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return Usage();
    const std::string url = argv[1];
    const std::string out = argv[2];
    bool window = false, copy = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window") == 0)
            window = true;
        else if (std::strcmp(argv[i], "--copy") == 0)
            copy = true;
        else
            return Usage();
    }

    TIdHTTP plain;
    std::optional<QApplication> app;
    std::unique_ptr<vorlane::app::TForm1> form;
    if (window) {
        if (!std::getenv("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app.emplace(argc, argv);
        form = std::make_unique<vorlane::app::TForm1>();
        form->show();
        form->ExpandWindow();
        QCoreApplication::processEvents();
    } else {
        plain.OnWorkBegin = [](TIdHTTP&, TWorkMode, std::int64_t) {};
        plain.OnWork = [](TIdHTTP&, TWorkMode, std::int64_t) {};
        plain.OnWorkEnd = [](TIdHTTP&, TWorkMode) {};
        plain.OnIdle = [] {};
    }
    TIdHTTP& client = window ? vorlane::app::TForm1Access::Client(*form) : plain;

    const auto start = std::chrono::steady_clock::now();
    std::int64_t bytes = 0;
    try {
        TFileStream file(out);
        CopyingFile copying(file);
        if (copy)
            client.Get(url, copying);
        else
            client.Get(url, file);
        bytes = file.Position();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "download_bench: %s\n", e.what());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lld bytes %.3f s %.1f MB/s\n", static_cast<long long>(bytes), seconds,
                seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
    return 0;
}
