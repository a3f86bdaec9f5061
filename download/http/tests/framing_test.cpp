// SPDX-License-Identifier: GPL-3.0-or-later
// Body framings through the real client, as servers send them: raw response
// bytes in, and either the exact body written or the named failure out. Each
// row runs twice: with the server closing after its bytes, and with the
// server keeping the connection open, where a framed body must end on its own
// and leave the connection in step for the next request. The connection is
// in memory, and every row runs again with each of its calls failing in turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "download/http/id_http.h"
#include "download/http/tests/body_stream.h"
#include "download/http/tests/failures.h"
#include "download/http/tests/memory_connection.h"
#include "download/http/tests/memory_stream.h"
#include "tests/support/body.h"

using namespace vorlane::http;
using namespace vorlane::test;

namespace {

// How the connection ends when the server does not close it.
enum class Keep {
    Reused,     // the body ends on its own; the next request goes on the same connection
    Fresh,      // the body ends on its own; the next request goes on a new connection
    UntilClose, // the body lasts until the server closes
};

struct Row {
    const char* name;
    std::string raw;
    const char* failure; // nullptr: success, with `body` written exactly
    std::string body;    // on a failure, the file holds a prefix of it
    Keep keep = Keep::Reused;
};

const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";
const char* const kShort = "EIdClosedBeforeEnd";
const char* const kMalformed = "EIdMalformedResponse";
const char* const kCoding = "EIdUnsupportedTransferCoding";

std::vector<Row> Rows() {
    const std::string big = Body(0x1a2b);
    return {
        // Content-Length.
        {"length", kOk + "Content-Length: 5\r\n\r\nhello", nullptr, "hello"},
        {"length between tabs", kOk + "Content-Length:\t5\t\r\n\r\nhello", nullptr, "hello"},
        {"the same length twice", kOk + "Content-Length: 5\r\nContent-Length: 5, 5\r\n\r\nhello",
         nullptr, "hello"},
        {"length 0", kOk + "Content-Length: 0\r\n\r\n", nullptr, ""},
        {"lengths that differ", kOk + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
         kMalformed, ""},
        {"length, body cut short", kOk + "Content-Length: 10\r\n\r\nhello", kShort, "hello"},
        {"length, no byte of the body", kOk + "Content-Length: 123\r\n\r\n", kShort, ""},
        {"length, then Connection: close",
         kOk + "Content-Length: 5\r\nConnection: close\r\n\r\nhello", nullptr, "hello",
         Keep::Fresh},
        {"length, then a Connection list with close",
         kOk + "Content-Length: 5\r\nConnection: keep-alive, close\r\n\r\nhello", nullptr, "hello",
         Keep::Fresh},
        // No framing: until the close.
        {"no length", kOk + "\r\nall of it", nullptr, "all of it", Keep::UntilClose},
        // A length that cannot be read: nothing of the body is kept.
        {"length that is not a number", kOk + "Content-Length: ten\r\n\r\nabc", kMalformed, ""},
        {"length -1", kOk + "Content-Length: -1\r\n\r\nabc", kMalformed, ""},
        {"length 2^63", kOk + "Content-Length: 9223372036854775808\r\n\r\nabc", kMalformed, ""},
        {"length with a NUL", kOk + std::string("Content-Length: 3\0\r\n\r\nabc", 25), kMalformed,
         ""},
        {"lengths 1, 2", kOk + "Content-Length: 1, 2\r\n\r\nabc", kMalformed, ""},
        {"HTTP/1.0 without a length", "HTTP/1.0 200 OK\r\n\r\nold", nullptr, "old",
         Keep::UntilClose},
        // Chunked.
        {"chunks in lower and upper-case hex",
         kChunked + "a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n", nullptr,
         "0123456789abcdefghijk"},
        {"chunk extensions",
         kChunked + "5;ilovew3;somuchlove=aretheseparametersfor\r\nhello\r\n6;blahblah;blah\r\n "
                    "world\r\n0\r\n\r\n",
         nullptr, "hello world"},
        {"quoted extension values",
         kChunked + "5;a=\"x; y\";b=\"q\\\"r\"\r\nhello\r\n0;end=\"\"\r\n\r\n", nullptr, "hello"},
        {"a chunk of 1a2b bytes with an extension",
         kChunked + "1a2b;name=value\r\n" + big + "\r\n0\r\n\r\n", nullptr, big},
        {"blanks after the size", kChunked + "5 \t\r\nhello\r\n0 \r\n\r\n", nullptr, "hello"},
        {"leading zeros", kChunked + "0005\r\nhello\r\n000\r\n\r\n", nullptr, "hello"},
        {"trailer fields",
         kChunked + "5\r\nhello\r\n0\r\nExpires: Wed, 21 Oct 2015 07:28:00 GMT\r\nX-Sum: 1\r\n\r\n",
         nullptr, "hello"},
        {"chunked with lone LFs", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n5\nhello\n0\n\n",
         nullptr, "hello"},
        {"size line without a size", kChunked + "\r\nhello\r\n0\r\n\r\n", kMalformed, ""},
        {"size that is not hexadecimal", kChunked + "zz\r\nhello\r\n0\r\n\r\n", kMalformed, ""},
        {"text after the size without ';'", kChunked + "2 erfrferferf\r\naa\r\n0 rrrr\r\n\r\n",
         kMalformed, ""},
        {"';' without an extension", kChunked + "2;\r\naa\r\n0\r\n\r\n", kMalformed, ""},
        {"quote left open", kChunked + "5;a=\"abc;b=c\r\nhello\r\n0\r\n\r\n", kMalformed, ""},
        {"size beyond 63 bits", kChunked + "10000000000000000\r\nhello", kMalformed, ""},
        {"data longer than its size", kChunked + "3\r\nhello\r\n0\r\n\r\n", kMalformed, "hello"},
        {"bare CR in a size line", kChunked + "5\rx\r\nhello\r\n0\r\n\r\n", kMalformed, ""},
        {"closed in a size line", kChunked + "5\r\nhello\r\n3", kShort, "hello"},
        {"closed in chunk data", kChunked + "5\r\nhel", kShort, "hello"},
        {"closed before the line end after data", kChunked + "5\r\nhello", kShort, "hello"},
        {"closed before the last chunk", kChunked + "5\r\nhello\r\n", kShort, "hello"},
        {"closed after the last chunk", kChunked + "5\r\nhello\r\n0\r\n", kShort, "hello"},
        {"closed in the trailer", kChunked + "5\r\nhello\r\n0\r\nX: 1\r\n", kShort, "hello"},
        // Transfer-Encoding: chunked alone, which wins over Content-Length.
        {"CHUNKED in capitals", kOk + "Transfer-Encoding: CHUNKED\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         nullptr, "hello"},
        {"chunked last of two fields",
         kOk +
             "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         kCoding, ""},
        {"gzip, chunked", kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         kCoding, ""},
        {"chunked, deflate", kOk + "Transfer-Encoding: chunked, deflate\r\n\r\nWorld", kCoding, ""},
        {"chunked, then identity",
         kOk + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\nWorld", kCoding,
         ""},
        {"chunkedchunked", kOk + "Transfer-Encoding: chunkedchunked\r\n\r\n2\r\nOK\r\n0\r\n\r\n",
         kCoding, ""},
        {"both headers: chunked wins",
         kOk + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         nullptr, "hello", Keep::Fresh},
        {"both headers, identity",
         kOk + "Transfer-Encoding: identity\r\nContent-Length: 3\r\n\r\nabcdef", kCoding, ""},
        // Interim responses.
        {"100 Continue first",
         "HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 5\r\n\r\nhello", nullptr,
         "hello"},
        {"103 Early Hints with headers",
         "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\nContent-Length: 9\r\n\r\n" +
             kOk + "Content-Length: 5\r\n\r\nhello",
         nullptr, "hello"},
        {"several interim responses",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early "
         "Hints\r\n\r\n" +
             kChunked + "5\r\nhello\r\n0\r\n\r\n",
         nullptr, "hello"},
        {"101 Switching Protocols",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: upgrade\r\n\r\nproto",
         "EIdHTTPProtocolException 101", ""},
        {"closed after an interim response", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n",
         "EIdSocketError", ""},
        {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", nullptr, ""},
        // Status lines.
        {"blanks doubled in the status line", "HTTP/1.1  200  OK\r\nContent-Length: 5\r\n\r\nhello",
         nullptr, "hello"},
        {"an answer that is not HTTP", "SSH-2.0-OpenSSH_9.2p1\r\nProtocol mismatch.\r\n",
         "EIdNotHttpResponse", ""},
        // Line ends.
        {"bare CR in the status line", "HTTP/1.1 200 OK\rContent-Length: 0\r\n\r\n", kMalformed,
         ""},
        {"bare CR between headers", kOk + "Foo: 1\rContent-Length: 4\r\n\r\nEvil", kMalformed, ""},
        {"CR CR after the status line", "HTTP/1.1 200 OK\r\rContent-Length: 4\r\n\r\nEvil",
         kMalformed, ""},
        {"lone LF line ends", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello", nullptr, "hello"},
        {"mixed line ends", "HTTP/1.1 200 OK\nA: 1\r\nContent-Length: 5\n\r\nhello", nullptr,
         "hello"},
        {"empty line before the status line", "\r\n" + kOk + "Content-Length: 5\r\n\r\nhello",
         nullptr, "hello"},
        {"folded header line", kOk + "X-Long: a\r\n b\r\nContent-Length: 5\r\n\r\nhello", nullptr,
         "hello"},
    };
}

const std::string kNext = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";

// How a row ended, and the request after it when there is one.
struct Outcome {
    std::string failure;
    std::string data;
    int ends = 0;
    TBodyEnd how = TBodyEnd::beNone;
    std::int64_t count = -1;
    std::string nextFailure, nextData;
    std::size_t connections = 0;
    std::size_t firstCalls = 0, calls = 0; // calls made by the first request, and by both
    std::size_t delivered = 0;             // bytes the first request took
};

// pieceSize: at most that many bytes for each receive; 0: as the script sends them.
Outcome RunRow(const Row& row, bool keepOpen, StreamKind kind, std::size_t failAt,
               std::size_t pieceSize = 0) {
    auto owned = std::make_unique<MemoryConnection>();
    MemoryConnection& conn = *owned;
    MemoryHost& server = conn.Host("127.0.0.1");
    const bool next = keepOpen && !row.failure && row.keep != Keep::UntilClose;
    if (!keepOpen)
        server.AddConnection({{Send(row.raw), Close()}});
    else if (row.failure || row.keep == Keep::UntilClose)
        server.AddConnection({{Send(row.raw), Pause(100), Close()}});
    else if (row.keep == Keep::Reused)
        server.AddConnection({{Send(row.raw)}, {Send(kNext)}});
    else {
        server.AddConnection({{Send(row.raw)}});
        server.AddConnection({{Send(kNext)}});
    }
    conn.FailAt(failAt);
    conn.PieceSize(pieceSize);

    TIdHTTP http(std::move(owned));
    Outcome o;
    http.OnWorkEnd = [&](TIdHTTP& sender, TWorkMode) {
        ++o.ends;
        o.how = sender.Response.BodyEnd;
        o.count = sender.Response.BodyCount;
    };
    BodyStream out(kind);
    o.failure = FailureOf([&] { http.Get(server.Url("/v"), out); });
    o.data = out.Data();
    o.firstCalls = conn.Calls();
    o.delivered = conn.Delivered();
    http.OnWorkEnd = nullptr; // the report is the first request's
    if (next) {
        MemoryStream second;
        o.nextFailure = FailureOf([&] { http.Get(server.Url("/next"), second); });
        o.nextData = second.Data();
    }
    o.calls = conn.Calls();
    o.connections = server.ConnectionCount();
    return o;
}

// Each row on each receive path.
class HttpFramings : public ::testing::TestWithParam<StreamKind> {};
INSTANTIATE_TEST_SUITE_P(Paths, HttpFramings, kEveryStreamKind, KindName);

TEST_P(HttpFramings, EveryRowClosedAndKeptOpen) {
    for (const Row& row : Rows()) {
        for (bool keepOpen : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (keepOpen ? ", kept open" : ", closed"));
            const bool next = keepOpen && !row.failure && row.keep != Keep::UntilClose;
            const Outcome o = RunRow(row, keepOpen, GetParam(), 0);

            EXPECT_EQ(o.failure, row.failure ? row.failure : "");
            if (row.failure) {
                EXPECT_TRUE(row.body.starts_with(o.data)) << o.data;
            } else {
                EXPECT_EQ(o.data, row.body);
                EXPECT_EQ(o.ends, row.body.empty() ? o.ends : 1);
            }
            EXPECT_LE(o.ends, 1);
            if (o.ends == 1) {
                EXPECT_EQ(o.how, row.failure ? TBodyEnd::beFailed : TBodyEnd::beComplete);
                EXPECT_EQ(o.count, static_cast<std::int64_t>(o.data.size()));
            }
            if (next) {
                EXPECT_EQ(o.nextFailure, "");
                EXPECT_EQ(o.nextData, "next");
                EXPECT_EQ(o.connections, row.keep == Keep::Reused ? 1u : 2u);
            }
        }
    }
}

// The size of a row's head when the rest of it is the body as it stands:
// what came of the body is then known from the bytes taken. 0 for the others.
std::size_t PlainHead(const Row& row) {
    const std::size_t end = row.raw.find("\r\n\r\n");
    if (end == std::string::npos || row.raw.find("chunked") != std::string::npos ||
        row.raw.find("HTTP/1.1 1") == 0 || row.raw.size() != end + 4 + row.body.size() ||
        !row.raw.ends_with(row.body))
        return 0;
    return end + 4;
}

// A connection that breaks at any one call, with the answers coming a few
// bytes at a time: the request it breaks fails as a socket error, its file
// holds what came before the break, and the work report says so; a request
// it does not reach ends as it does unbroken.
TEST_P(HttpFramings, EveryRowBrokenAtEachCall) {
    constexpr std::size_t kPiece = 7;
    for (const Row& row : Rows()) {
        for (bool keepOpen : {false, true}) {
            const Outcome clean = RunRow(row, keepOpen, GetParam(), 0, kPiece);
            const std::size_t head = PlainHead(row);
            for (std::size_t n = 1;; ++n) {
                SCOPED_TRACE(std::string(row.name) + (keepOpen ? ", kept open" : ", closed") +
                             ", call " + std::to_string(n) + " failing");
                ASSERT_LT(n, 2000u) << "an exchange that never ends";
                const Outcome o = RunRow(row, keepOpen, GetParam(), n, kPiece);
                if (o.calls < n) {
                    // Past the last call: the exchange as it goes unbroken.
                    EXPECT_EQ(o.failure, clean.failure);
                    EXPECT_EQ(o.data, clean.data);
                    EXPECT_EQ(o.nextFailure, clean.nextFailure);
                    EXPECT_EQ(o.nextData, clean.nextData);
                    EXPECT_EQ(n, clean.calls + 1);
                    break;
                }
                if (o.firstCalls >= n) {
                    EXPECT_EQ(o.failure, "EIdSocketError");
                    EXPECT_TRUE(row.body.starts_with(o.data)) << o.data;
                    if (head > 0) { // every byte of the body that came is kept
                        EXPECT_EQ(o.data.size(), std::max(o.delivered, head) - head);
                    }
                    EXPECT_LE(o.ends, 1);
                    if (o.ends == 1) {
                        EXPECT_EQ(o.how, TBodyEnd::beFailed);
                        EXPECT_EQ(o.count, static_cast<std::int64_t>(o.data.size()));
                    }
                } else {
                    EXPECT_EQ(o.failure, clean.failure);
                    EXPECT_EQ(o.data, clean.data);
                    EXPECT_EQ(o.nextFailure, "EIdSocketError");
                    EXPECT_TRUE(std::string("next").starts_with(o.nextData)) << o.nextData;
                }
            }
        }
    }
}

} // namespace
