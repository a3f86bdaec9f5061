// SPDX-License-Identifier: GPL-3.0-or-later
// The "Télécharger" button against local test sites on loopback, driven
// through the real button and the real save dialog.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/form1.h"
#include "app/tests/form1_access.h"
#include "app/tests/gui_util.h"
#include "download/failure_text.h"
#include "download/file_stream.h"
#include "download/http/tests/script_server.h"
#include "download/tests/failure_texts.h"
#include "tests/support/body.h"
#include "tests/support/files.h"
#include "tests/support/request_head.h"
#include "tests/support/scratch.h"

namespace vorlane::app {
namespace {

namespace fs = std::filesystem;
using download::kCompletionText;
using test::ModalHandler;
using test::ScratchDir;
using vorlane::test::Close;
using vorlane::test::LockedByOthers;
using vorlane::test::Pause;
using vorlane::test::ReadFile;
using vorlane::test::Response;
using vorlane::test::ScriptServer;
using vorlane::test::Send;

constexpr int kCollapsedClient = TForm1::kCollapsedHeight - TForm1::kFrameHeight;
// form->height() is compared against these two values, so the frame is subtracted from the
// declared heights. The tests expect the expanded height from "before begin" until the last work
// event, and the collapsed height at the redirect, at the end and after the click.
constexpr int kExpandedClient = TForm1::kExpandedHeight - TForm1::kFrameHeight;
// Held as a std::string so it compares directly with PanelState::text.
const std::string kCompletion(kCompletionText);

// A message as the log below shows it.
std::string Shown(const std::string& text) {
    // Matches the "message <text>" entries that Click logs for each QMessageBox, so expected texts
    // built by the failure-text helpers can be compared with `modals`.
    return "message " + test::AsShown(text);
}

// What the download page shows at one moment.
struct PanelState {
    // Label of the moment, e.g. "redirect HTTP/1.1 303 See Other", "begin 100000", "work 40000" or
    // "click returned". Last() and Events() search on it.
    std::string at;
    // Text of LabelTailleTelecharge, the count label under the bar.
    std::string text;
    // barMax and barValue are the QProgressBar's int range. max and position are the window's
    // 64-bit values, which differ from them once a range beyond int is scaled.
    int barMax = 0;
    int barValue = 0;
    std::int64_t max = 0;
    std::int64_t position = 0;
    // Taken at each snapshot so the tests can check that the button is greyed during a transfer
    // and enabled again afterwards.
    bool buttonEnabled = false;
    int height = 0;
};

// Each test gets a fresh scratch folder, two servers on distinct loopback addresses, and a shown
// window wired for recording.
class DownloadTest : public ::testing::Test {
protected:
    // The window is built against the site's port, so every lookup goes to `site`. The video host
    // is reached only through a Location header.
    void SetUp() override { MakeForm(site.Port()); }

    // Can be called again to replace the window, as the unreachable-lookup case does with a dead
    // port. Assigning to `form` destroys the previous window, and the wrappers are installed on
    // the new one's client.
    void MakeForm(std::uint16_t port) {
        form = std::make_unique<TForm1>("127.0.0.1", port);
        form->show();
        // Selects the second tab, which holds the download controls used here. Tab 0 holds the
        // conversion controls used by the stall tests.
        form->findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
        // Record the panel around each event of the client, then run the window's handler.
        auto& http = TForm1Access::Client(*form);
        // Each original handler is copied into its wrapper before being replaced, so the window's
        // own behaviour still runs inside the recording.
        auto redirect = http.OnRedirect;
        http.OnRedirect = [this, redirect](auto& s, auto& dest, auto& n, auto& handled,
                                           auto& method) {
            // Recorded before the window's redirect handler runs. The test expects the button
            // already greyed and the window still collapsed at this point.
            Record("redirect " + s.Response.ResponseText);
            if (onRedirect)
                onRedirect();
            redirect(s, dest, n, handled, method);
        };
        auto begin = http.OnWorkBegin;
        http.OnWorkBegin = [this, begin](auto& s, auto mode, std::int64_t max) {
            // "before begin" precedes the window's begin handler, so it shows what the previous
            // download left, such as the first download's completion text. "begin <max>" follows
            // it and shows the reset bar.
            Record("before begin");
            begin(s, mode, max);
            Record("begin " + std::to_string(max));
            // The hook runs after the snapshot, so a test acting here sees the panel as the window
            // has just set it.
            if (onWork)
                onWork();
        };
        auto work = http.OnWork;
        http.OnWork = [this, work](auto& s, auto mode, std::int64_t count) {
            // The window's handler runs first, so the snapshot holds the count it has just shown.
            work(s, mode, count);
            Record("work " + std::to_string(count));
            if (onWork)
                onWork();
        };
        auto end = http.OnWorkEnd;
        http.OnWorkEnd = [this, end](auto& s, auto mode) {
            // Posts a zero-delay timer before calling the window's end handler. If any event loop
            // runs between here and the end of the click, the flag becomes "ran". The
            // content-length test expects "posted".
            eventAfterEnd = "posted";
            QTimer::singleShot(0, form.get(), [this] { eventAfterEnd = "ran"; });
            end(s, mode);
            Record("end");
        };
        // Runs right after the window's own slot, while the click is still unwinding.
        QObject::connect(Button(), &QToolButton::clicked, [this] {
            // Copied only once some download has ended. An empty flag means no body finished
            // during this click.
            if (!eventAfterEnd.empty())
                eventAtClickEnd = eventAfterEnd;
        });
    }

    void Record(const std::string& at) {
        // Looked up on each call because MakeForm can replace the window.
        auto* bar = form->findChild<QProgressBar*>("ProgressBarDownload");
        // The bar and the label take their position and text when the window
        // processes its events; only their own are run here, so the
        // handlers' order stays as it is.
        QCoreApplication::sendPostedEvents(bar);
        QCoreApplication::sendPostedEvents(form->findChild<QLabel*>("LabelTailleTelecharge"));
        // One snapshot per event, appended in the order the handlers ran.
        states.push_back({at, Label("LabelTailleTelecharge"), bar->maximum(), bar->value(),
                          form->ProgressMax(), TForm1Access::ProgressPosition(*form),
                          Button()->isEnabled(), form->height()});
    }

    std::string Label(const char* name) const {
        return form->findChild<QLabel*>(name)->text().toStdString();
    }
    // SpeedButton1 is the download button clicked by every test.
    QToolButton* Button() const { return form->findChild<QToolButton*>("SpeedButton1"); }

