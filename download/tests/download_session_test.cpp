// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/download_session.h"

#include "download/address.h"
#include "download/http/tests/script_server.h"
#include "download/tests/failure_texts.h"
#include "download/tests/recording_window.h"
#include "tests/support/request_head.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace vorlane::download {
namespace {

using http::THTTPMethod;
using http::TIdHTTP;
using http::TWorkMode;

// Drives a download session against a recording window and compares the window's log of panel
// actions, rate texts and end notices with what each path must produce. Some tests feed the HTTP
// client's work, redirect and idle events by hand; others run whole clicks against scripted local
// servers. The fixture builds the window first, then the session bound to it and to port 9 on the
// loopback, then a reference to the session's client, so these fields must stay in this order. The
// road tests check the requests their servers received and the saved file.
class DownloadSessionTest : public ::testing::Test {
protected:
    RecordingWindow window;
    DownloadSession session{window, "127.0.0.1", 9};
    TIdHTTP& client = session.IdHTTP;
};

TEST_F(DownloadSessionTest, WorkEventsDriveTheProgressPanel) {
    client.OnWorkBegin(client, TWorkMode::wmRead, 70000);
    client.OnWork(client, TWorkMode::wmRead, 4232);
    client.OnWork(client, TWorkMode::wmRead, 37000);
    client.OnWorkEnd(client, TWorkMode::wmRead);
    // The bar takes the total as its maximum and starts at 0. Each read count moves it and
    // rewrites the "%d / %d" text. The end shows the completion text, fills the bar to the total,
    // then collapses the panel and enables the controls.
    EXPECT_EQ(window.log,
              (Log{"max 70000", "position 0", "position 4232", "text 4232 / 70000",
                   "position 37000", "text 37000 / 70000", "text " + std::string(kCompletionText),
                   "position 70000", "collapse", "enable"}));
}

// The rate comes beside the count once a second has passed since the first
// count, is measured from it, and goes with the end of the body; the count
// itself stays "%d / %d".
TEST_F(DownloadSessionTest, RateAndTimeLeftComeEachSecondBesideTheCount) {
    client.OnWorkBegin(client, TWorkMode::wmRead, 70000);
    client.OnWork(client, TWorkMode::wmRead, 4232);
    client.OnWork(client, TWorkMode::wmRead, 5000);
    // Both counts came within the first second, so the rate channel holds a single empty entry.
    EXPECT_EQ(window.rates, Log{""}) << "no second has passed yet";
    // Sleeping past kRateIntervalMs makes the next count cross the one-second mark, measured from
    // the first count.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    client.OnWork(client, TWorkMode::wmRead, 37000);
    ASSERT_EQ(window.rates.size(), 2u);
    // 32768 bytes in 1.1 s or more: less than 29,1 Kio/s, 33000 bytes left.
    const std::regex shape(
        "^[0-9]+,[0-9] Kio/s — encore ([0-9]+) s$|^[0-9]+ o/s — encore [0-9].*$");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(window.rates[1], m, shape)) << window.rates[1];
    if (m[1].matched) {
        EXPECT_GE(std::stoi(m[1].str()), 2) << window.rates[1];
    }
    // The rate goes to its own channel, so the count text stays plain.
    EXPECT_EQ(window.log[window.log.size() - 1], "text 37000 / 70000");
    // The idle turns keep it up to date while nothing comes.
    client.OnIdle();
    EXPECT_EQ(window.rates.size(), 2u) << "not again within the second";
    // Ending the body clears the rate, and a later idle turn with no body under way must leave it
    // empty.
    client.OnWorkEnd(client, TWorkMode::wmRead);
    EXPECT_EQ(window.rates.back(), "");
    client.OnIdle();
    EXPECT_EQ(window.rates.back(), "") << "nothing between bodies";
}

