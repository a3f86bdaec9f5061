// SPDX-License-Identifier: GPL-3.0-or-later
// Faults and hostile input through the real window: its buttons, fields,
// save dialog and message boxes, against scripted sites on loopback and a
// recording stand-in for the encoder. Each test checks what is left behind.

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include "app/form1.h"
#include "app/tests/form1_access.h"
#include "app/tests/gui_util.h"
#include "download/failure_text.h"
#include "download/http/tests/script_server.h"
#include "download/tests/failure_texts.h"
#include "download/tests/mount.h"
#include "tests/support/body.h"
#include "tests/support/files.h"
#include "tests/support/request_head.h"
#include "tests/support/scratch.h"
#include "tests/support/stand_in.h"

namespace vorlane::app {
namespace {

namespace fs = std::filesystem;
using test::ModalHandler;
using test::ScratchDir;
using vorlane::test::LockedByOthers;
using vorlane::test::Mount;
using vorlane::test::Pause;
using vorlane::test::ReadFile;
using vorlane::test::Response;
using vorlane::test::ScriptServer;
using vorlane::test::Send;

constexpr int kCollapsedClient = TForm1::kCollapsedHeight - TForm1::kFrameHeight;
const std::string kCompletion(download::kCompletionText);
const std::string kAddress = "http://www.youtube.com/watch?v=QjA5faZF1A8";
// The log entry of the save dialog as it first shows: the name it proposes, which for this address
// is the identifier with ".flv".
const std::string kDialog = "dialog QjA5faZF1A8.flv";

// The message box as the log below shows it.
std::string Box(const std::string& text) {
    // Answer logs a box as its objectName, a space and its text, so this expects the box to be
    // named "MessageBox".
    return "MessageBox " + test::AsShown(text);
}

// Long texts are shown by size and start only.
std::string Brief(const std::string& s) {
    // For example, a 1,048,576-byte string prints as "1048576 bytes: ", its first 100 bytes and
    // "...", so a failed check does not dump a megabyte.
    return s.size() <= 300 ? s : std::to_string(s.size()) + " bytes: " + s.substr(0, 100) + "...";
}

QString Local(const std::string& bytes) {
    // Bytes are read with the local 8-bit codec, so they reach the field the way a paste from
    // another program would.
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Puts text into a field the way a user does: through the clipboard and Ctrl+V.
void Paste(QLineEdit* field, const std::string& bytes) {
    // Clearing first makes the pasted text all that the field holds.
    field->clear();
    QGuiApplication::clipboard()->setText(Local(bytes));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

// A window on the YouTube page against a local site and video host, with
// hooks into the client's events and a log of every modal widget shown.
struct WindowRoad {
    // The site's host and port; 0: the scripted site's own.
    explicit WindowRoad(const std::string& host = "127.0.0.1", std::uint16_t port = 0) {
        // Port 0 uses the scripted site's own port; the refused-port row passes one where nothing
        // listens.
        form = std::make_unique<TForm1>(host, port != 0 ? port : site.Port());
        TForm1Access::Client(*form).ReadTimeout =
            3000; // no test hangs; the stall case sets its own
        form->show();
        // Tab 1 is the download page; the button and fields below live there.
        form->findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
        // The client's own handler is kept and run first, so the window updates as usual, and only
        // then are the counters and the test's hook updated.
        auto work = TForm1Access::Client(*form).OnWork;
        TForm1Access::Client(*form).OnWork = [this, work](auto& s, auto mode, std::int64_t count) {
            work(s, mode, count);
            ++works;
            lastWork = count;
            if (onWork)
                onWork();
        };
    }

    QToolButton* Button() const { return form->findChild<QToolButton*>("SpeedButton1"); }
    QLineEdit* Field() const { return form->findChild<QLineEdit*>("YouTubeURL"); }
    std::string Label() const {
        auto* label = form->findChild<QLabel*>("LabelTailleTelecharge");
        // The label takes its text when the window next processes its events.
        QCoreApplication::sendPostedEvents(label);
        return label->text().toStdString();
    }
    const QProgressBar* Bar() const {
        return form->findChild<QProgressBar*>("ProgressBarDownload");
    }

    // While it lives, the save dialog is answered with path (empty: cancel)
    // and every box with OK; each is logged by kind and text.
    std::unique_ptr<ModalHandler> Answer(const std::string& path) {
        // The proposed name is logged before it is replaced, and onSaveDialog runs while the
        // dialog is still open, so a hook can act during the modal.
        return std::make_unique<ModalHandler>([this, path](QWidget* modal) {
            if (auto* dialog = qobject_cast<QFileDialog*>(modal);
                dialog != nullptr && dialog->objectName() == "SaveDialog") {
                auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                modals.push_back("dialog " + name->text().toLocal8Bit().toStdString());
                if (onSaveDialog)
                    onSaveDialog();
                // An empty path cancels, as the user closing the dialog would.
                if (path.empty()) {
                    dialog->reject();
                    return;
                }
                // The name is typed in and Return accepts it, as a user would.
                name->setText(Local(path));
                QTest::keyClick(name, Qt::Key_Return);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                modals.push_back(box->objectName().toStdString() + " " +
                                 box->text().toLocal8Bit().toStdString());
                if (onBox)
                    onBox();
                // Return presses the box's default button.
                QTest::keyClick(box, Qt::Key_Return);
            } else {
                // Any other modal is logged by name, so it shows up as a mismatch in the expected
                // log.
                modals.push_back("other " + modal->objectName().toStdString());
            }
            // Whatever the answer did, a modal left open is closed so that nothing blocks the
            // test.
            if (modal->isVisible())
                modal->close();
        });
    }

    // Clicks "Télécharger" with the field as it stands; returns with the click.
    void Click(const std::string& path) {
        // The handler lives only for this click; QTest::mouseClick returns after the dialogs and
        // boxes it leads to have run in their nested loops.
        const auto handler = Answer(path);
        QTest::mouseClick(Button(), Qt::LeftButton);
    }

    void Lookup303(const std::string& path = "/v.flv") {
        // The site answers the lookup with a 303 pointing to the video host, so the client's next
        // request goes to "videos".
        site.AddConnection(
            {{Send(Response("HTTP/1.1 303 See Other", {"Location: " + videos.Url(path)}))}});
    }

    // The servers are declared before form, so site.Port() is ready when the constructor makes the
    // window, and the window is destroyed before them.
    ScriptServer site{"127.0.0.1"};
    // A second loopback address makes the video host differ from the site's host.
    ScriptServer videos{"127.0.0.2"};
    std::unique_ptr<TForm1> form;
    std::vector<std::string> modals;
    std::function<void()> onWork;
    std::function<void()> onSaveDialog;
    std::function<void()> onBox;
    int works = 0;
    std::int64_t lastWork = -1; // the count of the last progress report
};

// Counts the mouse presses a widget receives while a download runs.
class PressCounter : public QObject {
public:
    // Counts only presses that arrive while a download runs; the filter returns false, so the
    // button still gets every press.
    PressCounter(QWidget* widget, const TForm1& form) : form_(form) {
        widget->installEventFilter(this);
    }
    int during = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && TForm1Access::DownloadRunning(form_))
            ++during;
        return false;
    }

private:
    const TForm1& form_;
};

// Posts a press and a release instead of sending them, so two calls queue four events that run in
// order at the next loop turn. The release carries no button, as after a real release.
void PostClick(QWidget* widget) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    const QPointF global = widget->mapToGlobal(at);
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            widget,
            new QMouseEvent(type, at, global, Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                            Qt::NoModifier));
}

