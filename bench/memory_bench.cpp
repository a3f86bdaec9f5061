// SPDX-License-Identifier: GPL-3.0-or-later
// Many downloads in one run of the real main window, driven as a user does:
// the address typed into the field, "Télécharger" clicked, the save dialog
// answered with Enter on the name it proposes. Each file is checked byte for
// byte against the expected body and removed. After the 5th and the last
// download (and every EVERY downloads) it prints one line:
//
//   memory_bench HOST PORT EXPECTED_FILE [COUNT [EVERY]]
//
//   DOWNLOADS RSS_KIB HEAP_IN_USE_KIB HEAP_FREE_KIB DESCRIPTORS ANON_KIB FILE_KIB THREADS
//
// RSS is VmRSS, ANON and FILE its anonymous and file-backed parts (code and
// fonts paged in are FILE); the heap figures are the allocator's (mallinfo2):
// what is allocated, and what it keeps free. The save dialog opens in the
// working folder, so that is where the files go. HOST:PORT is the site that
// answers the lookup (bench/memory_site.py). MALLOC_INFO_PREFIX=P writes the
// allocator's report at each point to P.DOWNLOADS.xml.

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <malloc.h>

#include "app/form1.h"
#include "app/tests/gui_util.h"
#include "app/translation.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Compared a piece at a time into one buffer: reading the whole file would
// allocate and free its size per download, which moves the allocator's
// thresholds and the heap's top, and the figures with them.
bool HoldsExactly(const fs::path& path, const std::string& expected) {
    static char piece[64 * 1024];
    std::ifstream in(path, std::ios::binary);
    std::size_t at = 0;
    while (in) {
        in.read(piece, sizeof piece);
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > expected.size() - at || expected.compare(at, got, piece, got) != 0)
            return false;
        at += got;
    }
    return at == expected.size();
}

// A field of /proc/self/status in KiB, such as "VmRSS:".
long StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + field.size(), nullptr, 10);
    return -1;
}

long OpenDescriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count - 1; // the one that lists them
}

void PrintPoint(int downloads) {
    // The allocator's own account, arena by arena, for telling held memory
    // from free memory that it keeps.
    if (const char* prefix = std::getenv("MALLOC_INFO_PREFIX")) {
        const std::string path = prefix + ("." + std::to_string(downloads) + ".xml");
        if (FILE* out = std::fopen(path.c_str(), "w")) {
            malloc_info(0, out);
            std::fclose(out);
        }
    }
    const struct mallinfo2 heap = mallinfo2();
    std::printf("%d %ld %zu %zu %ld %ld %ld %ld\n", downloads, StatusKiB("VmRSS:"),
                heap.uordblks / 1024, heap.fordblks / 1024, OpenDescriptors(),
                StatusKiB("RssAnon:"), StatusKiB("RssFile:"), StatusKiB("Threads:"));
    std::fflush(stdout);
}

// What the user sees between two downloads: the window at rest, its
// pending events and deletions done.
void Settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: memory_bench HOST PORT EXPECTED_FILE [COUNT [EVERY]]\n");
        return 2;
    }
    const std::string host = argv[1];
    const int port = std::atoi(argv[2]);
    const std::string expected = ReadAll(argv[3]);
    const int count = argc > 4 ? std::atoi(argv[4]) : 100;
    const int every = argc > 5 ? std::atoi(argv[5]) : 0;
    if (expected.empty() || count < 5) {
        std::fprintf(stderr, "memory_bench: no expected body, or fewer than 5 downloads\n");
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // As the program starts.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorlane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vorlane"));
    vorlane::app::InstallToolkitTranslation(app);
    vorlane::app::TForm1 form(host, port);
    form.show();
    Settle();

    auto* tabs = form.findChild<QTabWidget*>("PageControl1");
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    auto* field = form.findChild<QLineEdit*>("YouTubeURL");
    auto* button = form.findChild<QToolButton*>("SpeedButton1");
    if (tabs->currentIndex() != 1 || field == nullptr || button == nullptr) {
        std::fprintf(stderr, "memory_bench: the download page did not open\n");
        return 1;
    }

    std::string trouble;
    // Enter on the proposed name; any other box means the download failed.
    vorlane::test::ModalHandler answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog != nullptr && dialog->objectName() == "SaveDialog") {
            QTest::keyClick(dialog->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
        } else {
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                trouble = box->text().toStdString();
            else
                trouble = "an unexpected window " + modal->objectName().toStdString();
            modal->close();
        }
    });

    for (int i = 1; i <= count; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "mem%08d", i);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QStringLiteral("http://www.youtube.com/watch?v=") + id);
        QTest::mouseClick(button, Qt::LeftButton);
        const fs::path file = fs::current_path() / (std::string(id) + ".flv");
        if (trouble.empty() && !HoldsExactly(file, expected))
            trouble = file.string() + " does not hold the expected bytes";
        if (!trouble.empty()) {
            std::fprintf(stderr, "memory_bench: download %d: %s\n", i, trouble.c_str());
            return 1;
        }
        fs::remove(file);
        Settle();
        if (i == 5 || i == count || (every > 0 && i % every == 0)) {
            // Time for the dialog's model to see the file go, as a user's pause gives it.
            QTest::qWait(200);
            PrintPoint(i);
        }
    }
    // Without unwinding main or running the libraries' exit code: what the
    // window and Qt's caches hold now stays allocated at the end, where a
    // memory profiler reports it as not freed.
    std::_Exit(0);
}
