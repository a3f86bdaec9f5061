// SPDX-License-Identifier: GPL-3.0-or-later
// A download given up with "Annuler" or Escape, and one taken up again after
// a break, through the real client and the session against scripted servers
// on loopback: what the file holds, what the panel said, and no box.

#include "download/download_session.h"
#include "download/http/tests/script_server.h"
#include "download/tests/failure_texts.h"
#include "download/tests/recording_window.h"
#include "tests/support/body.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlane::download {
namespace {

using test::Body;
using test::Pause;
using test::Response;
using test::ScriptServer;
using test::Send;

const std::string kAddress = "http://www.youtube.com/watch?v=QjA5faZF1A8";

struct Road {
    explicit Road(const std::string& path) {
        window.address = kAddress;
        window.savePath = path;
        client.ReadTimeout = 5000;
        client.ResumeWaits = {30, 30};
        site.AddConnection(
            {{Send(Response("HTTP/1.1 303 See Other", {"Location: " + videos.Url("/v.flv")}))}});
    }
    bool Said(const std::string& text) const {
        return std::count(window.log.begin(), window.log.end(), "text " + text) > 0;
    }
    bool Told() const {
        return std::any_of(window.log.begin(), window.log.end(),
                           [](const std::string& l) { return l.rfind("message ", 0) == 0; });
    }