TEST_F(DownloadSessionTest, BodyThatBrokeOffKeepsItsBarAndSaysHowFarItGot) {
    // Runs once with a known total and once with 0, the unknown total, which still prints "/ 0".
    for (const std::int64_t total : {70000, 0}) {
        window.log.clear();
        client.OnWorkBegin(client, TWorkMode::wmRead, total);
        client.OnWork(client, TWorkMode::wmRead, 32768);
        // A failed body end makes the label report BodyCount, 40000, rather than the last
        // position, 32768. The bar is neither filled nor moved after it.
        client.Response.BodyEnd = http::TBodyEnd::beFailed;
        client.Response.BodyCount = 40000;
        client.OnWorkEnd(client, TWorkMode::wmRead);
        const std::string t = std::to_string(total);
        EXPECT_EQ(window.log, (Log{"max " + t, "position 0", "position 32768", "text 32768 / " + t,
                                   "text Téléchargement interrompu\u00A0: 40000 / " + t, "collapse",
                                   "enable"}));
    }
}

TEST_F(DownloadSessionTest, WriteDirectionOnlyEndsTheTransferDisplay) {
    client.OnWorkBegin(client, TWorkMode::wmWrite, 10);
    client.OnWork(client, TWorkMode::wmWrite, 5);
    client.OnWorkEnd(client, TWorkMode::wmWrite);
    // Writes, which carry the request going out, leave the bar and texts untouched; only the end
    // of the transfer display, collapse then enable, is logged.
    EXPECT_EQ(window.log, (Log{"collapse", "enable"}));
}

TEST_F(DownloadSessionTest, AddressMistakesAreReportedWithoutRequest) {
    window.address = "";
    session.SpeedButton1Click();
    window.address = "watch?v=tooshort";
    session.SpeedButton1Click();
    // Each refused address runs the whole disable, message, collapse, enable cycle without a
    // request.
    EXPECT_EQ(window.log,
              (Log{"disable", "message " + std::string(kEmptyAddressMessage), "collapse", "enable",
                   "disable", "message " + SyntaxMessage("127.0.0.1", 9), "collapse", "enable"}));
    // The identifier cut from the refused address stays in VideoId, while SaveFileName is never
    // set because no dialog came.
    EXPECT_EQ(session.VideoId, "tooshort");
    EXPECT_TRUE(session.SaveFileName.empty());
}

TEST_F(DownloadSessionTest, CancelledSaveDialogSendsNothing) {
    window.address = "http://www.youtube.com/watch?v=QjA5faZF1A8";
    session.SaveFileName = "/earlier/choice.flv";
    session.SpeedButton1Click();
    // The dialog offers the identifier plus ".flv". This window gives no choice back, so nothing
    // is sent and the earlier SaveFileName stays.
    EXPECT_EQ(window.log, (Log{"disable", "dialog QjA5faZF1A8.flv", "collapse", "enable"}));
    EXPECT_EQ(session.SaveFileName, "/earlier/choice.flv");
}

TEST_F(DownloadSessionTest, RedirectHookIgnoresAnythingBut303) {
    // Only a 303 is taken over by the session. Other redirect statuses leave handled, the
    // destination and the method as the client set them, and log nothing.
    for (const char* status : {"HTTP/1.1 301 Moved Permanently", "HTTP/1.1 302 Found",
                               "HTTP/1.1 307 Temporary Redirect"}) {
        client.Response.ResponseText = status;
        std::string dest = "http://127.0.0.1:9/elsewhere";
        int count = 1;
        bool handled = true;
        THTTPMethod method = THTTPMethod::hmHead;
        client.OnRedirect(client, dest, count, handled, method);
        EXPECT_TRUE(handled) << status;
        EXPECT_EQ(dest, "http://127.0.0.1:9/elsewhere");
        EXPECT_EQ(method, THTTPMethod::hmHead);
    }
    EXPECT_TRUE(window.log.empty());
}