TEST(WindowFault, QuickSecondClicksNeverStartASecondDownload) {
    // A 50000-byte body is long enough to leave time for a second click before the end.
    const std::string body = test::EveryByte(50000);
    enum class Way { MouseAtDialog, PostedPair, QueuedClick, QueuedHandlerDuringTransfer };
    const struct {
        const char* what;
        Way way;
    } cases[] = {
        {"a second mouse click while the save dialog shows", Way::MouseAtDialog},
        {"two clicks already queued when the first is handled", Way::PostedPair},
        {"a queued click() arriving while the download waits", Way::QueuedClick},
        {"a queued handler call arriving during the transfer", Way::QueuedHandlerDuringTransfer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const std::string path = scratch / "clip.flv";
        WindowRoad road;
        road.Lookup303();
        // 20000 bytes, then a 150 ms pause, then the rest: the download is still running when the
        // second click comes.
        road.videos.AddConnection(
            {{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 50000"}, body.substr(0, 20000))),
              Pause(150), Send(body.substr(20000))}});
        road.Field()->setText(Local(kAddress));
        bool secondRan = false, secondSawRunning = false;
        PressCounter presses(road.Button(), *road.form);
        switch (c.way) {
        case Way::MouseAtDialog:
            // Only the first dialog clicks again; secondSawRunning records whether the download
            // already counted as running while its dialog showed.
            road.onSaveDialog = [&] {
                if (secondRan)
                    return;
                secondRan = true;
                secondSawRunning = TForm1Access::DownloadRunning(*road.form);
                QTest::mouseClick(road.Button(), Qt::LeftButton);
            };
            road.Click(path);
            break;
        case Way::PostedPair: {
            // Both posted clicks run inside this wait, up to 5000 ms, until at least one progress
            // report and the end of the download. presses.during equals 1 when the first press
            // came before the run and the second during it.
            const auto handler = road.Answer(path);
            PostClick(road.Button());
            PostClick(road.Button());
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return road.works > 0 && !TForm1Access::DownloadRunning(*road.form); },
                5000));
            QTest::qWait(50);
            secondRan = true;
            secondSawRunning = presses.during == 1;
            break;
        }
        case Way::QueuedClick:
            // The queued call runs when a nested loop of the first click (dialog or transfer) next
            // processes events, and then clicks the button directly.
            QMetaObject::invokeMethod(
                road.Button(),
                [&] {
                    secondRan = true;
                    secondSawRunning = TForm1Access::DownloadRunning(*road.form);
                    road.Button()->click();
                },
                Qt::QueuedConnection);
            road.Click(path);
            break;
        case Way::QueuedHandlerDuringTransfer:
            // On the first progress report only, a direct call to the click handler is queued,
            // bypassing the button and whether it is enabled.
            road.onWork = [&] {
                if (road.works != 1)
                    return;
                QMetaObject::invokeMethod(
                    road.form.get(),
                    [&] {
                        secondRan = true;
                        secondSawRunning = TForm1Access::DownloadRunning(*road.form);
                        road.form->SpeedButton1Click();
                    },
                    Qt::QueuedConnection);
            };
            road.Click(path);
            break;
        }
        QTest::qWait(50); // anything still queued would start now
        EXPECT_TRUE(secondRan);
        EXPECT_TRUE(secondSawRunning);
        // Whichever way the second click came, there was only one dialog, one lookup, one video
        // request on one connection and a complete file.
        EXPECT_EQ(road.modals, std::vector<std::string>{kDialog});
        EXPECT_EQ(road.site.Requests().size(), 1u);
        EXPECT_EQ(road.videos.Requests().size(), 1u);
        EXPECT_EQ(road.videos.ConnectionCount(), 1u);
        EXPECT_EQ(ReadFile(path), body);
        EXPECT_EQ(road.Label(), kCompletion);
        EXPECT_TRUE(road.Button()->isEnabled());
        EXPECT_EQ(road.form->height(), kCollapsedClient);
        EXPECT_FALSE(TForm1Access::DownloadRunning(*road.form));
    }
}