    // Types address, clicks "Télécharger" and answers the save dialog with
    // path (empty: cancel). Returns when the click has returned.
    void Click(const std::string& address, const std::string& path) {
        // Cleared first so text left from an earlier click or case does not prefix the new
        // address.
        auto* field = form->findChild<QLineEdit*>("YouTubeURL");
        field->clear();
        QTest::keyClicks(field, QString::fromStdString(address));
        // Lets a test move the cursor or select text after typing and before the click.
        if (onTyped)
            onTyped(field);
        // The lambda classifies each modal widget it is handed during the click and logs one line
        // per widget in `modals`, so tests can assert which windows appeared and in what order.
        ModalHandler handler([&](QWidget* modal) {
            // Only the window's save dialog is matched, by object name. Its file-name field holds
            // the proposed name, e.g. "QjA5faZF1A8.flv" for the fixture's address, which is logged
            // as "dialog <name>".
            if (auto* dialog = qobject_cast<QFileDialog*>(modal);
                dialog != nullptr && dialog->objectName() == "SaveDialog") {
                // The proposed name is read before a test hook or the typed path can overwrite it.
                auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                modals.push_back("dialog " + name->text().toStdString());
                if (onSaveDialog)
                    onSaveDialog(dialog);
                // An empty path cancels. The dialog is rejected and the early return skips the
                // close below.
                if (path.empty()) {
                    dialog->reject();
                    return;
                }
                // Typing the path and pressing Return accepts it the way a user would, rather than
                // setting the result directly.
                name->setText(QString::fromStdString(path));
                QTest::keyClick(name, Qt::Key_Return);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // Logged as "message <text>" to match Shown().
                modals.push_back("message " + box->text().toStdString());
                QTest::keyClick(box, Qt::Key_Return);
            } else {
                // When the hook returns true, the modal is neither logged nor closed here, and the
                // hook must close it itself.
                if (onOtherModal && onOtherModal(modal))
                    return; // it keeps the modal open and closes it itself
                modals.push_back("other " + modal->objectName().toStdString());
            }
            // Closes anything still shown so that the modal's own loop ends and the click can
            // return.
            if (modal->isVisible())
                modal->close();
        });
        QTest::mouseClick(Button(), Qt::LeftButton);
        // Every Click ends with this snapshot, so states.back() is always the panel after the
        // click.
        Record("click returned");
    }

    // The site's answer to the lookup: a 303 to path on the video host.
    void Lookup303(const std::string& path) {
        // One connection whose whole script is a bare 303. For example, path "/v.flv" becomes
        // Location: videos.Url("/v.flv") on 127.0.0.2.
        site.AddConnection(
            {{Send(Response("HTTP/1.1 303 See Other", {"Location: " + videos.Url(path)}))}});
    }

    // Searches from the newest snapshot, so the last matching event wins. The prefix "begin"
    // matches "begin 5000" but not "before begin".
    const PanelState& Last(const std::string& prefix) const {
        for (auto it = states.rbegin(); it != states.rend(); ++it)
            if (it->at.starts_with(prefix))
                return *it;
        // With no match, a failure is recorded and a static placeholder is returned, so the
        // caller's field reads stay valid and the test continues.
        static const PanelState none{.at = "none", .text = ""};
        ADD_FAILURE() << "no state " << prefix;
        return none;
    }
    // Only the labels, for tests that check which events happened and in what order.
    std::vector<std::string> Events() const {
        std::vector<std::string> at;
        for (const auto& s : states)
            at.push_back(s.at);
        return at;
    }

