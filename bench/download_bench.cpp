// Downloads one address with our client the way the download road does: a
// Get into an output file opened like the redirect hook opens it. With
// --window the Get runs on the client of a real, offscreen main window, so
// its own progress handlers and its idle callback (which processes the
// window's events) run as in the program; without it the events fire into
// empty handlers.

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
#include "download/file_stream.h"
#include "download/http/id_http.h"

namespace {

using vorlane::download::TFileStream;
using vorlane::http::TIdHTTP;
using vorlane::http::TWorkMode;

int Usage() {
    std::fprintf(stderr, "usage: download_bench URL OUTFILE [--window]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4)
        return Usage();
    const std::string url = argv[1];
    const std::string out = argv[2];
    const bool window = argc == 4;
    if (window && std::strcmp(argv[3], "--window") != 0)
        return Usage();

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
    TIdHTTP& client = window ? form->IdHTTP : plain;

    const auto start = std::chrono::steady_clock::now();
    std::int64_t bytes = 0;
    try {
        TFileStream file(out);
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