TEST(WindowFault, ClosingDuringAStalledDownloadAbandonsItAndEndsTheProgram) {
    ScratchDir scratch;
    const std::string path = scratch / "stalled.flv";
    const std::string body = test::EveryByte(100000);
    WindowRoad road;
    // Far beyond the guard below: the stall limit is not what ends the call.
    TForm1Access::Client(*road.form).ReadTimeout = 60000;
    road.Lookup303();
    // Part of the body, then silence on a connection left open.
    road.videos.AddConnection({{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 100000"})),
                                Pause(30), Send(body.substr(0, 40000))}});
    road.Field()->setText(Local(kAddress));
    bool closeSent = false, visibleAfterClose = false, clickReturned = false;
    // On the first progress report the window is closed. The test expects it still visible just
    // after close() returns, with the hide coming only once the download is left.
    road.onWork = [&] {
        if (closeSent)
            return;
        closeSent = true;
        road.form->close();
        visibleAfterClose = road.form->isVisible();
    };
    // The click starts from inside QApplication::exec, so the close can end that loop and exec's
    // status can be checked.
    QTimer::singleShot(0, road.form.get(), [&] {
        road.Click(path);
        clickReturned = true;
    });
    QTimer guard; // ends with the test
    guard.setSingleShot(true);
    // If the program has not ended after 10000 ms, the guard ends the loop with status 2, so a
    // hang fails instead of blocking.
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(2); });
    guard.start(10000);
    const int status = QApplication::exec();

    EXPECT_EQ(status, 0) << "the program did not end on its own";
    EXPECT_TRUE(clickReturned);
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_FALSE(road.form->isVisible());
    EXPECT_FALSE(TForm1Access::DownloadRunning(*road.form));
    // All 40000 bytes that came are in the .part, none lost when the call was left.
    EXPECT_EQ(ReadFile(path + ".part"), body.substr(0, 40000)) << "every byte that came";
    EXPECT_FALSE(LockedByOthers(path + ".part"));
    // The user asked to quit: nothing is told.
    EXPECT_EQ(road.modals, std::vector<std::string>{kDialog});
    // The label reports 40000 of 100000 bytes and names the .part file.
    EXPECT_EQ(road.Label(), download::InterruptedText(40000, 100000, "stalled.flv.part"));
    EXPECT_EQ(road.Bar()->value(), 40000);
    EXPECT_EQ(road.videos.Requests().size(), 1u);
}