    ScratchDir scratch;
    ScriptServer site{"127.0.0.1"};
    ScriptServer videos{"127.0.0.2"};
    std::unique_ptr<TForm1> form;
    std::vector<PanelState> states;
    std::vector<std::string> modals;
    // Each hook is empty unless a test sets it, and every call site checks it before calling.
    std::function<void()> onRedirect;
    std::function<void()> onWork;
    std::function<void(QLineEdit*)> onTyped;
    std::function<void(QFileDialog*)> onSaveDialog;
    std::function<bool(QWidget*)> onOtherModal;
    // Both stay empty until some OnWorkEnd has run.
    std::string eventAfterEnd, eventAtClickEnd;
    const std::string address = "http://www.youtube.com/watch?v=QjA5faZF1A8";
};

// A full success: one HEAD lookup, a 303, one GET with a Content-Length body written through a
// .part file, then the checks on every panel snapshot.
TEST_F(DownloadTest, ContentLengthBodyTravelsTheWholeRoad) {
    const std::string body = test::EveryByte(100000);
    const std::string path = scratch / "clip.flv";
    Lookup303("/files/v.flv?sig=1");
    videos.AddConnection({{Send(
        Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(body.size())}, body))}});
    // Checks how the save dialog is set up: an FLV filter, no default suffix, no overwrite prompt,
    // Qt's own dialog, save mode, and the current directory as its start.
    onSaveDialog = [](QFileDialog* d) {
        EXPECT_EQ(d->nameFilters(), QStringList{"Fichier FLV (*.flv)"});
        EXPECT_TRUE(d->defaultSuffix().isEmpty());
        EXPECT_TRUE(d->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(d->windowTitle(), QFileDialog::tr("Save As"));
        EXPECT_EQ(d->directory().absolutePath(), QDir::currentPath());
    };
    // lockedSeen counts the work events that saw the .part locked by another holder.
    // secondOpenFailed counts the work events where a second TFileStream on it threw.
    int lockedSeen = 0, secondOpenFailed = 0;
    // Runs at each begin and work event, so every block is checked. The two counters must end up
    // equal, so a second open failed on each check that saw the lock.
    onWork = [&] {
        // The body goes to its .part, locked as the file itself would be.
        lockedSeen += LockedByOthers(path + ".part");
        try {
            download::TFileStream again(path + ".part");
        } catch (const download::EFCreateError&) {
            ++secondOpenFailed;
        }
    };
    // The window is collapsed before any click.
    EXPECT_EQ(form->height(), kCollapsedClient);
    Click(address, path);

    // On success the only modal is the save dialog, with no box.
    EXPECT_EQ(modals, std::vector<std::string>{"dialog QjA5faZF1A8.flv"});
    EXPECT_EQ(TForm1Access::VideoId(*form), "QjA5faZF1A8");
    EXPECT_EQ(TForm1Access::SaveFileName(*form), path);
    EXPECT_EQ(ReadFile(path), body);
    EXPECT_GT(lockedSeen, 0);
    EXPECT_EQ(secondOpenFailed, lockedSeen);
    // The finished file is no longer held once the click returns.
    EXPECT_FALSE(LockedByOthers(path));
    // The lookup is a HEAD on the site carrying the extracted id. The body is a GET of exactly the
    // 303's Location path and query.
    ASSERT_EQ(site.Requests().size(), 1u);
    EXPECT_EQ(site.Requests()[0],
              test::ExpectedRequest("HEAD", "/get_video?video_id=QjA5faZF1A8", site.HostPort()));
    ASSERT_EQ(videos.Requests().size(), 1u);
    EXPECT_EQ(videos.Requests()[0],
              test::ExpectedRequest("GET", "/files/v.flv?sig=1", videos.HostPort()));

    // The panel at each step.
    const PanelState& redirect = Last("redirect");
    // The redirect snapshot precedes the window's handler, yet the button is already disabled.
    EXPECT_EQ(redirect.at, "redirect HTTP/1.1 303 See Other");
    EXPECT_FALSE(redirect.buttonEnabled);
    EXPECT_EQ(redirect.height, kCollapsedClient);
    const PanelState& before = Last("before begin");
    EXPECT_EQ(before.text, "Progression : ");
    EXPECT_EQ(before.height, kExpandedClient);
    // "begin 100000" carries the announced Content-Length, and the bar's range is that length
    // unscaled.
    const PanelState& begin = Last("begin");
    EXPECT_EQ(begin.at, "begin 100000");
    EXPECT_EQ(begin.barMax, 100000);
    EXPECT_EQ(begin.barValue, 0);
    EXPECT_EQ(begin.text, "Progression : ");
    // Counts must rise strictly, and each must appear as "<count> / 100000" with the bar value
    // equal to it. 100000 fits in int, so no scaling applies.
    std::int64_t previous = 0;
    for (const auto& s : states) {
        if (!s.at.starts_with("work "))
            continue;
        const std::int64_t count = std::stoll(s.at.substr(5));
        EXPECT_GT(count, previous);
        previous = count;
        EXPECT_EQ(s.text, std::to_string(count) + " / 100000");
        EXPECT_EQ(s.barValue, count);
        EXPECT_FALSE(s.buttonEnabled);
        EXPECT_EQ(s.height, kExpandedClient);
    }
    // The last reported count is the whole announced length.
    EXPECT_EQ(previous, 100000);
    const PanelState& end = Last("end");
    EXPECT_EQ(end.text, kCompletion);
    EXPECT_EQ(end.barValue, 100000);
    EXPECT_TRUE(end.buttonEnabled);
    EXPECT_EQ(end.height, kCollapsedClient);
    // The "click returned" snapshot keeps the finished state.
    const PanelState& done = states.back();
    EXPECT_EQ(done.text, kCompletion);
    EXPECT_EQ(done.barValue, done.barMax);
    EXPECT_TRUE(done.buttonEnabled);
    EXPECT_EQ(done.height, kCollapsedClient);
    // The transfer ended within the click.
    EXPECT_FALSE(TForm1Access::DownloadRunning(*form));
    // Nothing was processed between the end of the body and the end of the click.
    EXPECT_EQ(eventAtClickEnd, "posted");
}

// Two bodies with no Content-Length: one chunked and one ended by closing the connection. The test
// expects "begin 0" and a label of "<count> / 0" with the bar left at 0.
TEST_F(DownloadTest, BodiesWithoutAnnouncedLength) {
    const std::string body = test::EveryByte(70000);
    std::string chunked;
    // Three chunks covering the 70000 bytes.
    for (const std::size_t at : {0, 30000, 65000}) {
        // For at=0 the size is 30000. For at=30000 it is 30000+35000−30000 = 35000. For at=65000
        // it is 70000−65000 = 5000. The total is 70000.
        const std::size_t size = (at == 65000 ? body.size() : at + (at ? 35000 : 30000)) - at;
        char line[16];
        // Chunk size in hex followed by CRLF, e.g. 30000 is "7530".
        std::snprintf(line, sizeof line, "%zx\r\n", size);
        chunked += line + body.substr(at, size) + "\r\n";
    }
    // The zero-length last chunk and the empty trailer end the chunked body.
    chunked += "0\r\n\r\n";
    const struct {
        const char* name;
        std::vector<vorlane::test::Exchange> answer;
    } cases[] = {
        {"chunked", {{Send(Response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, chunked))}}},
        {"until close",
         {{Send(Response("HTTP/1.1 200 OK", {}, body.substr(0, 40000))), Pause(50),
           Send(body.substr(40000)), Close()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so that Last() and the loop below see only this case's events.
        states.clear();
        const std::string path = scratch / (std::string(c.name) + ".flv");
        Lookup303("/v.flv");
        videos.AddConnection(c.answer);
        Click(address, path);
        EXPECT_EQ(ReadFile(path), body);
        // With no announced length, the begin event carries 0.
        EXPECT_EQ(Last("begin").at, "begin 0");
        std::int64_t last = 0;
        for (const auto& s : states) {
            if (!s.at.starts_with("work "))
                continue;
            last = std::stoll(s.at.substr(5));
            EXPECT_EQ(s.text, std::to_string(last) + " / 0");
            EXPECT_EQ(s.barValue, 0);
        }
        EXPECT_GT(last, 0);
        // The last count may stop short of 70000 but must not exceed it.
        EXPECT_LE(last, static_cast<std::int64_t>(body.size()));
        EXPECT_EQ(states.back().text, kCompletion);
        EXPECT_EQ(states.back().height, kCollapsedClient);
        EXPECT_TRUE(states.back().buttonEnabled);
    }
}

// A body announcing 100000 bytes that closes after 60000. The test expects the data left in the
// .part file, an interrupted text in the label, and a box saying the connection closed early.
TEST_F(DownloadTest, ShortBodyIsShownInterruptedAndTold) {
    const std::string body = test::EveryByte(100000);
    const std::string path = scratch / "short.flv";
    Lookup303("/v.flv");
    // The Close() after the partial body ends the connection 40000 bytes short.
    videos.AddConnection(
        {{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 100000"}, body.substr(0, 60000))),
          Close()}});
    Click(address, path);
    // The final name is never created for a partial body.
    EXPECT_FALSE(std::filesystem::exists(path)) << "only a whole body takes the name";
    const std::string got = ReadFile(path + ".part");
    EXPECT_GT(got.size(), 0u);
    EXPECT_LE(got.size(), 60000u);
    EXPECT_EQ(got, body.substr(0, got.size()));
    // The byte count that reached the disk, which the expected texts use.
    const auto written = static_cast<std::int64_t>(got.size());
    // The bar stays at the last block reported, short of the announced length.
    EXPECT_EQ(Last("end").text, download::InterruptedText(written, 100000, "short.flv.part"));
    // The end event does not move the bar past the last block reported.
    EXPECT_EQ(Last("end").barValue, Last("work").barValue);
    EXPECT_LT(Last("end").barValue, 100000);
    // The box names the .part path, the count written and the announced 100000 bytes.
    EXPECT_EQ(modals,
              (std::vector<std::string>{"dialog QjA5faZF1A8.flv",
                                        Shown(test::BrokenOffText(written, 100000, path + ".part",
                                                                  test::kClosedEarly))}));
    EXPECT_TRUE(states.back().buttonEnabled);
}

// An empty 200 body must not touch an existing file. No progress events occur at all, and a box
// reports an empty answer from the video host.
TEST_F(DownloadTest, ZeroLengthBodyKeepsTheFileShowsNoProgressAndSaysNoVideoCame) {
    const std::string path = scratch / "empty.flv";
    // Pre-existing content whose survival the test checks.
    std::ofstream(path) << "older content";
    Lookup303("/v.flv");
    videos.AddConnection({{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 0"}))}});
    Click(address, path);
    EXPECT_EQ(ReadFile(path), "older content");
    // Only the redirect and the final snapshot are recorded, so begin, work and end never fired.
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"redirect HTTP/1.1 303 See Other", "click returned"}));
    EXPECT_EQ(states.back().text, "Progression : ");
    EXPECT_EQ(states.back().height, kCollapsedClient);
    EXPECT_TRUE(states.back().buttonEnabled);
    EXPECT_EQ(modals, (std::vector<std::string>{
                          "dialog QjA5faZF1A8.flv",
                          Shown(test::EmptyAnswerText("127.0.0.2", "HTTP/1.1 200 OK"))}));
}

// A body that lasts more than a second shows its rate below the bar, in
// French, while the count keeps its own text; the rate goes at the end.
TEST_F(DownloadTest, RateAndTimeLeftAreShownWhileTheBodyComes) {
    // The pauses of 1300 ms and then 700 ms twice spread the body over about 2.7 s, past the
    // one-second mark the rate waits for.
    const std::string body = test::EveryByte(100000);
    const std::string path = scratch / "rate.flv";
    Lookup303("/v.flv");
    // The first 40000 bytes arrive at once. The rest arrives in 20000-byte steps after pauses.
    videos.AddConnection(
        {{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 100000"})),
          Send(body.substr(0, 40000)), Pause(1300), Send(body.substr(40000, 20000)), Pause(700),
          Send(body.substr(60000, 20000)), Pause(700), Send(body.substr(80000))}});
    // One LabelDebit reading per begin and work event.
    std::vector<std::string> rates;
    onWork = [&] {
        // Flushed the same way Record flushes the count label, so the rate read is the latest one.
        QCoreApplication::sendPostedEvents(form->findChild<QLabel*>("LabelDebit"));
        rates.push_back(Label("LabelDebit"));
    };
    Click(address, path);
    EXPECT_TRUE(ReadFile(path) == body);
    // Expected form: digits with at most one decimal after a comma, a unit of o, Kio or Mio per
    // second, then " — encore" and a time ending in " s". For example, "35,2 Kio/s — encore 1 s"
    // would match.
    const std::regex shape("^[0-9]+(,[0-9])? (o|Kio|Mio)/s — encore [0-9].* s$");
    EXPECT_TRUE(std::any_of(rates.begin(), rates.end(),
                            [&](const std::string& r) { return std::regex_match(r, shape); }))
        << "no rate among " << testing::PrintToString(rates);
    // The rate never appears in the count label.
    for (const PanelState& s : states)
        EXPECT_TRUE(s.text.find("/s") == std::string::npos) << s.text;
    QCoreApplication::sendPostedEvents(form->findChild<QLabel*>("LabelDebit"));
    // After the click, the rate label is emptied.
    EXPECT_EQ(Label("LabelDebit"), "");
}

// A 302 on the lookup and a 302 on the transfer. The test expects both to be followed, with the
// transfer's 302 body discarded and a single progress cycle for the final body.
TEST_F(DownloadTest, RedirectsThatAreNot303AreFollowedByTheClient) {
    const std::string body = test::EveryByte(5000);
    const std::string path = scratch / "moved.flv";
    // The lookup: 302 to a relative path on the same site, then 303.
    site.AddConnection(
        {{Send(Response("HTTP/1.1 302 Found", {"Location: /second?x=1"}))},
         {Send(Response("HTTP/1.1 303 See Other", {"Location: " + videos.Url("/first.flv")}))}});
    // The transfer: 302 with a body of its own, then the video.
    videos.AddConnection(
        {{Send(Response("HTTP/1.1 302 Found", {"Location: /final.flv", "Content-Length: 9"},
                        "not this!"))},
         {Send(Response("HTTP/1.1 200 OK", {"Content-Length: 5000"}, body))}});
    // The file must hold only the 5000-byte body, not the 9-byte "not this!".
    Click(address, path);
    EXPECT_EQ(ReadFile(path), body);
    // The relative Location of the first 302 is resolved against the site, and the second lookup
    // request is also a HEAD.
    ASSERT_EQ(site.Requests().size(), 2u);
    EXPECT_EQ(test::RequestLine(site.Requests()[0]),
              "HEAD /get_video?video_id=QjA5faZF1A8 HTTP/1.1");
    EXPECT_EQ(test::RequestLine(site.Requests()[1]), "HEAD /second?x=1 HTTP/1.1");
    // The transfer's 302 leads to a second GET of /final.flv on the same host.
    ASSERT_EQ(videos.Requests().size(), 2u);
    EXPECT_EQ(test::RequestLine(videos.Requests()[0]), "GET /first.flv HTTP/1.1");
    EXPECT_EQ(test::RequestLine(videos.Requests()[1]), "GET /final.flv HTTP/1.1");
    // One progress cycle, for the final body only.
    int begins = 0;
    // Counts only "begin <n>" snapshots. "before begin" does not start with "begin ".
    for (const auto& at : Events())
        begins += at.starts_with("begin ");
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(Last("begin").at, "begin 5000");
}

// Three lookups that fail in different ways. Each must leave no file, show one box after the save
// dialog, produce no progress event, and keep the chosen name.
TEST_F(DownloadTest, FailedLookupsLeaveNoFileAndAreTold) {
    // Set from a server created and destroyed in the block below, so that port is known and free.
    std::uint16_t deadPort = 0;
    {
        ScriptServer gone("127.0.0.1");
        deadPort = gone.Port(); // nothing listens there once it is gone
    }
    // Name, optional status line and the expected box text, one row per failure.
    const struct {
        const char* name;
        std::optional<std::string> status; // none: nothing listens
        std::string message;
    } cases[] = {
        {"200", "HTTP/1.1 200 OK",
         test::NoVideoText("127.0.0.1", "HTTP/1.1 200 OK", test::kPageHint)},
        {"404", "HTTP/1.1 404 Not Found",
         test::NoVideoText("127.0.0.1", "HTTP/1.1 404 Not Found", test::kNotFoundHint)},
        {"unreachable", std::nullopt, test::UnreachableText("127.0.0.1", test::kRefused)},
    };
    // The unreachable case comes last, since it replaces the window and the earlier cases use the
    // original one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failing status arrives as an empty answer, after which the connection closes.
        if (c.status)
            site.AddConnection(
                {{Send(Response(*c.status, {"Content-Length: 0", "Connection: close"}))}});
        else
            MakeForm(deadPort);
        // Both logs are cleared so each case is compared alone.
        modals.clear();
        states.clear();
        const std::string path = scratch / (std::string(c.name) + ".flv");
        Click(address, path);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(modals, (std::vector<std::string>{"dialog QjA5faZF1A8.flv", Shown(c.message)}));
        // Not even a redirect was recorded, only the click's own snapshot.
        EXPECT_EQ(Events(), std::vector<std::string>{"click returned"});
        EXPECT_TRUE(Button()->isEnabled());
        EXPECT_EQ(form->height(), kCollapsedClient);
        // The chosen name is kept although nothing was written.
        EXPECT_EQ(TForm1Access::SaveFileName(*form), path);
    }
    // No failed lookup ever reached the video host.
    EXPECT_EQ(videos.ConnectionCount(), 0u);
}

// Cancelling the save dialog must send no request and leave no save name.
TEST_F(DownloadTest, CancelledSaveDialogSendsNothing) {
    Click(address, "");
    EXPECT_EQ(modals, std::vector<std::string>{"dialog QjA5faZF1A8.flv"});
    // Gives any stray connection time to reach the server before the count is read.
    QTest::qWait(50);
    EXPECT_EQ(site.ConnectionCount(), 0u);
    EXPECT_TRUE(TForm1Access::SaveFileName(*form).empty());
    EXPECT_TRUE(Button()->isEnabled());
}

// The click drops the field's undo steps (one per character ever typed) but
// leaves what the user sees and can do next: text, cursor, selection, and an
// undo of what is typed afterwards, which goes back to the address itself.
TEST_F(DownloadTest, ClickKeepsTheAddressFieldAsItWasButForgetsItsUndoSteps) {
    // The same field is reused across cases. Each Click clears it and types the address again.
    auto* field = form->findChild<QLineEdit*>("YouTubeURL");
    // Keys pressed after typing, then the expected cursor, selection start (-1 for none) and
    // selected text after the click.
    const struct {
        const char* name;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        int cursor, selectionStart;
        QString selected;
    } cases[] = {
        {"cursor at the end", {}, 42, -1, ""},
        {"cursor inside",
         {{Qt::Key_Home, {}}, {Qt::Key_Right, {}}, {Qt::Key_Right, {}}},
         2,
         -1,
         ""},
        {"selected forwards",
         {{Qt::Key_Home, {}},
          {Qt::Key_Right, {}},
          {Qt::Key_Right, Qt::ShiftModifier},
          {Qt::Key_Right, Qt::ShiftModifier}},
         3,
         1,
         "tt"},
        {"selected backwards",
         {{Qt::Key_Left, Qt::ShiftModifier}, {Qt::Key_Left, Qt::ShiftModifier}},
         40,
         40,
         "A8"},
    };
    // The cases run one after another on the same window. Cancelling the save dialog ends each
    // click.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs after typing and before the click. The assertion checks that undo steps exist, so
        // their loss afterwards is really observed.
        onTyped = [&](QLineEdit* typed) {
            for (const auto& [key, modifiers] : c.keys)
                QTest::keyClick(typed, key, modifiers);
            ASSERT_TRUE(typed->isUndoAvailable());
        };
        // The empty path cancels, so only the click's effect on the field is tested.
        Click(address, "");
        EXPECT_EQ(field->text().toStdString(), address);
        EXPECT_EQ(field->cursorPosition(), c.cursor);
        EXPECT_EQ(field->selectionStart(), c.selectionStart);
        EXPECT_EQ(field->selectedText(), c.selected);
        // The field still counts as modified.
        EXPECT_TRUE(field->isModified());
        // The undo steps of the typing are gone.
        EXPECT_FALSE(field->isUndoAvailable());
        // Moving to the end and appending "&t=1" creates a fresh undo step.
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClicks(field, "&t=1");
        // One undo returns the field exactly to the address.
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(field->text().toStdString(), address);
        // A second undo finds nothing earlier, so the address stays.
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(field->text().toStdString(), address);
    }
}

// Three clicks on one existing file. A failed lookup and a failed transfer keep it, and only a
// body that starts replaces it. `modals` accumulates over all three.
TEST_F(DownloadTest, ExistingFileIsEmptiedOnlyWhenTheBodyBegins) {
    const std::string path = scratch / "old.flv";
    // Seven bytes the first two clicks must leave intact.
    std::ofstream(path) << "keep me";
    // A lookup that fails leaves the file as it was.
    site.AddConnection(
        {{Send(Response("HTTP/1.1 404 Not Found", {"Content-Length: 0", "Connection: close"}))}});
    // The lookup fails with a 404, so the transfer never starts.
    Click(address, path);
    EXPECT_EQ(ReadFile(path), "keep me");

    // The 303 takes the file, but a transfer that brings no byte keeps it.
    Lookup303("/v.flv");
    // The lookup succeeds, but the video host answers 404 with a 5-byte body.
    videos.AddConnection(
        {{Send(Response("HTTP/1.1 404 Not Found", {"Content-Length: 5"}, "gone!"))}});
    Click(address, path);
    EXPECT_EQ(ReadFile(path), "keep me");
    // The transfer request was sent, yet the file kept its old content and is not left locked.
    EXPECT_EQ(videos.Requests().size(), 1u);
    EXPECT_FALSE(LockedByOthers(path));

    // The first byte of a body replaces it.
    Lookup303("/v.flv");
    // A 3-byte body replaces the old 7 bytes completely.
    videos.AddConnection({{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 3"}, "new"))}});
    Click(address, path);
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(
        modals,
        (std::vector<std::string>{
            "dialog QjA5faZF1A8.flv",
            Shown(test::NoVideoText("127.0.0.1", "HTTP/1.1 404 Not Found", test::kNotFoundHint)),
            "dialog QjA5faZF1A8.flv",
            Shown(test::NoVideoText("127.0.0.2", "HTTP/1.1 404 Not Found", test::kNotFoundHint)),
            "dialog QjA5faZF1A8.flv"}));
}

// A save path inside a folder that does not exist. The lookup's 303 is queued but no video
// connection is, and the attempt must end with a box before any transfer.
TEST_F(DownloadTest, FolderThatDoesNotExistEndsTheAttemptBeforeTheTransfer) {
    const std::string path = scratch / "missing/clip.flv";
    Lookup303("/v.flv");
    Click(address, path);
    // The chosen name is kept even though the file cannot be created.
    EXPECT_EQ(TForm1Access::SaveFileName(*form), path);
    // The missing folder is not created.
    EXPECT_FALSE(fs::exists(scratch / "missing"));
    // Waits so a late connection to the video host would be counted.
    QTest::qWait(50);
    EXPECT_EQ(videos.ConnectionCount(), 0u);
    EXPECT_EQ(modals,
              (std::vector<std::string>{"dialog QjA5faZF1A8.flv",
                                        Shown(test::CannotCreateText(path, test::kNoFolder))}));
    // The panel is back to collapsed and the button is enabled.
    EXPECT_EQ(states.back().height, kCollapsedClient);
    EXPECT_TRUE(states.back().buttonEnabled);
}

// Two downloads in a row. When the second begins, its "before begin" snapshot must still show the
// first one's completion, with a full bar and an expanded window.
TEST_F(DownloadTest, SecondDownloadFirstShowsTheFirstOnesCompletion) {
    // 3000 and 7000 bytes, the second taken from offset 1000 of a longer run so the two bodies
    // differ.
    const std::string first = test::EveryByte(3000),
                      second = test::EveryByte(9000).substr(1000, 7000);
    // Both lookup and transfer pairs are queued before the first click.
    for (const std::string* body : {&first, &second}) {
        Lookup303("/v.flv");
        videos.AddConnection({{Send(Response(
            "HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(body->size())}, *body))}});
    }
    Click(address, scratch / "one.flv");
    states.clear();
    // A relative watch address. The last check expects its lookup to carry the id abcdefghijk.
    Click("watch?v=abcdefghijk", scratch / "two.flv");
    EXPECT_EQ(ReadFile(scratch / "one.flv"), first);
    EXPECT_EQ(ReadFile(scratch / "two.flv"), second);
    // Found among the second click's snapshots only, because `states` was cleared in between.
    const PanelState& before = Last("before begin");
    EXPECT_EQ(before.text, kCompletion);
    EXPECT_EQ(before.barMax, 3000);
    EXPECT_EQ(before.barValue, 3000);
    EXPECT_EQ(before.height, kExpandedClient);
    // The second begin resets the bar to the new length.
    EXPECT_EQ(Last("begin").barMax, 7000);
    EXPECT_EQ(Last("begin").barValue, 0);
    EXPECT_EQ(Last("end").text, kCompletion);
    EXPECT_EQ(Last("end").barValue, 7000);
    EXPECT_EQ(test::RequestLine(site.Requests().back()),
              "HEAD /get_video?video_id=abcdefghijk HTTP/1.1");
}

// Address forms, each with the first modal expected and the lookup request line if one is sent. A
// sent lookup meets a 404 and ends with its box.
TEST_F(DownloadTest, AddressMistakesAndCutsAsTheUserSeesThem) {
    // The example address in the syntax box includes the site's port, so it is built at run time.
    const std::string syntax = "Êtes vous sur de la synthaxe de l'adresse YouTube ?\n"
                               "Exemple : http://127.0.0.1:" +
                               std::to_string(site.Port()) + "/watch?v=QjA5faZF1A8";
    // An empty `request` means no lookup is expected for that address.
    const struct {
        std::string address;
        std::string shown;   // the first modal widget
        std::string request; // the lookup's request line, when one is sent
    } cases[] = {
        {"", "message Veuillez preciser une adresse.", ""},
        {"   ", "message " + syntax, ""},
        {std::string(18, ' '), "dialog " + std::string(11, ' ') + ".flv",
         "HEAD /get_video?video_id=%20%20%20%20%20%20%20%20%20%20%20 HTTP/1.1"},
        {"1234567QjA5faZF1A8", "dialog QjA5faZF1A8.flv",
         "HEAD /get_video?video_id=QjA5faZF1A8 HTTP/1.1"},
        {"http://www.youtube.com/WATCH?V=QjA5faZF1A8", "message " + syntax, ""},
        {address + "&feature=related", "message " + syntax, ""},
        {"watch?v=watch?v=QjA5faZF1A8", "message " + syntax, ""},
        {"watch?v=QjA5f#ZF1A8", "dialog QjA5f#ZF1A8.flv",
         "HEAD /get_video?video_id=QjA5f HTTP/1.1"},
        {"watch?v=QjA5f ZF1A8", "dialog QjA5f ZF1A8.flv",
         "HEAD /get_video?video_id=QjA5f%20ZF1A8 HTTP/1.1"},
    };
    // Running total of the lookups expected so far, checked against the site after each case.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.address + "\"");
        modals.clear();
        // A 404 is queued only where a lookup is expected, so an unexpected lookup finds no
        // scripted answer.
        if (!c.request.empty())
            site.AddConnection({{Send(
                Response("HTTP/1.1 404 Not Found", {"Content-Length: 0", "Connection: close"}))}});
        // Every case saves to the same name. No lookup succeeds, so the file is never created.
        Click(c.address, scratch / "cut.flv");
        ASSERT_FALSE(modals.empty());
        EXPECT_EQ(modals[0], c.shown);
        // A lookup that was sent ends with the box about the site's 404.
        EXPECT_EQ(modals.size(), c.request.empty() ? 1u : 2u);
        // The 404 box follows the save dialog, and the request line shows the id as sent. As the
        // rows show, spaces become %20 and the request stops at "#".
        if (!c.request.empty()) {
            EXPECT_EQ(modals.back(), Shown(test::NoVideoText("127.0.0.1", "HTTP/1.1 404 Not Found",
                                                             test::kNotFoundHint)));
            ++sent;
            ASSERT_EQ(site.Requests().size(), sent);
            EXPECT_EQ(test::RequestLine(site.Requests().back()), c.request);
        }
        EXPECT_TRUE(Button()->isEnabled());
    }
    // A final wait catches any lookup sent late.
    QTest::qWait(50);
    EXPECT_EQ(site.Requests().size(), sent);
    EXPECT_FALSE(fs::exists(scratch / "cut.flv"));
}

// During a 700 ms stall after the first block, the window must still answer input. A greyed
// download button, a tab switch, a radio click and a modal dialog are all tried.
TEST_F(DownloadTest, WindowStaysUsableDuringAStalledTransfer) {
    const std::string body = test::EveryByte(20000);
    Lookup303("/v.flv");
    // 10000 bytes, then a 700 ms pause, then the last 10000 bytes.
    videos.AddConnection(
        {{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 20000"}, body.substr(0, 10000))),
          Pause(700), Send(body.substr(10000))}});
    // fired and buttonDisabled record what the zero-delay timer saw. scheduled makes only the
    // first work event post the timer.
    bool scheduled = false, fired = false, buttonDisabled = false;
    // At the first block, so that it falls in the stall however loaded the machine.
    onWork = [&] {
        if (scheduled)
            return;
        scheduled = true;
        // A zero-delay timer runs only when an event loop turns, so `fired` shows that events were
        // processed while the transfer waited.
        QTimer::singleShot(0, form.get(), [&] {
            fired = true;
            buttonDisabled = !Button()->isEnabled();
            // The click on the disabled button is expected to do nothing. The request counts
            // checked after the click confirm it.
            QTest::mouseClick(Button(), Qt::LeftButton); // greyed: nothing happens
            // Tab 0 holds the Codec3 radio button and the OpenAs button.
            form->findChild<QTabWidget*>("PageControl1")->setCurrentIndex(0);
            QTest::mouseClick(form->findChild<QRadioButton*>("Codec3"), Qt::LeftButton);
            // A modal dialog of the conversion page runs its own loop meanwhile.
            QTest::mouseClick(form->findChild<QToolButton*>("OpenAs"), Qt::LeftButton);
        });
    };
    Click(address, scratch / "slow.flv");
    EXPECT_TRUE(fired);
    EXPECT_TRUE(buttonDisabled);
    EXPECT_EQ(modals, (std::vector<std::string>{"dialog QjA5faZF1A8.flv", "other OpenDialog"}));
    // The radio click registered in the window's requested conversion.
    EXPECT_TRUE(form->RequestedConversion().checked[2]);
    EXPECT_EQ(ReadFile(scratch / "slow.flv"), body);
    // Exactly one lookup and one transfer, so the greyed click started nothing.
    EXPECT_EQ(site.Requests().size(), 1u);
    EXPECT_EQ(videos.Requests().size(), 1u);
}

// A modal dialog kept open for three times the client's ReadTimeout must not abort the download.
// The body's own pause is only 300 ms.
TEST_F(DownloadTest, ADialogHeldOpenPastTheStallLimitLetsTheDownloadGoOn) {
    const std::string body = test::EveryByte(20000);
    // The body's pause stays well inside the limit, the dialog well beyond it.
    constexpr int kLimit = 1000;
    // The 1000 ms read limit set on the client.
    TForm1Access::Client(*form).ReadTimeout = kLimit;
    Lookup303("/v.flv");
    // The rest of the body comes while the dialog is open.
    videos.AddConnection(
        {{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 20000"}, body.substr(0, 10000))),
          Pause(300), Send(body.substr(10000))}});
    // After the first block the user opens the source dialog from the other
    // page and keeps it open for three times the stall limit.
    bool opened = false;
    // The first work event schedules the dialog through a zero-delay timer, so it opens from an
    // event loop rather than inside the handler.
    onWork = [&] {
        if (opened)
            return;
        opened = true;
        QTimer::singleShot(0, form.get(), [this] {
            form->findChild<QTabWidget*>("PageControl1")->setCurrentIndex(0);
            QTest::mouseClick(form->findChild<QToolButton*>("OpenAs"), Qt::LeftButton);
        });
    };
    // Measures how long the held dialog stays open.
    QElapsedTimer held;
    qint64 heldMs = 0;
    // Returning true tells Click's handler to leave the modal open. Only the first modal is logged
    // and timed.
    onOtherModal = [&](QWidget* modal) {
        if (!held.isValid()) {
            modals.push_back("held " + modal->objectName().toStdString());
            held.start();
            // The timer is parented to the modal, so it cannot fire after the modal is destroyed.
            // It closes the modal after 3000 ms.
            QTimer::singleShot(3 * kLimit, modal, [&, modal] {
                heldMs = held.elapsed();
                modal->close();
            });
        }
        return true;
    };
    // Returns only after the dialog is closed and the body has finished.
    Click(address, scratch / "held.flv");
    EXPECT_EQ(modals, (std::vector<std::string>{"dialog QjA5faZF1A8.flv", "held OpenDialog"}));
    EXPECT_GT(heldMs, 2 * kLimit); // a coarse timer may fire a little early
    // The whole 20000 bytes arrived despite the hold.
    const std::string got = ReadFile(scratch / "held.flv");
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body);
    EXPECT_EQ(Last("end").text, kCompletion);
    // The final count matches the announced 20000.
    EXPECT_EQ(Last("work").text, "20000 / 20000");
    EXPECT_EQ(videos.Requests().size(), 1u);
}

// How many pixels of the picture have exactly this colour.
int PixelsOf(const QImage& image, QColor colour) {
    // Counts exact matches only. Anti-aliased edge pixels of other shades are not counted.
    int count = 0;
    // Converted to RGB32 so the comparison with an opaque colour holds whatever format the grab
    // returns.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            count += rgb.pixelColor(x, y) == colour;
    return count;
}

// Enabled, the button shows pure red pixels. During a download it shows none, and shows the
// palette's disabled button-text colour instead.
TEST_F(DownloadTest, ButtonIsDrawnGreyedWhileADownloadRuns) {
    const QColor red(255, 0, 0);
    // The colour Qt's palette gives to disabled button text for this widget.
    const QColor greyed =
        QApplication::palette(Button()).color(QPalette::Disabled, QPalette::ButtonText);
    // The two colours must differ, or the counts below could not tell the states apart.
    ASSERT_NE(greyed, red);
    // Establishes that red is drawn before any click.
    ASSERT_GT(PixelsOf(Button()->grab().toImage(), red), 0);

    const std::string body = test::EveryByte(20000);
    Lookup303("/v.flv");
    videos.AddConnection(
        {{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 20000"}, body.substr(0, 10000))),
          Pause(100), Send(body.substr(10000))}});
    // -1 means not yet sampled. Only the first work event grabs the button.
    int redDuring = -1, greyedDuring = -1;
    onWork = [&] {
        if (redDuring >= 0)
            return;
        const QImage shown = Button()->grab().toImage();
        redDuring = PixelsOf(shown, red);
        greyedDuring = PixelsOf(shown, greyed);
    };
    Click(address, scratch / "greyed.flv");
    EXPECT_EQ(ReadFile(scratch / "greyed.flv"), body);
    // While the transfer runs, no red pixel remains.
    EXPECT_EQ(redDuring, 0);
    EXPECT_GT(greyedDuring, 0);
    ASSERT_TRUE(Button()->isEnabled());
    // The red returns once the button is enabled again.
    EXPECT_GT(PixelsOf(Button()->grab().toImage(), red), 0);
}

// Closing the window during a transfer must let the click return, leave the received block in the
// .part file unlocked, show no box and end the application's loop.
TEST_F(DownloadTest, ClosingDuringADownloadAbandonsItThenEndsTheProgram) {
    const std::string body = test::EveryByte(20000);
    Lookup303("/v.flv");
    // The rest would come long after the program has ended.
    videos.AddConnection(
        {{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 20000"}, body.substr(0, 10000))),
          Pause(3000), Send(body.substr(10000))}});
    // visibleAfterClose records whether the window was still shown right after close() was called
    // during the transfer.
    bool closeSent = false, visibleAfterClose = false;
    // Closes at the first block, while 10000 bytes are still to come after a 3000 ms pause.
    onWork = [&] {
        if (!closeSent) {
            closeSent = true;
            form->close();
            visibleAfterClose = form->isVisible();
        }
    };
    // The program's own event loop, so that the last window's close ends it.
    int clicked = 0;
    // The click is started from inside QApplication::exec so that closing the last window can end
    // that loop.
    QTimer::singleShot(0, form.get(), [&] {
        Click(address, scratch / "closing.flv");
        clicked = 1;
    });
    QTimer guard; // ends with the test
    // Single-shot with exit code 2, so a hang fails the status check instead of blocking the run.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(2); });
    guard.start(10000);
    // Blocks until the loop ends, either from the window's close (0) or from the guard (2).
    const int status = QApplication::exec();
    // Status 0 means the window's close ended the loop before the 10 s guard.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(clicked, 1);
    EXPECT_TRUE(visibleAfterClose) << "the window stays until the click has returned";
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(TForm1Access::DownloadRunning(*form));
    // Only the first 10000 bytes were written before the transfer was abandoned.
    EXPECT_EQ(ReadFile(scratch / "closing.flv.part"), body.substr(0, 10000))
        << "the block received";
    EXPECT_FALSE(LockedByOthers(scratch / "closing.flv.part"));
    // The user asked to quit: no box.
    EXPECT_EQ(modals, std::vector<std::string>{"dialog QjA5faZF1A8.flv"});
}

// A maximum beyond int is scaled into the QProgressBar's int range, while the window keeps the
// exact 64-bit maximum and position and clamps positions to between 0 and the maximum.
TEST(ProgressBar, RangeBeyondIntIsScaledAndTheCountsStayExact) {
    TForm1 form;
    // The form is not shown. Only its bar and progress values are used.
    auto* bar = form.findChild<QProgressBar*>("ProgressBarDownload");
    // What the bar shows once the window has processed its events.
    const auto shown = [bar] {
        // Bar updates are applied when posted events are processed, so they are flushed before
        // reading the value.
        QCoreApplication::sendPostedEvents(bar);
        return bar->value();
    };
    // The default maximum is 100.
    EXPECT_EQ(form.ProgressMax(), 100);
    // 6,000,000,000 is larger than INT_MAX (2,147,483,647), so the bar cannot hold it directly.
    const std::int64_t big = 6'000'000'000;
    form.SetProgressMax(big);
    form.SetProgressPosition(big / 2);
    EXPECT_EQ(form.ProgressMax(), big);
    EXPECT_EQ(TForm1Access::ProgressPosition(form), big / 2);
    // The scaled maximum keeps more than half of the int range.
    EXPECT_LE(bar->maximum(), INT_MAX);
    EXPECT_GT(bar->maximum(), INT_MAX / 2);
    // Half of the 64-bit range shows as half of the scaled bar.
    EXPECT_EQ(shown(), bar->maximum() / 2);
    form.SetProgressPosition(big);
    EXPECT_EQ(shown(), bar->maximum());
    // Kept within 0 and the maximum.
    form.SetProgressPosition(big + 1);
    EXPECT_EQ(TForm1Access::ProgressPosition(form), big);
    // Below zero, the position stops at 0.
    form.SetProgressPosition(-1);
    EXPECT_EQ(TForm1Access::ProgressPosition(form), 0);
    EXPECT_EQ(shown(), 0);
    // INT_MAX fits, so the bar takes it unscaled.
    form.SetProgressMax(INT_MAX);
    form.SetProgressPosition(INT_MAX);
    EXPECT_EQ(bar->maximum(), INT_MAX);
    EXPECT_EQ(shown(), INT_MAX);
    // Lowering the maximum to 1000 pulls the position down from INT_MAX to 1000.
    form.SetProgressMax(1000);
    EXPECT_EQ(TForm1Access::ProgressPosition(form), 1000);
    EXPECT_EQ(shown(), 1000);
}

// Setting a position must not paint the bar on the spot. The paint comes once the window's events
// are processed.
TEST(ProgressBar, MovesArePaintedWhenTheWindowProcessesItsEvents) {
    TForm1 form;
    form.show();
    // Expanded and exposed first, so the bar is visible and can receive paint events.
    form.ExpandWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* bar = form.findChild<QProgressBar*>("ProgressBarDownload");
    form.SetProgressMax(1000);
    // Applies the new maximum before counting paints.
    QApplication::processEvents();

    // Counts paint events reaching the bar without consuming them, since the filter returns false.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    // Installed only after the setup paints, so it counts only what the position changes cause.
    bar->installEventFilter(&counter);
    // Every step is a visible move of a 313-px bar, yet none is painted on the spot.
    for (int position = 10; position <= 900; position += 10)
        form.SetProgressPosition(position);
    // Each of the 90 steps moves the bar by 10/1000 of 313 px, about 3 px, yet no paint happened
    // during the loop.
    EXPECT_EQ(counter.paints, 0);
    // The stored position is the last one set.
    EXPECT_EQ(TForm1Access::ProgressPosition(form), 900);
    // Processing the window's events applies the last position to the bar.
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 900);
    // The window's paint follows as soon as the platform asks for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 5000));
}

} // namespace
} // namespace vorlane::app
