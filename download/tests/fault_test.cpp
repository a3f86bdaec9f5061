// SPDX-License-Identifier: GPL-3.0-or-later
// Faults on the download road, each through the real client, the session and
// scripted servers on loopback, checked by what they leave behind: the bytes
// of the output file, the window calls and the requests that went out.

#include "download/address.h"
#include "download/download_session.h"
#include "download/failure_text.h"
#include "download/http/tests/script_server.h"
#include "download/http/tests/test_ca.h"
#include "download/tests/failure_texts.h"
#include "download/tests/mount.h"
#include "download/tests/recording_window.h"
#include "tests/support/body.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace vorlane::download {
namespace {

namespace fs = std::filesystem;
using http::TIdHTTP;
using test::Body;
using test::ScratchDir;
using test::WriteFile;
using namespace test; // the expected texts
using test::Action;
using test::Certificate;
using test::Exchange;
using test::Mount;
using test::Response;
using test::ScriptServer;

const std::string kAddress = "http://www.youtube.com/watch?v=QjA5faZF1A8";
const std::string kPrevious = "previous bytes";
const Log kStart{"disable", "dialog QjA5faZF1A8.flv"};
// The hook ran, the transfer ended before its body began.
const Log kNoBody{"expand", "collapse", "enable"};

Log Concat(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the progress panel shows for a body that ended after the given
// reports, complete or not.
Log BodyLog(std::int64_t max, const std::vector<std::int64_t>& counts) {
    Log log{"expand", "max " + std::to_string(max), "position 0"};
    for (std::int64_t c : counts) {
        log.push_back("position " + std::to_string(c));
        log.push_back("text " + ProgressText(c, max));
    }
    return Concat(log, {"text " + std::string(kCompletionText), "position " + std::to_string(max),
                        "collapse", "enable", "collapse", "enable"});
}

// The same for a body that broke off after written bytes, followed by the
// box that tells so.
Log BrokenBodyLog(std::int64_t max, const std::vector<std::int64_t>& counts, std::int64_t written,
                  const std::string& message) {
    Log log = BodyLog(max, counts);
    log.resize(log.size() - 6);
    return Concat(log, {"text " + InterruptedText(written, max, "clip.flv.part"), "collapse",
                        "enable", "collapse", "enable", "message " + message});
}

// The first n bytes that the scripted server's Fill sends.
std::string FillBytes(std::int64_t n) {
    std::string s(static_cast<std::size_t>(n), '\0');
    for (std::int64_t i = 0; i < n; ++i)
        s[static_cast<std::size_t>(i)] = test::FillByte(i);
    return s;
}

std::string Head200(const std::vector<std::string>& headers) {
    return Response("HTTP/1.1 200 OK", headers);
}

// The site, the video host and a window whose save dialog picks path.
struct Road {
    explicit Road(const std::string& path) {
        window.address = kAddress;
        window.savePath = path;
        client.ReadTimeout = 3000; // a stalled test ends; the stall case sets its own
        // A second click while the first runs, as a nervous user would do.
        session.SetIdle([this] {
            ++idles;
            session.SpeedButton1Click();
        });
    }
    // The site's answer to the lookup: a 303 to the video host.
    void Redirect(const std::vector<std::string>& extra = {}, const std::string& location = "") {
        std::vector<std::string> headers = extra;
        headers.push_back("Location: " + (location.empty() ? videos.Url("/v.flv") : location));
        site.AddConnection({{test::Send(Response("HTTP/1.1 303 See Other", headers))}});
    }

    ScriptServer site{"127.0.0.1"};
    ScriptServer videos{"127.0.0.2"};
    RecordingWindow window;
    DownloadSession session{window, "127.0.0.1", site.Port()};
    TIdHTTP& client = session.IdHTTP;
    int idles = 0;
};

// Another process holding an exclusive lock on a file until destroyed.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls: the test has threads. Our copy of
            // the release end must go, or the read below never ends.
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDONLY);
            char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char c = 'n';
        locked_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() {
        ::close(release_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    bool Locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

TEST(DiskFault, FullDiskMidBodyIsToldAndKeepsWhatWasWritten) {
    ScratchDir dir;
    const std::string mountPoint = dir / "small";
    Mount small(mountPoint, "tmpfs", 0, "size=64k");
    if (!small.Ok())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << small.Error();

    const std::string path = mountPoint + "/clip.flv";
    const std::string body = Body(200000);
    Road road(path);
    road.Redirect();
    road.videos.AddConnection(
        {{test::Send(Head200({"Content-Length: 200000"})), test::Pause(30), test::Send(body)}});
    road.session.SpeedButton1Click();

    const std::string kept = ReadFile(path + ".part");
    EXPECT_FALSE(fs::exists(path)) << "a body that broke off keeps its name.part";
    EXPECT_GE(kept.size(), 32768u) << "whole blocks before the disk filled up stay";
    EXPECT_LT(kept.size(), body.size());
    EXPECT_EQ(kept, body.substr(0, kept.size()));
    // The panel says how far it got, then the box why.
    const Log& log = road.window.log;
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(Log(log.begin(), log.begin() + 5),
              Concat(kStart, {"expand", "max 200000", "position 0"}));
    const std::int64_t written = static_cast<std::int64_t>(kept.size());
    const Log ending = BrokenBodyLog(200000, {}, written,
                                     BrokenOffText(written, 200000, path + ".part", kDiskFull));
    EXPECT_EQ(Log(log.end() - 6, log.end()), Log(ending.end() - 6, ending.end()));
    EXPECT_TRUE(road.window.enabled);
    EXPECT_EQ(road.session.DownloadStream, nullptr);

    // The program goes on: the next download works.
    const std::string next = dir / "next.flv";
    road.window.savePath = next;
    road.window.log.clear();
    road.Redirect();
    road.videos.AddConnection(
        {{test::Send(Response("HTTP/1.1 200 OK", {"Content-Length: 5"}, "hello"))}});
    road.session.SpeedButton1Click();
    EXPECT_EQ(ReadFile(next), "hello");
    EXPECT_EQ(road.window.log, Concat(kStart, BodyLog(5, {5})));

    // Nothing is left open on the full file system.
    EXPECT_TRUE(small.Unmount()) << std::strerror(errno);
}

// The file's folder removed, or the file moved away, while the body comes: the
// body ends whole, but it is never told as done; the box says where it went.
TEST(DiskFault, AFileGoneDuringTheBodyIsAFailureWithABox) {
    const std::string body = Body(100000);
    enum class Gone { Folder, FileMoved };
    for (const Gone gone : {Gone::Folder, Gone::FileMoved}) {
        SCOPED_TRACE(gone == Gone::Folder ? "folder removed" : "file moved away");
        ScratchDir dir;
        const std::string folder = dir.Folder("videos");
        const std::string path = folder + "clip.flv";
        Road road(path);
        road.Redirect();
        road.videos.AddConnection(
            {{test::Send(Head200({"Content-Length: 100000"})), test::Send(body.substr(0, 40000)),
              test::Pause(300), test::Send(body.substr(40000))}});
        // At the first count shown, the file is there; then it goes.
        bool done = false;
        road.window.onProgressText = [&] {
            if (done)
                return;
            done = true;
            EXPECT_TRUE(fs::exists(path + ".part"));
            if (gone == Gone::Folder)
                fs::remove_all(folder);
            else
                fs::rename(path + ".part", dir / "elsewhere.flv");
        };
        road.session.SpeedButton1Click();

        const Log& log = road.window.log;
        EXPECT_EQ(std::count(log.begin(), log.end(), "text " + std::string(kCompletionText)), 0);
        EXPECT_NE(std::find(log.begin(), log.end(), "text " + std::string(kVanishedText)),
                  log.end());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "message La vidéo a été reçue, mais le fichier a disparu pendant le "
                              "téléchargement" VORLANE_NB ":\r\n" +
                                  path +
                                  "\r\nSon dossier a peut-être été supprimé ou déplacé. "
                                  "Recommencez le téléchargement.");
        EXPECT_EQ(road.window.ends, Log{"failed " + path});
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(path + ".part"));
        if (gone == Gone::FileMoved) {
            EXPECT_TRUE(ReadFile(dir / "elsewhere.flv") == body) << "it took the whole body";
        }
    }
}

// The output file cannot be opened: nothing is written, an existing file is
// left as it was, and the video host never hears from us.
TEST(DiskFault, AFileThatAConversionReadsIsRefusedNamingIt) {
    ScratchDir dir;
    const std::string source = dir / "clip.flv";
    WriteFile(source, kPrevious);
    // The conversion's shared lock, as its encoder holds it.
    const int reader = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);
    Road road(source);
    road.window.convertedPath = source;
    road.window.convertedInto = "/out/clip.mpg";
    road.Redirect();
    road.session.SpeedButton1Click();
    ::close(reader);
    EXPECT_EQ(road.window.log,
              Concat(kStart,
                     Concat(kNoBody, {"message " +
                                      CannotCreateText(source, "Il est ouvert par Vorlane, qui le "
                                                               "convertit en «" VORLANE_NB
                                                               "/out/clip.mpg" VORLANE_NB
                                                               "». Attendez la fin de la "
                                                               "conversion, ou choisissez un "
                                                               "autre nom.")})));
    EXPECT_EQ(ReadFile(source), kPrevious);
    EXPECT_FALSE(fs::exists(source + ".part"));
    EXPECT_EQ(road.videos.ConnectionCount(), 0u);
}

