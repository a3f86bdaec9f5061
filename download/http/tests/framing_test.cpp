// Body framings through the real client, as servers send them: raw response
// bytes in, and either the exact body written or the named failure out. Each
// row runs twice: with the server closing after its bytes, and with the
// server keeping the connection open, where a framed body must end on its own
// and leave the connection in step for the next request.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "download/http/id_http.h"
#include "download/http/tests/body_stream.h"
#include "download/http/tests/failures.h"
#include "download/http/tests/memory_stream.h"
#include "download/http/tests/script_server.h"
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
        {"length that is not a number", kOk + "Content-Length: ten\r\n\r\nabc", nullptr, "abc",
         Keep::UntilClose},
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

// Each row on each receive path.
class HttpFramings : public ::testing::TestWithParam<StreamKind> {};
INSTANTIATE_TEST_SUITE_P(Paths, HttpFramings, kEveryStreamKind, KindName);

TEST_P(HttpFramings, EveryRowClosedAndKeptOpen) {
    for (const Row& row : Rows()) {
        for (bool keepOpen : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (keepOpen ? ", kept open" : ", closed"));
            ScriptServer server;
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

            TIdHTTP http;
            http.ReadTimeout = 3000; // a framed body that waits for the close fails here
            int ends = 0;
            TBodyEnd how = TBodyEnd::beNone;
            std::int64_t count = -1;
            http.OnWorkEnd = [&](TIdHTTP& sender, TWorkMode) {
                ++ends;
                how = sender.Response.BodyEnd;
                count = sender.Response.BodyCount;
            };
            BodyStream out(GetParam());
            const std::string failure = FailureOf([&] { http.Get(server.Url("/v"), out); });

            EXPECT_EQ(failure, row.failure ? row.failure : "");
            if (row.failure) {
                EXPECT_EQ(row.body.substr(0, out.Data().size()), out.Data());
            } else {
                EXPECT_EQ(out.Data(), row.body);
                EXPECT_EQ(ends, row.body.empty() ? ends : 1);
            }
            EXPECT_LE(ends, 1);
            if (ends == 1) {
                EXPECT_EQ(how, row.failure ? TBodyEnd::beFailed : TBodyEnd::beComplete);
                EXPECT_EQ(count, static_cast<std::int64_t>(out.Data().size()));
            }
            if (next) {
                MemoryStream second;
                EXPECT_EQ(FailureOf([&] { http.Get(server.Url("/next"), second); }), "");
                EXPECT_EQ(second.Data(), "next");
                EXPECT_EQ(server.ConnectionCount(), row.keep == Keep::Reused ? 1u : 2u);
            }
        }
    }
}

} // namespace
