// SPDX-License-Identifier: GPL-3.0-or-later
// Bodies whose length does not fit 32 bits.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "download/http/id_http.h"
#include "download/http/tests/discard_stream.h"
#include "download/http/tests/exchanges.h"
#include "download/http/tests/memory_stream.h"
#include "download/http/tests/script_server.h"

using namespace vorlane::http;
using namespace vorlane::test;

namespace {

constexpr std::int64_t kAnnounced = 3'000'000'000;

std::string LargeHead() {
    return Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(kAnnounced)});
}

// What the work events said, in numbers.
struct Progress {
    std::int64_t max = -1, last = 0;
    int begins = 0, ends = 0;

    void Attach(TIdHTTP& http) {
        http.OnWorkBegin = [this](TIdHTTP&, TWorkMode, std::int64_t m) {
            ++begins;
            max = m;
        };
        http.OnWork = [this](TIdHTTP&, TWorkMode, std::int64_t count) { last = count; };
        http.OnWorkEnd = [this](TIdHTTP&, TWorkMode) { ++ends; };
    }
};

TEST(HttpLargeBody, ShortBodyOfAnAnnouncedThreeGigabytesFails) {
    constexpr std::int64_t kSent = 1 << 20;
    ScriptServer server;
    server.AddConnection({{Send(LargeHead()), Pause(30), Fill(kSent), Close()}});
    TIdHTTP http;
    Progress progress;
    progress.Attach(http);
    DiscardStream out;
    std::int64_t written = -1;
    try {
        http.Get(server.Url("/v"), out);
        ADD_FAILURE() << "a body short of its length ended as complete";
    } catch (const EIdClosedBeforeEnd& e) {
        written = e.Written;
        EXPECT_EQ(e.Expected, kAnnounced);
    }
    // The whole blocks that came: all of it, unless the head brought a
    // first piece with it and the last block was left unfinished.
    EXPECT_LE(written, kSent);
    EXPECT_GT(written, kSent - 32768);
    EXPECT_EQ(out.Size(), written);
    EXPECT_EQ(progress.max, kAnnounced);
    EXPECT_EQ(progress.last, written);
    EXPECT_EQ(progress.ends, 1);
    EXPECT_EQ(http.Response.BodyEnd, TBodyEnd::beFailed);
    EXPECT_EQ(http.Response.BodyCount, written);
}

// The whole of it, over loopback: the body ends at its length, with the
// connection kept for the next request.
TEST(HttpLargeBody, WholeBodyOfThreeGigabytesEndsAtItsLength) {
    const std::string last = "the last bytes";
    ScriptServer server;
    server.AddConnection(
        {{Send(LargeHead()), Fill(kAnnounced - static_cast<std::int64_t>(last.size())), Send(last)},
         {Send(Ok("next"))}});
    TIdHTTP http;
    Progress progress;
    progress.Attach(http);
    DiscardStream out;
    ASSERT_NO_THROW(http.Get(server.Url("/v"), out));
    EXPECT_EQ(out.Size(), kAnnounced);
    const std::string tail = out.Tail();
    EXPECT_EQ(tail.substr(tail.size() - last.size()), last);
    EXPECT_EQ(tail[tail.size() - last.size() - 1],
              FillByte(kAnnounced - static_cast<std::int64_t>(last.size()) - 1));
    EXPECT_EQ(progress.begins, 1);
    EXPECT_EQ(progress.max, kAnnounced);
    EXPECT_EQ(progress.last, kAnnounced);
    EXPECT_EQ(progress.ends, 1);
    EXPECT_EQ(http.Response.BodyCount, kAnnounced);

    MemoryStream next;
    http.Get(server.Url("/n"), next);
    EXPECT_EQ(next.Data(), "next");
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

} // namespace