TEST(DiskFault, UnopenableOutputIsLeftAsItWas) {
    ScratchDir dir;
    const std::string existing = dir / "clip.flv";
    WriteFile(existing, kPrevious);
    fs::create_directory(dir / "afolder");

    // Root ignores permission bits, so read-only takes a read-only mount.
    const std::string roFolder = dir.Folder("ro");
    WriteFile(roFolder + "clip.flv", kPrevious);
    Mount ro(roFolder, nullptr, MS_BIND, nullptr, roFolder.c_str());
    const bool haveReadOnly = ro.Ok() && ro.MakeReadOnly();

    LockHolder holder(existing);
    ASSERT_TRUE(holder.Locked());

    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> before; // the file's bytes, or no file
        std::string reason;
    };
    std::vector<Case> cases{
        {"missing folder", dir / "missing/clip.flv", std::nullopt, kNoFolder},
        {"path names a folder", dir / "afolder", std::nullopt, kIsFolder},
        {"locked by another process", existing, kPrevious, kInUse},
    };
    if (haveReadOnly) {
        cases.push_back(
            {"read-only folder, existing file", roFolder + "clip.flv", kPrevious, kReadOnly});
        cases.push_back(
            {"read-only folder, new file", roFolder + "new.flv", std::nullopt, kReadOnly});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Road road(c.path);
        road.Redirect();
        road.session.SpeedButton1Click();
        EXPECT_EQ(
            road.window.log,
            Concat(kStart, Concat(kNoBody, {"message " + CannotCreateText(c.path, c.reason)})));
        EXPECT_EQ(road.videos.ConnectionCount(), 0u);
        if (c.before)
            EXPECT_EQ(ReadFile(c.path), *c.before);
        else
            EXPECT_FALSE(fs::is_regular_file(c.path));
        EXPECT_EQ(road.session.DownloadStream, nullptr);
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(fs::is_empty(dir / "afolder"));
    if (!haveReadOnly)
        GTEST_SKIP() << "read-only case not run: cannot bind-mount (needs root): " << ro.Error();
}