TEST_F(DownloadSessionTest, UncreatableFileEndsTheAttemptBeforeAnyRequest) {
    session.SaveFileName = "/nonexistent-vorlane-folder/clip.flv";
    client.Response.ResponseText = "HTTP/1.1 303 See Other";
    std::string dest = "http://127.0.0.1:9/video.flv";
    int count = 1;
    bool handled = true;
    THTTPMethod method = THTTPMethod::hmHead;
    // A folder that does not exist makes the file creation on the 303 throw EFCreateError out of
    // the hook. The panel was already expanded, and no stream is left open.
    EXPECT_THROW(client.OnRedirect(client, dest, count, handled, method), EFCreateError);
    EXPECT_TRUE(handled);
    EXPECT_EQ(session.DownloadStream, nullptr);
    EXPECT_EQ(window.log, (Log{"expand"}));
}

TEST(DownloadRoad, LookupRedirectedBy303FetchesTheVideoFromAnotherHost) {
    // Two servers on different loopback addresses stand for the site that answers the HEAD lookup
    // and the host that the 303 sends the GET to.
    test::ScriptServer site("127.0.0.1");
    test::ScriptServer videos("127.0.0.2");
    const std::string body = std::string(70000, 'v') + "end";
    site.AddConnection({{test::Send(test::Response(
        "HTTP/1.1 303 See Other", {"Location: " + videos.Url("/files/v.flv?sig=1")}))}});
    videos.AddConnection({{test::Send(test::Response(
        "HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(body.size())}, body))}});

    const test::ScratchDir dir;
    const std::filesystem::path path = dir / "road.flv";
    // The prior content must be replaced, not kept: the file must end equal to the 70003-byte
    // body.
    std::ofstream(path) << "previous bytes";
    RecordingWindow window;
    window.address = "http://www.youtube.com/watch?v=QjA5faZF1A8";
    window.savePath = path.string();
    int lockedChecks = 0;
    // Each progress text adds 1 while LockedByOthers reports the file locked and subtracts 1000
    // otherwise, so a single unlocked sighting among fewer than 1000 drives the sum below zero.
    window.onProgressText = [&] { lockedChecks += LockedByOthers(path.string()) ? 1 : -1000; };
    DownloadSession session(window, "127.0.0.1", site.Port());
    session.SpeedButton1Click();

    EXPECT_EQ(ReadFile(path.string()), body);
    EXPECT_GT(lockedChecks, 0) << "the file is locked while the body arrives";
    EXPECT_FALSE(LockedByOthers(path.string())) << "and free once the click has ended";
    EXPECT_EQ(session.DownloadStream, nullptr);
    EXPECT_EQ(session.SaveFileName, path.string());

    // The lookup is a single HEAD to the site, with its host and port in the Host field. The video
    // comes through one GET of the Location path on the other server.
    ASSERT_EQ(site.Requests().size(), 1u);
    EXPECT_EQ(site.Requests()[0],
              test::ExpectedRequest("HEAD", "/get_video?video_id=QjA5faZF1A8",
                                    "127.0.0.1:" + std::to_string(site.Port())));
    ASSERT_EQ(videos.Requests().size(), 1u);
    EXPECT_EQ(videos.Requests()[0].substr(0, videos.Requests()[0].find("\r\n")),
              "GET /files/v.flv?sig=1 HTTP/1.1");

    ASSERT_GE(window.log.size(), 6u);
    EXPECT_EQ((Log{window.log.begin(), window.log.begin() + 5}),
              (Log{"disable", "dialog QjA5faZF1A8.flv", "expand", "max 70003", "position 0"}));
    // The last six entries end the body with the completion text and a full bar, then collapse and
    // enable twice.
    EXPECT_EQ((Log{window.log.end() - 6, window.log.end()}),
              (Log{"text " + std::string(kCompletionText), "position 70003", "collapse", "enable",
                   "collapse", "enable"}));
    EXPECT_NE(std::find(window.log.begin(), window.log.end(), "text 70003 / 70003"),
              window.log.end());
}

TEST(DownloadRoad, RelativeLocationFetchesFromTheSite) {
    // The site answers with a path of its own: the transfer's GET goes to the
    // site's host and port, and the file gets the body, not just emptied.
    test::ScriptServer site("127.0.0.1");
    // Both exchanges sit in one connection's script, so the GET to the relative Location must
    // reach the site's own host and port as its second request.
    site.AddConnection(
        {{test::Send(
             test::Response("HTTP/1.1 303 See Other", {"Location: /videos/clip.flv?sig=1"}))},
         {test::Send(test::Response("HTTP/1.1 200 OK", {"Content-Length: 5"}, "video"))}});
    const test::ScratchDir dir;
    const std::filesystem::path path = dir / "relative.flv";
    std::ofstream(path) << "previous bytes";
    RecordingWindow window;
    window.address = "watch?v=QjA5faZF1A8";
    window.savePath = path.string();
    DownloadSession session(window, "127.0.0.1", site.Port());
    session.SpeedButton1Click();
    EXPECT_EQ(ReadFile(path.string()), "video");
    ASSERT_EQ(site.Requests().size(), 2u);
    EXPECT_EQ(site.Requests()[1],
              test::ExpectedRequest("GET", "/videos/clip.flv?sig=1",
                                    "127.0.0.1:" + std::to_string(site.Port())));
}

TEST(DownloadRoad, TheEndOfADownloadThatWasSentIsToldOnce) {
    const test::ScratchDir dir;
    const std::string path = dir / "told.flv";
    const std::string video = test::Response("HTTP/1.1 200 OK", {"Content-Length: 5"}, "video");
    const struct {
        const char* what;
        std::string address;
        std::string savePath;
        std::vector<test::Exchange> script;
        Log ends;
    } cases[] = {
        {"done",
         "watch?v=QjA5faZF1A8",
         path,
         {{test::Send(test::Response("HTTP/1.1 303 See Other", {"Location: /v.flv"}))},
          {test::Send(video)}},
         {"done " + path}},
        {"failed",
         "watch?v=QjA5faZF1A8",
         path,
         {{test::Send(test::Response("HTTP/1.1 404 Not Found", {"Content-Length: 0"}))}},
         {"failed " + path}},
        {"dialog cancelled", "watch?v=QjA5faZF1A8", "", {}, {}},
        {"address refused", "watch?v=short", path, {}, {}},
    };
    // A fresh server, window and session for each case keep one run's end notices out of the next.
    for (const auto& c : cases) {
        test::ScriptServer site("127.0.0.1");
        if (!c.script.empty())
            site.AddConnection(c.script);
        RecordingWindow window;
        window.address = c.address;
        window.savePath = c.savePath;
        DownloadSession session(window, "127.0.0.1", site.Port());
        session.SpeedButton1Click();
        // Only a download that was sent tells its end, once, as done or failed with its path. A
        // cancelled dialog or a refused address ("short" is under 11 characters) tells nothing.
        EXPECT_EQ(window.ends, c.ends) << c.what;
    }
}

TEST(DownloadRoad, FailedLookupsLeaveNoFileAndSaySo) {
    const test::ScratchDir dir;
    const std::filesystem::path path = dir / "nofile.flv";
    const struct {
        std::string status;
        test::Meaning hint;
    } cases[] = {{"HTTP/1.1 200 OK", test::kPageHint},
                 {"HTTP/1.1 404 Not Found", test::kNotFoundHint}};
    for (const auto& [status, hint] : cases) {
        test::ScriptServer site("127.0.0.1");
        // A 200 or a 404 to the lookup is not the 303 that leads to the video, so one request is
        // made and no file is created. The message comes after collapse and enable.
        site.AddConnection({{test::Send(test::Response(status, {"Content-Length: 0"}))}});
        RecordingWindow window;
        window.address = "watch?v=QjA5faZF1A8";
        window.savePath = path.string();
        DownloadSession session(window, "127.0.0.1", site.Port());
        session.SpeedButton1Click();
        EXPECT_EQ(site.Requests().size(), 1u) << status;
        EXPECT_FALSE(std::filesystem::exists(path)) << status;
        EXPECT_EQ(window.log, (Log{"disable", "dialog QjA5faZF1A8.flv", "collapse", "enable",
                                   "message " + test::NoVideoText("127.0.0.1", status, hint)}))
            << status;
    }
}

} // namespace
} // namespace vorlane::download