    ScriptServer site{"127.0.0.1"};
    ScriptServer videos{"127.0.0.2"};
    RecordingWindow window;
    DownloadSession session{window, "127.0.0.1", site.Port()};
    http::TIdHTTP& client = session.IdHTTP;
};

std::string Head(std::size_t length, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> headers = extra;
    headers.push_back("Content-Length: " + std::to_string(length));
    return Response("HTTP/1.1 200 OK", headers);
}

const std::vector<std::string> kRanges = {"Accept-Ranges: bytes", "ETag: \"abc\""};

// Cancelled while the body comes, while the site is looked up, and during the
// wait before a try: the file keeps what came, the panel says so, no box.
TEST(GiveUp, CancelEndsTheDownloadAtTheNextIdleTurnAndTellsNothing) {
    const std::string body = Body(100000);
    struct Case {
        const char* what;
        std::vector<test::Exchange> video; // the video host's first connection
        std::string when;                  // the panel text after which the user cancels
        std::string file;
    };
    const Case cases[] = {
        {"during the body",
         {{Send(Head(100000, kRanges)), Pause(300), Send(body.substr(0, 40000)), Pause(1500)}},
         ProgressText(32768, 100000),
         body.substr(0, 40000)},
        {"in the wait before a try",
         {{Send(Head(100000, kRanges)), Pause(30), Send(body.substr(0, 40000)), Pause(30),
           test::Reset()}},
         ResumeText(1, 1),
         body.substr(0, 40000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        const std::string path = dir / "clip.flv";
        Road road(path);
        road.client.ResumeWaits = {60000};
        road.videos.AddConnection(c.video);
        road.window.onProgressText = [&] {
            if (road.window.log.back() == "text " + c.when)
                road.session.Cancel();
        };
        road.session.SpeedButton1Click();
        EXPECT_FALSE(std::filesystem::exists(path)) << "the name is taken only by a whole body";
        EXPECT_EQ(ReadFile(path + ".part"), c.file);
        EXPECT_FALSE(road.Told());
        EXPECT_FALSE(road.session.Running());
        const Log tail(road.window.log.end() - 5, road.window.log.end());
        EXPECT_EQ(tail, (Log{"text " + CancelledKeptText("clip.flv.part"), "collapse", "enable",
                             "collapse", "enable"}));
        EXPECT_EQ(road.videos.Requests().size(), 1u);

        // The next download of the same video into the same name takes the
        // .part up where it stopped, and the name gets the body byte for byte.
        road.window.onProgressText = nullptr;
        road.site.AddConnection({{Send(
            Response("HTTP/1.1 303 See Other", {"Location: " + road.videos.Url("/v.flv")}))}});
        road.videos.AddConnection({{Send(Response("HTTP/1.1 206 Partial Content",
                                                  {"Content-Range: bytes 40000-99999/100000",
                                                   "Content-Length: 60000", "ETag: \"abc\""})),
                                    Send(body.substr(40000))}});
        road.window.log.clear();
        road.session.SpeedButton1Click();
        EXPECT_TRUE(ReadFile(path) == body) << ReadFile(path).size() << " bytes";
        EXPECT_FALSE(std::filesystem::exists(path + ".part"));
        EXPECT_TRUE(road.Said(std::string(kCompletionText)));
        EXPECT_FALSE(road.Told());
        ASSERT_EQ(road.videos.Requests().size(), 2u);
        EXPECT_NE(
            road.videos.Requests()[1].find("\r\nRange: bytes=40000-\r\nIf-Range: \"abc\"\r\n"),
            std::string::npos)
            << road.videos.Requests()[1];
        // The bar counts the whole file, from the bytes kept on.
        EXPECT_EQ(std::count(road.window.log.begin(), road.window.log.end(), "max 100000"), 1);
        EXPECT_TRUE(road.Said(ProgressText(100000, 100000)));
    }

    // Before the body: nothing was written, the panel says it all the same.
    test::ScratchDir dir;
    Road road(dir / "clip.flv");
    road.videos.AddConnection({{Pause(1500)}});
    road.session.SetIdle([&] {
        if (road.videos.Requests().size() == 1)
            road.session.Cancel();
    });
    road.session.SpeedButton1Click();
    EXPECT_FALSE(road.Told());
    EXPECT_EQ(Log(road.window.log.end() - 3, road.window.log.end()),
              (Log{"text " + std::string(kCancelledText), "collapse", "enable"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "clip.flv")) << "no byte came, no file is left";
    // The next click is an ordinary one again.
    road.site.AddConnection(
        {{Send(Response("HTTP/1.1 303 See Other", {"Location: " + road.videos.Url("/w.flv")}))}});
    road.videos.AddConnection({{Send(Head(5) + "hello")}});
    road.session.SetIdle({});
    road.window.log.clear();
    road.session.SpeedButton1Click();
    EXPECT_TRUE(road.Said(std::string(kCompletionText)));
    EXPECT_EQ(ReadFile(dir / "clip.flv"), "hello");
}

// Broken once and taken up: the panel names the try and no box comes; broken
// on every try: one box that says how many were made.
TEST(GiveUp, BrokenTransferIsTakenUpAndOnlyALastFailureIsTold) {
    const std::string body = Body(100000);
    test::ScratchDir dir;
    {
        Road road(dir / "a.flv");
        road.videos.AddConnection({{Send(Head(100000, kRanges)), Pause(30),
                                    Send(body.substr(0, 50000)), Pause(30), test::Reset()}});
        road.videos.AddConnection({{Send(Response("HTTP/1.1 206 Partial Content",
                                                  {"Content-Range: bytes 50000-99999/100000",
                                                   "Content-Length: 50000", "ETag: \"abc\""})),
                                    Send(body.substr(50000))}});
        road.session.SpeedButton1Click();
        EXPECT_TRUE(ReadFile(dir / "a.flv") == body);
        EXPECT_TRUE(road.Said(ResumeText(1, 2)));
        EXPECT_TRUE(road.Said(std::string(kCompletionText)));
        EXPECT_FALSE(road.Told());
    }
    {
        Road road(dir / "b.flv");
        road.videos.AddConnection({{Send(Head(100000, kRanges)), Pause(30),
                                    Send(body.substr(0, 50000)), Pause(30), test::Reset()}});
        road.videos.AddConnection({{test::Reset()}});
        road.videos.AddConnection({{test::Reset()}});
        road.session.SpeedButton1Click();
        EXPECT_EQ(ReadFile(dir / "b.flv.part"), body.substr(0, 50000));
        EXPECT_FALSE(std::filesystem::exists(dir / "b.flv"));
        EXPECT_TRUE(road.Said(ResumeText(2, 2)));
        const std::string box = road.window.log.back();
        EXPECT_EQ(
            box.rfind("message Le téléchargement s’est interrompu.\r\n50" VORLANE_NN "000", 0), 0u)
            << box;
        EXPECT_NE(box.find("Vorlane a tenté 2 fois de le reprendre, sans succès."),
                  std::string::npos)
            << box;
        EXPECT_EQ(road.videos.Requests().size(), 3u);
        EXPECT_EQ(road.site.Requests().size(), 1u) << "the lookup is not repeated";
    }
}

} // namespace
} // namespace vorlane::download