// Hostile or broken answers from the video host. Each leaves a closed file
// with every byte that arrived (the file as it was when none
// did), the panel collapsed, the button usable and one box that says what
// happened ("{path}" stands for the file).
TEST(ServerFault, TransferFailuresLeaveTheDesignedStateAndAreTold) {
    const std::string body = Body(100000);
    const std::string headers200k = Head200({"Content-Length: 100000"});
    std::string endless = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 1100; ++i)
        endless += "X-Filler: " + std::string(990, 'f') + "\r\n";
    std::vector<Exchange> loop(
        15,
        {test::Send(Response("HTTP/1.1 302 Found", {"Location: /v.flv", "Content-Length: 0"}))});
    struct Case {
        const char* what;
        std::vector<Exchange> script; // of the video host's one connection
        std::string file;
        Log log;
        std::size_t requests = 1;
    };
    const std::string video = "127.0.0.2";
    const auto told = [](const std::string& message) {
        return Concat(kNoBody, {"message " + message});
    };
    const Case cases[] = {
        {"reset mid-body",
         {{test::Send(headers200k), test::Pause(300), test::Send(body.substr(0, 40000)),
           test::Pause(150), test::Reset()}},
         body.substr(0, 40000),
         BrokenBodyLog(100000, {32768, 40000}, 40000,
                       BrokenOffText(40000, 100000, "{path}", kCutOff))},
        {"closed before the announced length",
         {{test::Send(headers200k), test::Pause(300), test::Send(body.substr(0, 40000)),
           test::Pause(150), test::Close()}},
         body.substr(0, 40000),
         BrokenBodyLog(100000, {32768, 40000}, 40000,
                       BrokenOffText(40000, 100000, "{path}", kClosedEarly))},
        {"closed mid-headers",
         {{test::Send("HTTP/1.1 200 OK\r\nContent-Len"), test::Close()}},
         kPrevious,
         told(UnreachableText(video, kNoAnswer))},
        {"endless header lines",
         {{test::Send(endless)}},
         kPrevious,
         told(UnreadableText(video, kTooLong))},
        {"a 16385-byte line",
         {{test::Send("HTTP/1.1 200 OK\r\nX: " + std::string(16382, 'a') + "\r\n\r\n")}},
         kPrevious,
         told(UnreadableText(video, kTooLong))},
        {"chunk size of twenty hex digits",
         {{test::Send(Head200({"Transfer-Encoding: chunked"}) + "5\r\nhello\r\n" +
                      std::string(20, 'f') + "\r\n")}},
         "hello",
         BrokenBodyLog(0, {5}, 5, BrokenOffText(5, 0, "{path}", kGarbled))},
        // The lookup was the first of the 15 requests.
        {"redirect loop", loop, kPrevious, told(LoopText(video, "HTTP/1.1 302 Found")), 14},
        {"404",
         {{test::Send(Response("HTTP/1.1 404 Not Found", {"Content-Length: 0"}))}},
         kPrevious,
         told(NoVideoText(video, "HTTP/1.1 404 Not Found", kNotFoundHint))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir / "clip.flv";
        WriteFile(path, kPrevious);
        Road road(path);
        road.Redirect();
        road.videos.AddConnection(c.script);
        road.session.SpeedButton1Click();
        // The file keeps its bytes; what came of a body that broke off is in its .part.
        const bool broke = c.file != kPrevious;
        EXPECT_EQ(ReadFile(path), kPrevious);
        EXPECT_EQ(fs::exists(path + ".part"), broke);
        EXPECT_TRUE(ReadFile(path + ".part") == (broke ? c.file : ""));
        EXPECT_FALSE(LockedByOthers(path));
        Log expected = Concat(kStart, c.log);
        if (const std::size_t at = expected.back().find("{path}"); at != std::string::npos)
            expected.back().replace(at, 6, path + ".part");
        EXPECT_EQ(road.window.log, expected);
        EXPECT_EQ(road.videos.Requests().size(), c.requests);
        EXPECT_EQ(road.site.Requests().size(), 1u);
    }
}