TEST(WindowFault, FullDiskMidBodyIsToldAndTheNextDownloadWorks) {
    ScratchDir scratch;
    // A 64 KiB tmpfs fills up partway through the 200000-byte body.
    Mount disk(scratch / "small", "tmpfs", 0, "size=64k");
    if (!disk.Ok())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << disk.Error();
    const std::string path = scratch / "small/clip.flv";
    const std::string body = test::EveryByte(200000);
    WindowRoad road;
    road.Lookup303();
    road.videos.AddConnection(
        {{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 200000"})), Pause(30), Send(body)}});
    road.Field()->setText(Local(kAddress));
    road.Click(path);

    const std::string kept = ReadFile(path + ".part");
    // The bytes kept must be a true start of the body, however many fitted before the disk filled.
    EXPECT_GE(kept.size(), 32768u);
    EXPECT_LT(kept.size(), body.size());
    EXPECT_EQ(kept, body.substr(0, kept.size()));
    const auto written = static_cast<std::int64_t>(kept.size());
    // After the dialog there is exactly one box, the broken-off text for the bytes written, of
    // 200000, naming the .part.
    EXPECT_EQ(
        road.modals,
        (std::vector<std::string>{
            kDialog, Box(test::BrokenOffText(written, 200000, path + ".part", test::kDiskFull))}))
        << "one message box, no error box";
    EXPECT_EQ(road.form->height(), kCollapsedClient);
    EXPECT_TRUE(road.Button()->isEnabled());
    EXPECT_EQ(road.Label(), download::InterruptedText(written, 200000, "clip.flv.part"));
    QCoreApplication::sendPostedEvents(); // the bar takes its moves at the next turn
    EXPECT_EQ(road.Bar()->maximum(), 200000);
    // The bar stops at the count of the last progress report, not at what reached the disk.
    EXPECT_EQ(road.Bar()->value(), road.lastWork);
    // The final name is not held open once the failed run ends.
    EXPECT_FALSE(LockedByOthers(path));

    // The program goes on.
    const std::string next = scratch / "next.flv";
    const std::string small = test::EveryByte(5000);
    // Clearing the log lets the second run's dialog be checked alone.
    road.modals.clear();
    // A new 303 sends this lookup to "/next.flv", and the request line checked below shows the
    // second download fetched it.
    road.Lookup303("/next.flv");
    road.videos.AddConnection(
        {{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 5000"}, small))}});
    road.Click(next);
    EXPECT_EQ(ReadFile(next), small);
    EXPECT_EQ(road.modals, std::vector<std::string>{kDialog});
    EXPECT_EQ(road.Label(), kCompletion);
    EXPECT_EQ(road.Bar()->maximum(), 5000);
    EXPECT_TRUE(road.Button()->isEnabled());
    EXPECT_EQ(road.form->height(), kCollapsedClient);
    EXPECT_EQ(test::RequestLine(road.videos.Requests().back()), "GET /next.flv HTTP/1.1");
    EXPECT_TRUE(disk.Unmount()) << "a file on the full disk is still open";
}

// Every way a download can fail, through the real window: each ends with the
// window collapsed, the button usable and then one box that says what
// happened; where the body had begun, the label says how far it got and the
// bar stays at the last block reported. A complete download and a cancelled
// dialog show no box.
TEST(WindowFault, EveryFailureIsToldOnceTheWindowIsAtRest) {
    using vorlane::test::Close;
    using vorlane::test::Reset;
    ScratchDir scratch;
    const std::string body = test::EveryByte(200000);
    const std::string head100k = Response("HTTP/1.1 200 OK", {"Content-Length: 100000"});
    const std::string site = "127.0.0.1", video = "127.0.0.2";

    Mount disk(scratch / "small", "tmpfs", 0, "size=64k");
    // A bind mount of the folder onto itself is then made read-only; haveReadOnly is false if
    // either step fails, and the row that needs it does not run.
    Mount ro(scratch / "ro", nullptr, MS_BIND, nullptr, (scratch / "ro").c_str());
    const bool haveReadOnly = ro.Ok() && ro.MakeReadOnly();
    const std::string locked = scratch / "locked.flv";
    std::ofstream(locked) << "in use";
    // This process holds an exclusive flock on the file for the whole test, so the row that saves
    // there finds it in use.
    const int holder = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    std::uint16_t deadPort = 0;
    {
        // The server takes a port and gives it up at the end of this block, so connecting to
        // deadPort is refused.
        ScriptServer gone("127.0.0.1");
        deadPort = gone.Port(); // nothing listens there once it is gone
    }

    enum class End { Untouched, Complete, Interrupted };
    using Script = std::function<void(WindowRoad&)>;
    // Adds one connection with `times` copies of the same reply; the redirect loop uses 15 of
    // them.
    const auto lookup = [](std::string status, std::vector<std::string> headers = {},
                           std::size_t times = 1) -> Script {
        return [=](WindowRoad& road) {
            road.site.AddConnection(
                std::vector<vorlane::test::Exchange>(times, {Send(Response(status, headers))}));
        };
    };
    // A 303 lookup, then a video connection with the given actions; rows that must fail before any
    // body pass none.
    const auto transfer = [](std::vector<vorlane::test::Action> actions) -> Script {
        return [actions](WindowRoad& road) {
            road.Lookup303();
            road.videos.AddConnection({actions});
        };
    };
    // host and port default to the scripted site, readTimeout to 3000 ms. A row with runs false is
    // skipped and reported at the end.
    struct Row {
        const char* what;
        Script script;
        std::string path;
        End end;
        std::int64_t total; // the announced length, for a body that began
        // The box's text for the bytes that reached the file; empty: no box.
        std::function<std::string(std::int64_t)> box;
        std::string host = "127.0.0.1";
        std::uint16_t port = 0;
        int readTimeout = 3000;
        bool runs = true;
    };
    // The box text depends on how many bytes reached the .part, so it is built only once that size
    // is known.
    const auto broken = [](std::int64_t total, const std::string& path, std::string reason) {
        return [=](std::int64_t written) {
            return test::BrokenOffText(written, total, path + ".part", reason);
        };
    };
    // For rows where nothing was written, the box text is fixed and the count ignored.
    const auto text = [](std::string t) { return [t](std::int64_t) { return t; }; };
    const std::string path = scratch / "clip.flv";
    const std::string full = scratch / "small/clip.flv";
    const std::string readOnly = scratch / "ro/clip.flv";
    // The cancelled-dialog row gives an empty path, so the dialog is rejected. The stall row sends
    // no more bytes, and its 2000 ms limit ends the call. Unknown host uses a name under the
    // reserved .invalid domain, and the unreachable rows have no script since no server answers.
    const Row rows[] = {
        {"complete", transfer({Send(head100k), Send(body.substr(0, 100000))}), path, End::Complete,
         100000, nullptr},
        {"cancelled dialog", lookup("HTTP/1.1 404 Not Found"), "", End::Untouched, 0, nullptr},
        {"reset mid-body",
         transfer({Send(head100k), Pause(30), Send(body.substr(0, 40000)), Pause(100), Reset()}),
         path, End::Interrupted, 100000, broken(100000, path, test::kCutOff)},
        {"stall past the limit", transfer({Send(head100k), Pause(30), Send(body.substr(0, 40000))}),
         path, End::Interrupted, 100000, broken(100000, path, test::kStalled), site, 0, 2000},
        {"short body",
         transfer({Send(head100k), Pause(30), Send(body.substr(0, 40000)), Pause(100), Close()}),
         path, End::Interrupted, 100000, broken(100000, path, test::kClosedEarly)},
        {"disk full",
         transfer({Send(Response("HTTP/1.1 200 OK", {"Content-Length: 200000"})), Pause(30),
                   Send(body)}),
         full, End::Interrupted, 200000, broken(200000, full, test::kDiskFull), site, 0, 3000,
         disk.Ok()},
        {"locked file", transfer({}), locked, End::Untouched, 0,
         text(test::CannotCreateText(locked, test::kInUse))},
        {"read-only folder", transfer({}), readOnly, End::Untouched, 0,
         text(test::CannotCreateText(readOnly, test::kReadOnly)), site, 0, 3000, haveReadOnly},
        {"unknown host", nullptr, path, End::Untouched, 0,
         text(test::UnreachableText("nohost.invalid", test::kUnknownHost)), "nohost.invalid"},
        {"refused port", nullptr, path, End::Untouched, 0,
         text(test::UnreachableText(site, test::kRefused)), site, deadPort},
        {"404 lookup", lookup("HTTP/1.1 404 Not Found"), path, End::Untouched, 0,
         text(test::NoVideoText(site, "HTTP/1.1 404 Not Found", test::kNotFoundHint))},
        {"500 lookup", lookup("HTTP/1.1 500 Internal Server Error"), path, End::Untouched, 0,
         text(test::NoVideoText(site, "HTTP/1.1 500 Internal Server Error", test::kServerHint))},
        {"200 lookup", lookup("HTTP/1.1 200 OK"), path, End::Untouched, 0,
         text(test::NoVideoText(site, "HTTP/1.1 200 OK", test::kPageHint))},
        {"redirect loop", lookup("HTTP/1.1 302 Found", {"Location: /get_video?again"}, 15), path,
         End::Untouched, 0, text(test::LoopText(site, "HTTP/1.1 302 Found"))},
    };
    // Rows skipped for want of mounts are named at the end, after every other row has been
    // checked.
    std::vector<std::string> notRun;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.runs) {
            notRun.push_back(row.what);
            continue;
        }
        // Several rows share clip.flv, so it and its .part are removed first; a missing file is
        // not an error.
        std::error_code ignored;
        fs::remove(path, ignored);
        fs::remove(path + ".part", ignored);
        // Each row gets a new window and servers, so scripts, counters and logs never carry over.
        WindowRoad road(row.host, row.port);
        TForm1Access::Client(*road.form).ReadTimeout = row.readTimeout;
        if (row.script)
            row.script(road);
        struct AtBox {
            int height = 0;
            bool enabled = false;
            std::string label;
        } atBox;
        // Records the window's state at the moment the box appears, to check that it came only
        // after the window was at rest.
        road.onBox = [&] {
            atBox = {road.form->height(), road.Button()->isEnabled(), road.Label()};
        };
        road.Field()->setText(Local(kAddress));
        road.Click(row.path);

        // What a body that broke off left is in the file's .part.
        const std::string kept = row.end == End::Interrupted ? row.path + ".part" : row.path;
        const std::int64_t written = row.end == End::Untouched || !fs::exists(kept)
                                         ? 0
                                         : static_cast<std::int64_t>(fs::file_size(kept));
        // Every row opens the save dialog first; a box follows only when the row expects one.
        std::vector<std::string> expected{kDialog};
        if (row.box)
            expected.push_back(Box(row.box(written)));
        EXPECT_EQ(road.modals, expected);
        EXPECT_EQ(road.form->height(), kCollapsedClient);
        EXPECT_TRUE(road.Button()->isEnabled());
        QCoreApplication::sendPostedEvents(); // the bar takes its moves at the next turn
        switch (row.end) {
        case End::Untouched:
            // When no body began, the label keeps its first text and no progress was reported.
            EXPECT_EQ(road.Label(), "Progression : ");
            EXPECT_EQ(road.works, 0);
            break;
        case End::Complete:
            EXPECT_EQ(road.Label(), kCompletion);
            EXPECT_EQ(road.Bar()->value(), row.total);
            EXPECT_EQ(written, row.total);
            break;
        case End::Interrupted:
            EXPECT_GT(written, 0);
            EXPECT_LT(written, row.total);
            EXPECT_EQ(ReadFile(kept), body.substr(0, static_cast<std::size_t>(written)));
            // The label names only the .part file's own name, without its folder.
            EXPECT_EQ(road.Label(),
                      download::InterruptedText(written, row.total,
                                                std::filesystem::path(kept).filename().string()));
            EXPECT_EQ(road.Bar()->value(), road.lastWork);
            EXPECT_LT(road.Bar()->value(), row.total);
            break;
        }
        if (row.box) {
            // The box came once the window was back at rest.
            EXPECT_EQ(atBox.height, kCollapsedClient);
            EXPECT_TRUE(atBox.enabled);
            EXPECT_EQ(atBox.label, road.Label());
        }
        // The locked file is left out, as this test itself holds its lock.
        if (!row.path.empty() && row.path != locked) {
            EXPECT_FALSE(LockedByOthers(row.path));
        }
    }
    // The failed save left the locked file's content as it was.
    EXPECT_EQ(ReadFile(locked), "in use");
    ::close(holder);
    // The skip comes after all the other rows have run, so their results still count.
    if (!notRun.empty())
        GTEST_SKIP() << "rows not run (mounts need root): " << ::testing::PrintToString(notRun);
}

// Addresses pasted into the field, as the field hands them on: Qt keeps
// control characters and turns bytes that are not UTF-8 into U+FFFD, whose
// three bytes count towards the identifier's eleven.
TEST(WindowFault, HostileAddressesPastedIntoTheField) {
    WindowRoad road;
    // The syntax box ends with an example address built from the local site's port.
    const std::string syntax = "MessageBox Êtes vous sur de la synthaxe de l'adresse YouTube ?\n"
                               "Exemple : http://127.0.0.1:" +
                               std::to_string(road.site.Port()) + "/watch?v=QjA5faZF1A8";
    // U+FFFD in UTF-8, three bytes.
    const std::string fffd = "\xEF\xBF\xBD";
    // For example "\xff\xfe\xc3(abcdefg" reads as three U+FFFD and "(abcdefg", 9+8 = 17 bytes, and
    // is refused. "\xff" and "abcdefgh" give 3+8 = 11 and is sent percent-encoded.
    // "\r\nX-Evil:\t\x01" has eleven characters and is accepted, while "\r\nHost: evil\x01" has
    // thirteen.
    const struct {
        const char* what;
        std::string pasted;
        std::string shown;                      // the first modal widget
        std::optional<std::string> requestLine; // none: no request at all
        std::string videoId;
    } cases[] = {
        {"1 MiB identifier", "http://www.youtube.com/watch?v=" + std::string(1 << 20, 'Q'), syntax,
         std::nullopt, std::string(1 << 20, 'Q')},
        // The whole text counts, however long: the marker sits past 32767 characters.
        {"1 MiB address ending in a good identifier",
         std::string(1 << 20, 'x') + "watch?v=QjA5faZF1A8", kDialog,
         "HEAD /get_video?video_id=QjA5faZF1A8 HTTP/1.1", "QjA5faZF1A8"},
        {"control characters, too long", "http://www.youtube.com/watch?v=\r\nHost: evil\x01",
         syntax, std::nullopt, "\r\nHost: evil\x01"},
        {"control characters, eleven of them", "watch?v=\r\nX-Evil:\t\x01",
         "dialog \r\nX-Evil:\t\x01.flv", "HEAD /get_video?video_id=%0D%0AX-Evil:%09%01 HTTP/1.1",
         "\r\nX-Evil:\t\x01"},
        {"invalid UTF-8, seventeen bytes once read", "watch?v=\xff\xfe\xc3(abcdefg", syntax,
         std::nullopt, fffd + fffd + fffd + "(abcdefg"},
        {"invalid UTF-8, eleven bytes once read",
         "watch?v=\xff"
         "abcdefgh",
         "dialog " + fffd + "abcdefgh.flv", "HEAD /get_video?video_id=%EF%BF%BDabcdefgh HTTP/1.1",
         fffd + "abcdefgh"},
    };
    ScratchDir scratch;
    // Counts the lookups expected so far; the site keeps one request list across all cases.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        road.modals.clear();
        // A case expected to send a lookup gets one 404 that closes the connection, so no download
        // follows.
        if (c.requestLine)
            road.site.AddConnection({{Send(
                Response("HTTP/1.1 404 Not Found", {"Content-Length: 0", "Connection: close"}))}});
        Paste(road.Field(), c.pasted);
        road.Click(scratch / "cut.flv");
        ASSERT_FALSE(road.modals.empty());
        EXPECT_EQ(Brief(road.modals[0]), Brief(c.shown));
        // A lookup that was sent ends with the box about the site's 404.
        EXPECT_EQ(road.modals.size(), c.requestLine ? 2u : 1u);
        if (c.requestLine) {
            EXPECT_EQ(
                road.modals.back(),
                Box(test::NoVideoText("127.0.0.1", "HTTP/1.1 404 Not Found", test::kNotFoundHint)));
        }
        // Compared with == and printed through Brief, so a mismatch on the 1 MiB identifier stays
        // readable.
        EXPECT_TRUE(TForm1Access::VideoId(*road.form) == c.videoId)
            << Brief(TForm1Access::VideoId(*road.form));
        if (c.requestLine) {
            ++sent;
            // The wait is for the running total of requests, since the same site serves every
            // case.
            ASSERT_TRUE(road.site.WaitForRequests(sent));
            const std::string request = road.site.Requests().back();
            EXPECT_EQ(Brief(test::RequestLine(request)), Brief(*c.requestLine));
            // Control characters went out encoded, so no extra header line appears in the request.
            EXPECT_EQ(request.find("\nX-Evil"), std::string::npos);
            EXPECT_EQ(request.find("\nHost: evil"), std::string::npos);
        }
        EXPECT_TRUE(road.Button()->isEnabled());
        EXPECT_EQ(road.form->height(), kCollapsedClient);
    }
    // After a further wait, no late request, no video connection and no file have appeared.
    QTest::qWait(50);
    EXPECT_EQ(road.site.Requests().size(), sent);
    EXPECT_EQ(road.videos.ConnectionCount(), 0u);
    EXPECT_FALSE(fs::exists(scratch / "cut.flv"));
}

// Texts a shell would act on, pasted into the conversion fields: each field
// reaches the encoder as exactly one argument, and nothing runs them.
TEST(WindowFault, ConversionFieldsNeverReachAShell) {
    test::ScratchDir scratch;
    const std::string prog = scratch.Folder("prog");
    const std::string records = scratch.Folder("records");
    // Writes a program named ffmpeg into prog that records each run's arguments into records.
    test::WriteRecordingStandIn(prog + "ffmpeg", records, "ffmpeg");
    // While noTools lives, PATH names only an empty folder, so no ffprobe is found; the run
    // expected is the recorder in prog.
    test::ScopedPath noTools(scratch.Folder("nobin"));
    const std::string marker = scratch / "marker";
    // Builtins only, so that a shell would create the marker even without PATH.
    const std::string make = ": > '" + marker;
    const std::string fffd = "\xEF\xBF\xBD";
    // sourceArg is the source as it comes back from the field, non-UTF-8 bytes turned into U+FFFD.
    // baseName is set directly and bypasses the field, so "n\xe8" reaches the output name
    // unchanged.
    const struct {
        const char* what;
        std::string source, destination, baseName;
        std::string sourceArg, outputArg; // as the encoder receives them
    } cases[] = {
        {"newlines", "/v/a.flv\n" + make + "1'\n", "/o\n" + make + "2'\n/", "b\n" + make + "3'",
         "/v/a.flv\n" + make + "1'\n", "/o\n" + make + "2'\n/b\n" + make + "3'.mpg"},
        {"CR, tab and the rest together",
         "/v/\"a\r\t$(" + make + "4')`" + make + "5'`;" + make + "6'.flv",
         "/o/'$(" + make + "7')'\r/", "x",
         "/v/\"a\r\t$(" + make + "4')`" + make + "5'`;" + make + "6'.flv",
         "/o/'$(" + make + "7')'\r/x.mpg"},
        {"bytes that are not UTF-8",
         "/v/\xff\xfe"
         "clip.flv",
         "/o\xe9/", "n\xe8", "/v/" + fffd + fffd + "clip.flv", "/o" + fffd + "/n\xe8.mpg"},
    };
    TForm1 form;
    // The program file is placed in prog, beside the recording ffmpeg.
    TForm1Access::ProgramFile(form) = prog + "vorlane";
    form.show();
    // Tab 0 is the conversion page holding these fields and SpeedButton2.
    form.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(0);
    auto* source = form.findChild<QLineEdit*>("ConvertSRC");
    auto* destination = form.findChild<QLineEdit*>("OutSrc");
    // The destinations are real folders under the scratch one, as the encoder must write there.
    const std::string root = scratch / "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string output = root + c.outputArg;
        // The destination folders must exist for the encoder's output beside them.
        fs::create_directories(fs::path(output).parent_path());
        // Records from earlier cases are cleared so the wait below counts only this run.
        for (const auto& entry : fs::directory_iterator(records))
            fs::remove(entry.path());
        Paste(source, c.source);
        Paste(destination, root + c.destination);
        TForm1Access::BaseName(form) = c.baseName; // as the open dialog would have set it
        QTest::mouseClick(form.findChild<QToolButton*>("SpeedButton2"), Qt::LeftButton);
        // Waits up to 5 seconds for one recorded run.
        const auto runs = test::WaitForRecords(records, "ffmpeg", 1, std::chrono::seconds(5));
        ASSERT_EQ(runs.size(), 1u);
        // The nine pieces come last, after the report options; with no ffprobe
        // to tell what the sound is, it is encoded.
        ASSERT_GE(runs[0].arguments.size(), 9u);
        // The eight arguments before the last are compared; the last one is the file actually
        // written.
        EXPECT_EQ(
            std::vector<std::string>(runs[0].arguments.end() - 9, runs[0].arguments.end() - 1),
            (std::vector<std::string>{"-i", c.sourceArg, "-vcodec", "mpeg2video", "-acodec", "mp2",
                                      "-b:v", "600k"}));
        // The encoder writes a hidden name beside the output (gone at the end:
        // the stand-in writes nothing).
        const fs::path written = runs[0].arguments.back();
        // The written name sits in the same folder as the output the fields named.
        EXPECT_EQ(written.parent_path(), fs::path(output).parent_path());
        // Waits up to 250 × 20 ms, 5 seconds, for the hidden name to be removed.
        for (int i = 0; i < 250 && fs::exists(written); ++i)
            QTest::qWait(20);
        EXPECT_FALSE(fs::exists(written));
        // The field still holds exactly the source text that reached the encoder.
        EXPECT_EQ(source->text().toLocal8Bit().toStdString(), c.sourceArg);
    }
    // After a last wait for any late process, none of the seven markers exists, nor a file named
    // marker in the working folder.
    QTest::qWait(100);
    for (const char* n : {"1", "2", "3", "4", "5", "6", "7"})
        EXPECT_FALSE(fs::exists(marker + n)) << "a shell ran marker " << n;
    EXPECT_FALSE(fs::exists(fs::current_path() / "marker"));
}

} // namespace
} // namespace vorlane::app