// How a download ends, row by row: what the file holds afterwards and the
// one box that tells it (none for a video that came). The video host serves
// each row's exchanges on one connection, after the site's 303 to it.
TEST(DownloadEnds, EachEndLeavesItsFileAndSaysWhatHappened) {
    const std::string video = "127.0.0.2", site = "127.0.0.1";
    const std::string body = Body(70000);
    const Exchange ok{test::Send(Response("HTTP/1.1 200 OK", {"Content-Length: 70000"}, body))};
    const auto answer = [](const std::string& status, std::vector<std::string> headers = {}) {
        headers.push_back("Content-Length: 0");
        return Exchange{test::Send(Response(status, headers))};
    };
    const auto to = [&](const std::string& status, const std::string& location) {
        return answer(status, {"Location: " + location});
    };
    const std::string badPort = "http://127.0.0.2:99999/v.flv";
    // Whole blocks, so that the file holds all that came.
    constexpr std::int64_t kShort = 32 * 32768;
    struct Row {
        const char* what;
        std::vector<Exchange> videos;
        std::optional<std::string> before; // the file's bytes; none: no file
        std::optional<std::string> after;
        std::string box; // "{path}" stands for the file; empty: no box
        std::size_t videoRequests;
        std::vector<Exchange> lookup = {}; // the site's answers; empty: the 303
        // The video host's further connections, in order.
        std::vector<std::vector<Exchange>> laterVideos = {};
    };
    const Row rows[] = {
        {"303, 303, 200",
         {to("HTTP/1.1 303 See Other", "/cache/v.flv"), ok},
         kPrevious,
         body,
         "",
         2},
        {"303, 302, 200",
         {to("HTTP/1.1 302 Found", "/cache/v.flv"), ok},
         std::nullopt,
         body,
         "",
         2},
        // Counted as redirects: the lookup and 14 of them make the 15 allowed.
        {"2xx with Location", std::vector<Exchange>(14, to("HTTP/1.1 200 OK", "/v.flv")), kPrevious,
         kPrevious, LoopText(video, "HTTP/1.1 200 OK", 15), 14},
        {"3xx without Location, lookup",
         {},
         std::nullopt,
         std::nullopt,
         WithoutLocationText(site, "HTTP/1.1 302 Found"),
         0,
         {answer("HTTP/1.1 302 Found")}},
        {"3xx without Location, transfer",
         {answer("HTTP/1.1 307 Temporary Redirect")},
         kPrevious,
         kPrevious,
         WithoutLocationText(video, "HTTP/1.1 307 Temporary Redirect"),
         1},
        {"404 after the 303, new file",
         {{test::Send(Response("HTTP/1.1 404 Not Found", {"Content-Length: 9"}, "not found"))}},
         std::nullopt,
         std::nullopt,
         NoVideoText(video, "HTTP/1.1 404 Not Found", kNotFoundHint),
         1},
        {"404 after the 303",
         {{test::Send(Response("HTTP/1.1 404 Not Found", {"Content-Length: 9"}, "not found"))}},
         kPrevious,
         kPrevious,
         NoVideoText(video, "HTTP/1.1 404 Not Found", kNotFoundHint),
         1},
        // A download that brings no byte leaves no file behind.
        {"Content-Length: 0, new file",
         {answer("HTTP/1.1 200 OK")},
         std::nullopt,
         std::nullopt,
         EmptyAnswerText(video, "HTTP/1.1 200 OK"),
         1},
        {"Content-Length: 0, existing file",
         {answer("HTTP/1.1 200 OK")},
         kPrevious,
         kPrevious,
         EmptyAnswerText(video, "HTTP/1.1 200 OK"),
         1},
        {"loop inside the transfer", std::vector<Exchange>(14, to("HTTP/1.1 302 Found", "/v.flv")),
         kPrevious, kPrevious, LoopText(video, "HTTP/1.1 302 Found", 15), 14},
        {"303 loop inside the transfer",
         std::vector<Exchange>(14, to("HTTP/1.1 303 See Other", "/v.flv")), std::nullopt,
         std::nullopt, LoopText(video, "HTTP/1.1 303 See Other", 15), 14},
        {"chunk size line past the line limit",
         {{test::Send(Head200({"Transfer-Encoding: chunked"}) + "5\r\nhello\r\n1;" +
                      std::string(20000, 'x') + "\r\n")}},
         kPrevious,
         "hello",
         BrokenOffText(5, 0, "{path}", kLongLine),
         1},
        // The client must not send the next request on that connection.
        {"HTTP/1.0 with a close right after the answer",
         {{test::Send("HTTP/1.0 302 Found\r\nLocation: /cache/v.flv\r\nContent-Length: 0\r\n\r\n"),
           test::Pause(5), test::Close()}},
         kPrevious,
         body,
         "",
         2,
         {},
         {{ok}}},
        {"an announced 3,000,000,000 bytes with a short body",
         {{test::Send(Head200({"Content-Length: 3000000000"})), test::Pause(50), test::Fill(kShort),
           test::Close()}},
         kPrevious,
         FillBytes(kShort),
         BrokenOffText(kShort, 3'000'000'000, "{path}", kClosedEarly),
         1},
        {"port out of range in the Location",
         {},
         kPrevious,
         kPrevious,
         InvalidAddressText(site, badPort),
         0,
         {to("HTTP/1.1 303 See Other", badPort)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDir dir;
        const std::string path = dir / "clip.flv";
        if (row.before)
            WriteFile(path, *row.before);
        Road road(path);
        if (row.lookup.empty())
            road.Redirect();
        else
            road.site.AddConnection(row.lookup);
        road.videos.AddConnection(row.videos);
        for (const auto& later : row.laterVideos)
            road.videos.AddConnection(later);
        road.session.SpeedButton1Click();

        // A body that broke off is told of its .part, and the file stays as it was.
        const bool broke = row.box.find("{path}") != std::string::npos;
        const std::optional<std::string> file = broke ? row.before : row.after;
        if (file)
            EXPECT_TRUE(ReadFile(path) == *file) << ReadFile(path).size() << " bytes";
        else
            EXPECT_FALSE(fs::exists(path));
        if (broke)
            EXPECT_TRUE(ReadFile(path + ".part") == *row.after);
        else
            EXPECT_FALSE(fs::exists(path + ".part"));
        Log boxes;
        for (const std::string& entry : road.window.log)
            if (entry.rfind("message ", 0) == 0)
                boxes.push_back(entry.substr(8));
        std::string box = row.box;
        if (const std::size_t at = box.find("{path}"); at != std::string::npos)
            box.replace(at, 6, path + ".part");
        EXPECT_EQ(boxes, box.empty() ? Log{} : Log{box});
        EXPECT_EQ(road.site.Requests().size(), 1u);
        ASSERT_EQ(road.videos.Requests().size(), row.videoRequests);
        for (const std::string& request : road.videos.Requests())
            EXPECT_EQ(request.rfind("GET ", 0), 0u) << request;
        if (row.after == body) {
            EXPECT_EQ(road.videos.Requests().back().rfind("GET /cache/v.flv ", 0), 0u);
        }
        EXPECT_FALSE(LockedByOthers(path));
    }
}

TEST(ServerFault, StallIsEndedByTheStallLimitWhileTheWindowStaysAlive) {
    ScratchDir dir;
    const std::string path = dir / "clip.flv";
    const std::string body = Body(100000);
    Road road(path);
    // Short enough for the test, long enough for the site and the head on a
    // loaded machine; the idle callback runs several times within it.
    road.client.ReadTimeout = 2000;
    road.Redirect();
    // Then silence, with the connection left open.
    road.videos.AddConnection({{test::Send(Head200({"Content-Length: 100000"})), test::Pause(300),
                                test::Send(body.substr(0, 33000))}});
    road.session.SpeedButton1Click();
    EXPECT_EQ(ReadFile(path + ".part"), body.substr(0, 33000));
    EXPECT_EQ(
        road.window.log,
        Concat(kStart, BrokenBodyLog(100000, {32768, 33000}, 33000,
                                     BrokenOffText(33000, 100000, path + ".part", kStalled))));
    // The idle callback ran during the stall (every 250 ms at most), and the
    // second click it made each time started nothing.
    EXPECT_GE(road.idles, 2);
    EXPECT_EQ(road.videos.Requests().size(), 1u);
    EXPECT_EQ(road.site.Requests().size(), 1u);
}

TEST(ServerFault, LookupFailuresTouchNoFileAndAreTold) {
    struct Case {
        const char* what;
        Exchange answer;
        std::size_t requests;
        std::string message;
    };
    const std::string site = "127.0.0.1";
    const std::string longLine = "HTTP/1.1 200 " + std::string(16372, 'x') + "\r\n\r\n";
    const Case cases[] = {
        {"a 16385-byte status line", {test::Send(longLine)}, 1, UnreadableText(site, kTooLong)},
        {"closed mid-headers",
         {test::Send("HTTP/1.1 200 OK\r\nConte"), test::Close()},
         1,
         UnreachableText(site, kNoAnswer)},
        {"reset",
         {test::Send("HTTP/1.1 303 See"), test::Reset()},
         1,
         UnreachableText(site, kHungUp)},
        {"a bare CR in the Location",
         {test::Send(Response("HTTP/1.1 303 See Other",
                              {"Location: http://127.0.0.2/v.flv\rX-Injected: 1"}))},
         1,
         UnreadableText(site, kMalformed)},
        {"redirect loop without 303",
         {test::Send(Response("HTTP/1.1 302 Found", {"Location: /get_video?again"}))},
         15,
         LoopText(site, "HTTP/1.1 302 Found")},
        {"redirect to another scheme",
         {test::Send(Response("HTTP/1.1 302 Found", {"Location: ftp://127.0.0.2/v.flv"}))},
         1,
         NotHttpText(site, "ftp://127.0.0.2/v.flv")},
        {"500",
         {test::Send(Response("HTTP/1.1 500 Internal Server Error", {"Content-Length: 0"}))},
         1,
         NoVideoText(site, "HTTP/1.1 500 Internal Server Error", kServerHint)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir / "clip.flv";
        WriteFile(path, kPrevious);
        Road road(path);
        road.site.AddConnection(std::vector<Exchange>(c.requests, c.answer));
        road.session.SpeedButton1Click();
        EXPECT_EQ(ReadFile(path), kPrevious);
        EXPECT_EQ(road.window.log, Concat(kStart, {"collapse", "enable", "message " + c.message}));
        EXPECT_EQ(road.site.Requests().size(), c.requests);
        EXPECT_EQ(road.videos.ConnectionCount(), 0u);
    }
}

// The lookup's 303 leads to an https address, as video sites do now: the
// video comes over a verified connection, and a server that cannot be
// trusted gets no request. The file, taken when the redirect came, keeps its
// bytes and takes none of such a server.
TEST(SecureVideo, HttpsDestinationIsVerifiedBeforeTheVideoComes) {
    const std::string body = Body(50000);
    const std::string host = "localhost";
    struct Case {
        const char* what;
        std::optional<Certificate> certificate; // none: a server without TLS
        std::string file;
        Log log;
        int readTimeout = 3000;
        Exchange onAccept = {};
    };
    const auto told = [](const std::string& message) {
        return Concat(kNoBody, {"message " + message});
    };
    const Case cases[] = {
        {"trusted", Certificate::Good, body, BodyLog(50000, {32768, 50000})},
        {"unknown authority", Certificate::Stranger, kPrevious,
         told(UnverifiedText(host, kUntrusted))},
        {"expired", Certificate::Expired, kPrevious, told(UnverifiedText(host, kExpired))},
        {"made out for another name", Certificate::OtherName, kPrevious,
         told(UnverifiedText(host, kOtherName))},
        {"no TLS at all",
         std::nullopt,
         kPrevious,
         told(NotEncryptedText(host)),
         3000,
         {test::Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")}},
        // The limit is the whole road's: the site's answer must come within it too.
        {"silent during the handshake", std::nullopt, kPrevious,
         told(UnreachableText(host, kSilent)), 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir / "clip.flv";
        WriteFile(path, kPrevious);
        const auto& ca = test::TestCa::Trusted();
        auto secure = c.certificate ? std::make_unique<ScriptServer>(ca.Files(*c.certificate))
                                    : std::make_unique<ScriptServer>();
        secure->AddConnection(
            {{test::Send(Head200({"Content-Length: 50000"})), test::Pause(300), test::Send(body)}},
            c.onAccept);
        Road road(path);
        road.client.ReadTimeout = c.readTimeout;
        road.Redirect({}, "https://" + host + ":" + std::to_string(secure->Port()) + "/v.flv");
        road.session.SpeedButton1Click();
        EXPECT_EQ(ReadFile(path).size(), c.file.size());
        EXPECT_TRUE(ReadFile(path) == c.file);
        EXPECT_FALSE(LockedByOthers(path));
        EXPECT_EQ(road.window.log, Concat(kStart, c.log));
        const bool video = c.file == body;
        EXPECT_EQ(secure->Requests().size(), video ? 1u : 0u);
        if (video) {
            EXPECT_EQ(secure->Encrypted(), std::vector<bool>{true});
        }
        EXPECT_EQ(secure->ConnectionCount(), 1u);
        EXPECT_EQ(road.site.Requests().size(), 1u);
    }
}

// A "Location" that tries to add a header line or split the request (a bare
// CR in it fails the lookup: see LookupFailuresTouchNoFile).
TEST(ServerFault, LocationControlBytesCannotAddAHeader) {
    struct Case {
        const char* what;
        std::string tail; // after the path of the Location
        std::string requestLine;
    };
    const Case cases[] = {
        {"LF", "\nX-Injected: 1", "GET /v.flv HTTP/1.1"}, // LF already ends the header line
        {"CR LF twice", "\r\n\r\nGET /other HTTP/1.1", "GET /v.flv HTTP/1.1"},
        {"NUL", std::string("\0X-Injected: 1", 14), "GET /v.flv%00X-Injected:%201 HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Road road(dir / "clip.flv");
        road.Redirect({}, road.videos.Url("/v.flv") + c.tail);
        road.videos.AddConnection(
            {{test::Send(Response("HTTP/1.1 200 OK", {"Content-Length: 2"}, "ok"))}});
        road.session.SpeedButton1Click();
        EXPECT_EQ(ReadFile(dir / "clip.flv"), "ok");
        ASSERT_EQ(road.videos.Requests().size(), 1u);
        const std::string request = road.videos.Requests()[0];
        EXPECT_EQ(request.substr(0, request.find("\r\n")), c.requestLine);
        EXPECT_EQ(request.find("\nX-Injected"), std::string::npos);
        EXPECT_EQ(request.find("\nGET"), std::string::npos);
        EXPECT_EQ(road.window.log, Concat(kStart, BodyLog(2, {2})));
    }
}

TEST(ServerFault, CookieForAnotherDomainIsNeitherStoredNorSent) {
    ScratchDir dir;
    Road road(dir / "clip.flv");
    road.Redirect({"Set-Cookie: stolen=1; domain=127.0.0.2; path=/", "Set-Cookie: own=1; path=/"});
    road.videos.AddConnection(
        {{test::Send(Response("HTTP/1.1 200 OK", {"Content-Length: 2"}, "ok"))}});
    road.session.SpeedButton1Click();
    ASSERT_EQ(road.videos.Requests().size(), 1u);
    EXPECT_EQ(road.videos.Requests()[0].find("Cookie"), std::string::npos);

    // The next lookup carries the site's own cookie and nothing else.
    road.site.AddConnection({{test::Send(Response("HTTP/1.1 200 OK", {"Content-Length: 0"}))}});
    road.session.SpeedButton1Click();
    ASSERT_EQ(road.site.Requests().size(), 2u);
    const std::string second = road.site.Requests()[1];
    EXPECT_NE(second.find("\r\nCookie: own=1\r\n"), std::string::npos) << second;
    EXPECT_EQ(second.find("stolen"), std::string::npos);
}

// What the user types never reaches the wire unchecked.
TEST(AddressInput, HostileAddressesAnswerAsDesigned) {
    struct Case {
        const char* what;
        std::string address;
        std::optional<std::string> requestLine; // none: the syntax message and no request
    };
    const Case cases[] = {
        {"1 MiB", "http://www.youtube.com/watch?v=" + std::string(1 << 20, 'Q'), std::nullopt},
        {"control characters", "http://www.youtube.com/watch?v=\r\nHost: evil\x01", std::nullopt},
        {"invalid UTF-8", "http://www.youtube.com/watch?v=\xff\xfe\xc3(abcdefg",
         "HEAD /get_video?video_id=%FF%FE%C3(abcdefg HTTP/1.1"},
        {"18 bytes with control bytes", "abcdefg\r\nX-Evil: 1",
         "HEAD /get_video?video_id=%0D%0AX-Evil:%201 HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Road road(dir / "clip.flv");
        road.window.address = c.address;
        road.site.AddConnection({{test::Send(Response("HTTP/1.1 200 OK", {"Content-Length: 0"}))}});
        road.session.SpeedButton1Click();
        EXPECT_FALSE(fs::exists(dir / "clip.flv"));
        if (!c.requestLine) {
            EXPECT_EQ(CheckAddress(c.address).verdict, AddressVerdict::BadSyntax);
            EXPECT_EQ(road.window.log,
                      (Log{"disable", "message " + SyntaxMessage("127.0.0.1", road.site.Port()),
                           "collapse", "enable"}));
            EXPECT_EQ(road.site.ConnectionCount(), 0u);
            continue;
        }
        const std::string id = c.address.substr(c.address.size() - kIdLength);
        EXPECT_EQ(road.session.VideoId, id);
        // The site's 200 is no redirect to a video.
        EXPECT_EQ(road.window.log,
                  (Log{"disable", "dialog " + id + ".flv", "collapse", "enable",
                       "message " + NoVideoText("127.0.0.1", "HTTP/1.1 200 OK", kPageHint)}));
        ASSERT_EQ(road.site.Requests().size(), 1u);
        const std::string request = road.site.Requests()[0];
        EXPECT_EQ(request.substr(0, request.find("\r\n")), *c.requestLine);
        EXPECT_EQ(request.find("\nX-Evil"), std::string::npos);
    }
}

// Filesystem checks as an ordinary user: root may write any file. Only this
// thread's file-system identity changes, so the test servers are not affected.
class AsUser {
public:
    explicit AsUser(uid_t uid) : before_(::setfsuid(uid)) {}
    ~AsUser() { ::setfsuid(before_); }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;

private:
    uid_t before_;
};

constexpr uid_t kNobody = 65534;

// What a box says when the answer, the file or the server is one that the
// user cannot fix, and that a server's words reach it only cut to size and
// without control bytes. "{path}" and "{dir}" stand for the file and its
// folder; each row's file starts with kPrevious in it unless it says otherwise.
TEST(ServerFault, AnswersFilesAndServersThatMisleadAreToldPlainly) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the unwritable file needs root to set up another user's file";
    const std::string site = "127.0.0.1", video = "127.0.0.2";
    // 16,000 characters, every eighth a control byte, then what the box may quote of them.
    std::string reason, reasonShown;
    for (int i = 0; i < 16000; ++i) {
        const char c = i % 8 == 7 ? '\x07' : static_cast<char>('a' + i % 26);
        reason += c;
        if (c != '\x07' && reasonShown.size() < 186)
            reasonShown += c;
    }
    const std::string longStatus = "HTTP/1.1 404 " + reason;
    std::uint16_t deadPort = 0;
    {
        ScriptServer gone(video);
        deadPort = gone.Port(); // nothing listens there once it is gone
    }
    const std::string deadUrl = "http://" + video + ":" + std::to_string(deadPort) + "/v.flv";
    enum class Setup { File, Fifo, LinkToOthersFile };
    struct Row {
        const char* what;
        std::vector<Exchange> videos; // the video host's one connection; empty: none
        std::string box;              // empty: no box, the video came
        std::string file;             // what the file holds afterwards
        Setup setup = Setup::File;
        std::vector<Exchange> lookup = {}; // the site's answer; empty: a 303 to the video host
        std::string location = {};         // of that 303, when not the video host
    };
    const Row rows[] = {
        {"gzip, chunked",
         {{test::Send(Head200({"Transfer-Encoding: gzip, chunked"}) + "5\r\nhello\r\n0\r\n\r\n")}},
         UnknownCodingText(video, "gzip, chunked"),
         kPrevious},
        {"two blanks in the status line",
         {{test::Send("HTTP/1.1  200 OK\r\nContent-Length: 5\r\n\r\nhello")}},
         "",
         "hello"},
        {"an answer that is not HTTP",
         {{test::Send("\x1b[2JSSH-2.0-OpenSSH_9.2p1\x07\x7f\x01\r\nProtocol mismatch.\r\n"),
           test::Pause(50), test::Close()}},
         NotHttpAnswerText(video, "[2JSSH-2.0-OpenSSH_9.2p1"),
         kPrevious},
        {"a reason phrase of 16,000 characters",
         {},
         NoVideoText(site, "HTTP/1.1 404 " + reasonShown + "…", kNotFoundHint),
         kPrevious,
         Setup::File,
         {{test::Send(Response(longStatus, {"Content-Length: 0"}))}}},
        {"a name not found",
         {},
         UnreachableText("nohost.invalid", kUnknownHost),
         kPrevious,
         Setup::File,
         {},
         "http://nohost.invalid/v.flv"},
        {"a refused connection",
         {},
         UnreachableText(video, kRefused),
         kPrevious,
         Setup::File,
         {},
         deadUrl},
        {"a named pipe as the file", {}, CannotCreateText("{path}", kFifo), "", Setup::Fifo},
        {"a link to a file the user may not write",
         {},
         CannotCreateText("{path}", LinkNotWritable("{dir}/other.flv")),
         kPrevious,
         Setup::LinkToOthersFile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDir scratch;
        const std::string dir = fs::canonical(scratch.path()).string();
        const std::string path = dir + "/clip.flv";
        switch (row.setup) {
        case Setup::File:
            WriteFile(path, kPrevious);
            break;
        case Setup::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << std::strerror(errno);
            break;
        case Setup::LinkToOthersFile:
            // root's file, readable by all, in a folder where the user may write.
            fs::permissions(dir, fs::perms::all);
            WriteFile(dir + "/other.flv", kPrevious,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read);
            fs::create_symlink("other.flv", path);
            break;
        }
        Road road(path);
        if (!row.lookup.empty())
            road.site.AddConnection(row.lookup);
        else
            road.Redirect({}, row.location);
        if (!row.videos.empty())
            road.videos.AddConnection(row.videos);
        {
            std::optional<AsUser> user;
            if (row.setup == Setup::LinkToOthersFile)
                user.emplace(kNobody);
            road.session.SpeedButton1Click();
        }

        std::string box = row.box;
        for (const auto& [name, value] : {std::pair{"{path}", path}, {"{dir}", dir}})
            if (const std::size_t at = box.find(name); at != std::string::npos)
                box.replace(at, std::string(name).size(), value);
        Log expected = kStart;
        if (row.box.empty())
            expected = Concat(expected, BodyLog(5, {5}));
        else if (!row.lookup.empty())
            expected = Concat(expected, {"collapse", "enable", "message " + box});
        else
            expected = Concat(expected, Concat(kNoBody, {"message " + box}));
        EXPECT_EQ(road.window.log, expected);
        // No box quotes a negative code, and none holds a control byte but its line ends.
        for (const std::string& entry : road.window.log) {
            EXPECT_EQ(entry.find("-1"), std::string::npos) << entry;
            for (const char c : entry)
                EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\r' || c == '\n')
                    << "control byte " << int(c) << " in: " << entry;
        }
        if (row.setup == Setup::Fifo)
            EXPECT_TRUE(fs::is_fifo(path));
        else
            EXPECT_EQ(ReadFile(path), row.file);
        if (row.videos.empty()) {
            EXPECT_EQ(road.videos.ConnectionCount(), 0u);
        }
        EXPECT_EQ(road.session.DownloadStream, nullptr);
    }
}

} // namespace
} // namespace vorlane::download
