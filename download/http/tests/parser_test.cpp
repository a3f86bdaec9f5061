// SPDX-License-Identifier: GPL-3.0-or-later
// The byte-level pieces of the client, without sockets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/http/address.h"
#include "download/http/chunked.h"
#include "download/http/errors.h"
#include "download/http/request.h"
#include "download/http/response_head.h"

using namespace vorlane::http;

namespace {

// ---------------------------------------------------------------- addresses

struct SplitCase {
    const char* url;
    const char* host;
    int port;
    const char* target;
    const char* hostHeader;
};

// Each case shows one normalization: scheme and host lowercased, backslashes read as slashes, user
// info dropped, the fragment cut even when a "?" follows it, blanks escaped in the target, an
// empty port taken as the default, and a bracketed IPv6 host kept with its brackets.
TEST(SplitAddress, Pieces) {
    const SplitCase cases[] = {
        {"http://www.example.org/get_video?video_id=QjA5faZF1A8", "www.example.org", 80,
         "/get_video?video_id=QjA5faZF1A8", "www.example.org"},
        {"HTTP://h:8080/a/b.flv", "h", 8080, "/a/b.flv", "h:8080"},
        {"http://h", "h", 80, "/", "h"},
        {"http://h:80/x", "h", 80, "/x", "h"},
        {"http://h?q=1", "h", 80, "/?q=1", "h"},
        {"http://h/p#frag?not=query", "h", 80, "/p", "h"},
        {"http://h/p?a=1#frag", "h", 80, "/p?a=1", "h"},
        {"http:\\\\h\\dir\\doc.flv", "h", 80, "/dir/doc.flv", "h"},
        {"http://user:pw@h:81/", "h", 81, "/", "h:81"},
        {"http://h/with blank?v=a b", "h", 80, "/with%20blank?v=a%20b", "h"},
        {"http://WWW.Example.ORG:8080/Doc", "www.example.org", 8080, "/Doc",
         "www.example.org:8080"},
        {"http://h/p?", "h", 80, "/p?", "h"},
        {"http://h:/p", "h", 80, "/p", "h"},
        {"https://cdn.example.org/v.flv", "cdn.example.org", 443, "/v.flv", "cdn.example.org"},
        {"HTTPS://h:443/x", "h", 443, "/x", "h"},
        {"https://h:80/x", "h", 80, "/x", "h:80"},
        {"https://[::1]:8443/", "[::1]", 8443, "/", "[::1]:8443"},
    };
    // All cases share one test, so the trace names the URL in any expectation that fails inside
    // the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Address a = SplitAddress(c.url);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.target, c.target);
        EXPECT_EQ(a.HostHeader(), c.hostHeader);
    }
}

// A missing or unknown scheme, including a relative or empty string, gives EIdUnknownProtocol; an
// empty host, a port above 65535 or with a non-digit, or a colon too many gives EIdInvalidAddress.
TEST(SplitAddress, Refusals) {
    EXPECT_THROW(SplitAddress("ftp://h/"), EIdUnknownProtocol);
    EXPECT_THROW(SplitAddress("/relative/only"), EIdUnknownProtocol);
    EXPECT_THROW(SplitAddress(""), EIdUnknownProtocol);
    EXPECT_THROW(SplitAddress("http:///path"), EIdInvalidAddress);
    EXPECT_THROW(SplitAddress("http://h:99999/"), EIdInvalidAddress);
    EXPECT_THROW(SplitAddress("http://h:8x/"), EIdInvalidAddress);
    // A bare colon in the host would make the "Host" header name another port.
    EXPECT_THROW(SplitAddress("http://1::1:/"), EIdInvalidAddress);
    EXPECT_THROW(SplitAddress("http://a:b:80/"), EIdInvalidAddress);
    // Inside brackets colons are allowed, and the brackets stay in the host.
    EXPECT_EQ(SplitAddress("http://[::1]:81/").host, "[::1]");
}

// RFC 3986, section 5.4: the examples' dot segments, through SplitAddress.
TEST(SplitAddress, DotSegmentsRemoved) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://a/b/c/./../../g", "/g"},      {"http://a/b/c/../../../g", "/g"},
        {"http://a/b/c/g/..", "/b/c/"},        {"http://a/b/c/g/.", "/b/c/g/"},
        {"http://a/b/c/./g?y/../x", "/b/c/g"}, {"http://cdn.test/x/../../v", "/v"},
        {"http://a/b/c/..g", "/b/c/..g"},      {"http://a/..", "/"},
        {"http://a/b/c/g;x=1/../y", "/b/c/y"},
    };
    for (const auto& [url, path] : cases)
        EXPECT_EQ(SplitAddress(url).path, path) << url;
    // The query is not a path: its dots stay.
    EXPECT_EQ(SplitAddress("http://a/b/c/./g?y/../x").query, "y/../x");
}

// An international name goes out as its A-label; one without an ASCII form
// is refused, naming the host as written.
TEST(SplitAddress, InternationalHostNames) {
    // Both the host field and the Host header carry the converted name; the header also keeps
    // 8443, since it is not the https default.
    EXPECT_EQ(SplitAddress("http://b\xC3\xBC"
                           "cher.test/v")
                  .host,
              "xn--bcher-kva.test");
    EXPECT_EQ(SplitAddress("https://\xE4\xBE\x8B\xE3\x81\x88"
                           ".test:8443/")
                  .HostHeader(),
              "xn--r8jz45g.test:8443");
    EXPECT_EQ(SplitAddress("http://plain.test/").host, "plain.test");
    // A try block instead of EXPECT_THROW lets the test read the exception's Host, which keeps the
    // bytes as written; an exception of any other type escapes and fails the test.
    try {
        SplitAddress("http://bad\xFF\xFEname.test/");
        ADD_FAILURE() << "no failure";
    } catch (const EIdBadHostName& e) {
        EXPECT_EQ(e.Host, "bad\xFF\xFEname.test");
    }
}

TEST(ResolveAddress, AbsoluteAndRelative) {
    Address base = SplitAddress("http://site:8080/dir/doc?q=1");
    // Traced against the base: "next.flv" replaces the last segment "doc"; "?z=4" keeps the path
    // and replaces the query; "" and "#frag" give the base back with its query; "../up/v" climbs
    // out of "/dir/"; port 8080 stays written because it is not the default.
    const std::pair<const char*, const char*> cases[] = {
        {"http://other/v.flv?x=2", "http://other/v.flv?x=2"},
        {"HTTP://Other/V", "http://other/V"},
        {"/top?y=3", "http://site:8080/top?y=3"},
        {"next.flv", "http://site:8080/dir/next.flv"},
        {"?z=4", "http://site:8080/dir/doc?z=4"},
        {"", "http://site:8080/dir/doc?q=1"},
        {"#frag", "http://site:8080/dir/doc?q=1"},
        {"\\back", "http://site:8080/back"},
        {"../up/v", "http://site:8080/up/v"},
        {"a b?c d", "http://site:8080/dir/a%20b?c%20d"},
    };
    for (const auto& [dest, want] : cases)
        EXPECT_EQ(ResolveAddress(base, dest).Absolute(), want) << dest;
    // The default port 80 is not written in Absolute.
    EXPECT_EQ(ResolveAddress(SplitAddress("http://site/doc"), "/a").Absolute(), "http://site/a");
    // The secure scheme and its default port stay with a relative destination.
    EXPECT_EQ(ResolveAddress(SplitAddress("https://site/dir/doc"), "b?c").Absolute(),
              "https://site/dir/b?c");
    // A reference starting with "//" keeps the scheme but replaces host and port, so 8443 is lost
    // and the https default is not written.
    EXPECT_EQ(ResolveAddress(SplitAddress("https://site:8443/doc"), "//cdn/v").Absolute(),
              "https://cdn/v");
    // The cookie jar's path is the one written; the target is the one sent.
    const Address spaced = ResolveAddress(SplitAddress("http://site/a b/doc"), "c");
    EXPECT_EQ(spaced.path, "/a b/c");
    EXPECT_EQ(spaced.target, "/a%20b/c");
    EXPECT_THROW(ResolveAddress(base, "ftp://other/v"), EIdUnknownProtocol);
    // A reference starting with "//" whose host is empty is refused like an absolute address with
    // no host.
    EXPECT_THROW(ResolveAddress(base, "//:81/v"), EIdInvalidAddress);
}

// ------------------------------------------------------------------ request

TEST(BuildRequest, ExactBytes) {
    // With default settings the header lines come in a fixed order: Content-Type, Host, Accept,
    // User-Agent; an empty cookie string adds no Cookie line.
    TIdHTTPRequest settings;
    EXPECT_EQ(BuildRequest(THTTPMethod::hmHead,
                           SplitAddress("http://www.example.org/get_video?video_id=QjA5faZF1A8"),
                           settings, ""),
              "HEAD /get_video?video_id=QjA5faZF1A8 HTTP/1.1\r\n"
              "Content-Type: text/html\r\n"
              "Host: www.example.org\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
              "\r\n");
    // A non-empty cookie string adds a Cookie line after the others, the fragment is dropped, and
    // the non-default port appears in Host.
    EXPECT_EQ(
        BuildRequest(THTTPMethod::hmGet, SplitAddress("http://h:8080/a b#x"), settings, "a=1; b=2"),
        "GET /a%20b HTTP/1.1\r\n"
        "Content-Type: text/html\r\n"
        "Host: h:8080\r\n"
        "Accept: text/html, */*\r\n"
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
        "Cookie: a=1; b=2\r\n"
        "\r\n");
}

// Every byte that a target may not hold goes out escaped; an escape that is
// there already stays as it is.
TEST(BuildRequest, TargetsArePercentEncoded) {
    // Control bytes, DEL, bytes from 0x80 up and the listed punctuation are escaped in uppercase
    // hex; a valid "%XX" is kept, while a "%" without two hex digits after it becomes "%25", so
    // "%4" gives "%254"; the other punctuation in the last cases passes unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"http://h/a\r\nX-Injected: 1", "/a%0D%0AX-Injected:%201"},
        {"http://h/a\nb", "/a%0Ab"},
        {std::string("http://h/a\0b", 12), "/a%00b"},
        {"http://h/a\x7f", "/a%7F"},
        {"http://h/\tx?q=\x01", "/%09x?q=%01"},
        {"http://h/a b\xC3\xA9", "/a%20b%C3%A9"},
        {"http://h/\"<>^`{|}", "/%22%3C%3E%5E%60%7B%7C%7D"},
        {"http://h/a%20b%2Fc?x=%C3%A9", "/a%20b%2Fc?x=%C3%A9"},
        {"http://h/100%?p=%zz&q=%4", "/100%25?p=%25zz&q=%254"},
        {"http://h/v.flv?sig=a+b&t=1:2,3;4=@!$'()*~", "/v.flv?sig=a+b&t=1:2,3;4=@!$'()*~"},
        {"http://h/a b?c d", "/a%20b?c%20d"},
    };
    for (const auto& [url, target] : cases) {
        const std::string request =
            BuildRequest(THTTPMethod::hmGet, SplitAddress(url), TIdHTTPRequest{}, "");
        // Only the request line is compared, up to the first CR LF; the next check looks through
        // the whole request for an injected header line.
        EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET " + target + " HTTP/1.1") << url;
        EXPECT_EQ(request.find("\r\nX-Injected"), std::string::npos) << url;
    }
    // Both SplitAddress and BuildRequest run inside the checked expression, so the test passes
    // whichever of them throws.
    EXPECT_THROW(
        BuildRequest(THTTPMethod::hmGet, SplitAddress("http://h\r\nX: y/"), TIdHTTPRequest{}, ""),
        EIdInvalidAddress);
}

// ------------------------------------------------------------ response head

struct HeadCase {
    std::string head; // what the parser takes
    // ExpectHead requires the parser to use exactly the head's bytes, so these must be left for
    // the body reader.
    std::string rest; // what follows it: the body
    std::string statusLine;
    int code;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string input() const { return head + rest; }
};

const std::vector<HeadCase>& HeadCases() {
    // The cases show bare LF line ends, values trimmed of blanks and tabs at both ends, folded
    // lines joined by one blank, an empty value kept, a line with no colon ignored, a status line
    // kept as written, and a body that looks like a second head left alone.
    static const std::vector<HeadCase> cases = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n",
         "hello",
         "HTTP/1.0 200 OK",
         200,
         {{"Content-Length", "5"}}},
        {"HTTP/1.1 303 See Other\nLocation:   http://x/y  \n\n",
         "",
         "HTTP/1.1 303 See Other",
         303,
         {{"Location", "http://x/y"}}},
        {"HTTP/1.1 200 OK\r\nX-Long: one\r\n two\r\n\tthree\r\nB:\r\n\r\n",
         "x",
         "HTTP/1.1 200 OK",
         200,
         {{"X-Long", "one two three"}, {"B", ""}}},
        {"HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\n",
         "body",
         "HTTP/1.1 404 Not Found",
         404,
         {}},
        // Parts more than one blank apart (RFC 9112, section 4).
        {"HTTP/1.1  404   Not  Found\r\nnot a header line\r\n\r\n",
         "",
         "HTTP/1.1  404   Not  Found",
         404,
         {}},
        {"HTTP/1.1 301\r\n\r\n", "", "HTTP/1.1 301", 301, {}},
        {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK", 200, {}},
        // Every interim response but 101 is dropped with its headers.
        {"HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\nHTTP/1.1 102 P\n\n"
         "HTTP/1.1 200 OK\r\nB: 2\r\n\r\n",
         "body",
         "HTTP/1.1 200 OK",
         200,
         {{"B", "2"}}},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n",
         "proto",
         "HTTP/1.1 101 Switching Protocols",
         101,
         {{"Upgrade", "h2c"}}},
        // Stray line ends before a status line.
        {"\r\n\nHTTP/1.1 100 Continue\r\n\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\n",
         "",
         "HTTP/1.1 404 Not Found",
         404,
         {}},
        {"HTTP/1.1 200 OK\r\nTabs:\t a\tb \t\r\n\r\n",
         "",
         "HTTP/1.1 200 OK",
         200,
         {{"Tabs", "a\tb"}}},
    };
    return cases;
}

// On failure ASSERT_TRUE returns from this helper only, skipping the checks that read Head while
// the caller's loop goes on.
void ExpectHead(const HeadCase& c, const ResponseHeadParser& p, std::size_t used) {
    ASSERT_TRUE(p.Done());
    EXPECT_EQ(used, c.head.size());
    EXPECT_EQ(p.Head().statusLine, c.statusLine);
    EXPECT_EQ(p.Head().code, c.code);
    EXPECT_EQ(p.Head().headers.Items(), c.headers);
    EXPECT_FALSE(p.Head().truncated);
}

TEST(ResponseHeadParser, EverySplitPoint) {
    for (const auto& c : HeadCases()) {
        const std::string input = c.input();
        // Every cut from 0 to the full length: the first Feed may end anywhere, even inside a line
        // end, and the second gets the rest only if the head is not yet done; Feed returns the
        // bytes it used.
        for (std::size_t cut = 0; cut <= input.size(); ++cut) {
            SCOPED_TRACE(input.substr(0, 30) + " cut at " + std::to_string(cut));
            ResponseHeadParser p;
            std::size_t used = p.Feed(input.data(), cut);
            if (!p.Done())
                used += p.Feed(input.data() + used, input.size() - used);
            ExpectHead(c, p, used);
        }
        // One byte at a time.
        ResponseHeadParser p;
        std::size_t used = 0;
        // Feeding stops as soon as the head is done, so used counts the bytes up to the head's end
        // and none of the body.
        while (!p.Done() && used < input.size())
            used += p.Feed(input.data() + used, 1);
        ExpectHead(c, p, used);
    }
}

TEST(ResponseHeadParser, NamesAreCaseBlind) {
    ResponseHeadParser p;
    std::string in = "HTTP/1.1 200 OK\r\ncontent-LENGTH: 7\r\nSet-Cookie: a=1\r\n"
                     "set-cookie: b=2\r\n\r\n";
    p.Feed(in.data(), in.size());
    EXPECT_EQ(p.Head().headers.Find("Content-Length"), "7");
    // FindAll compares names without case and returns every value in the order received.
    EXPECT_EQ(p.Head().headers.FindAll("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_FALSE(p.Head().headers.Find("Location").has_value());
}

// The limit counts the line without its line end: the prefixes "X: " and "HTTP/1.1 200 " are 3 and
// 13 bytes, so each line is exactly length long; length passes and length+1 throws, for a status
// line and for a header line.
TEST(ResponseHeadParser, LineLimit) {
    for (bool header : {false, true}) {
        for (std::size_t length : {kMaxLineLength, kMaxLineLength + 1}) {
            std::string line = header ? "X: " + std::string(length - 3, 'a')
                                      : "HTTP/1.1 200 " + std::string(length - 13, 'a');
            std::string in = header ? "HTTP/1.1 200 OK\r\n" + line + "\r\n\r\n" : line + "\r\n\r\n";
            // Fed whole, or in 1000-byte pieces so that the long line crosses several Feed calls.
            for (std::size_t piece : {in.size(), std::size_t(1000)}) {
                SCOPED_TRACE(std::to_string(length) + (header ? " header" : " status") + " piece " +
                             std::to_string(piece));
                ResponseHeadParser p;
                auto feed = [&] {
                    for (std::size_t at = 0; at < in.size() && !p.Done(); at += piece)
                        p.Feed(in.data() + at, std::min(piece, in.size() - at));
                };
                if (length > kMaxLineLength)
                    EXPECT_THROW(feed(), EIdMaxLineLengthExceeded);
                else
                    EXPECT_NO_THROW(feed());
            }
        }
    }
}

TEST(ResponseHeadParser, WholeHeadIsCapped) {
    ResponseHeadParser p;
    std::string status = "HTTP/1.1 200 OK\r\n";
    p.Feed(status.data(), status.size());
    std::string line = "X: " + std::string(1000, 'a') + "\r\n";
    // About 2000 lines of 1005 bytes each, some 2 MB; the test only requires that the throw comes
    // before the loop ends.
    auto endless = [&] {
        for (int i = 0; i < 2000; ++i)
            p.Feed(line.data(), line.size());
    };
    EXPECT_THROW(endless(), EIdHeadTooLarge);

    // Endless "100 Continue" heads count as one response too.
    ResponseHeadParser q;
    // 100000 heads of 25 bytes each; the cap must span all interim heads, so it is not reset after
    // each one.
    std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
    auto continues = [&] {
        for (int i = 0; i < 100000; ++i)
            q.Feed(cont.data(), cont.size());
    };
    EXPECT_THROW(continues(), EIdHeadTooLarge);
}

TEST(ResponseHeadParser, BareCarriageReturnFails) {
    // A CR not followed by LF is refused anywhere in the head: in the status line, a header, a
    // continuation line or an interim response, and is never taken as a line end.
    const char* heads[] = {
        "HTTP/1.1 200 OK\rContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\rContent-Length: 4\r\n\r\nEvil",
        "HTTP/1.1 200 OK\r\nFoo: 1\rBar: 2\r\n\r\n",
        "HTTP/1.1 200 OK\r\nFoo: 1\r\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX: a\r\n b\rc\r\n\r\n",
        "HTTP/1.1 100 Continue\r\nX: \r1\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
    };
    for (const char* head : heads) {
        ResponseHeadParser p;
        EXPECT_THROW(p.Feed(head, std::char_traits<char>::length(head)), EIdMalformedResponse)
            << head;
    }
}

TEST(ResponseHeadParser, EndOfStream) {
    // Mid-headers: what was read is used, an unfinished line is not.
    ResponseHeadParser p;
    std::string in = "HTTP/1.1 302 Found\r\nLocation: /next\r\nX-Half: ab";
    p.Feed(in.data(), in.size());
    // After FeedEnd a head that lost its end counts as done but truncated; whole lines are kept
    // and the unfinished last line is dropped.
    p.FeedEnd();
    ASSERT_TRUE(p.Done());
    EXPECT_TRUE(p.Head().truncated);
    EXPECT_EQ(p.Head().code, 302);
    EXPECT_EQ(p.Head().headers.Find("Location"), "/next");
    EXPECT_FALSE(p.Head().headers.Find("X-Half").has_value());

    // With no bytes, an unfinished status line, or only an interim head, no final status line was
    // read, so the end of stream is a socket error.
    for (std::string early : {"", "HTTP/1.1 200", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n"}) {
        ResponseHeadParser q;
        q.Feed(early.data(), early.size());
        EXPECT_THROW(q.FeedEnd(), EIdSocketError) << early;
    }
}

TEST(ResponseHead, RedirectAndClose) {
    auto head = [](const std::string& text) {
        ResponseHeadParser p;
        p.Feed(text.data(), text.size());
        return p.Head();
    };
    // Every 3xx but 304 is a redirect, including 300 and 399, and so is any code with a non-empty
    // Location; a Location of blanks only does not count.
    const std::pair<const char*, bool> redirects[] = {
        {"HTTP/1.1 301 x\r\n\r\n", true},
        {"HTTP/1.1 303 x\r\n\r\n", true},
        {"HTTP/1.1 399 x\r\n\r\n", true},
        {"HTTP/1.1 304 x\r\n\r\n", false},
        {"HTTP/1.1 300 x\r\n\r\n", true},
        {"HTTP/1.1 400 x\r\n\r\n", false},
        {"HTTP/1.1 200 x\r\n\r\n", false},
        {"HTTP/1.1 200 x\r\nLocation: /a\r\n\r\n", true},
        {"HTTP/1.1 200 x\r\nLocation:  \r\n\r\n", false},
    };
    for (const auto& [text, want] : redirects)
        EXPECT_EQ(head(text).IsRedirect(), want) << text;
    // Connection and Proxy-Connection are read as lists of whole tokens compared without case,
    // over all their header lines: "closed" and "x-close" do not match "close"; below HTTP/1.1 the
    // default is to close unless "keep-alive" is listed, and "close" still wins; HTTP/1.2 is
    // treated like HTTP/1.1.
    const std::pair<const char*, bool> closes[] = {
        {"HTTP/1.1 200 x\r\n\r\n", false},
        {"HTTP/1.1 200 x\r\nConnection: CLOSE\r\n\r\n", true},
        {"HTTP/1.1 200 x\r\nproxy-connection: close\r\n\r\n", true},
        {"HTTP/1.1 200 x\r\nConnection: keep-alive\r\n\r\n", false},
        {"HTTP/1.1 200 x\r\nConnection: keep-alive, Close\r\n\r\n", true},
        {"HTTP/1.1 200 x\r\nConnection: upgrade\r\nConnection: close\r\n\r\n", true},
        {"HTTP/1.1 200 x\r\nConnection: closed, x-close\r\n\r\n", false},
        // Below HTTP/1.1 only "keep-alive" keeps the connection.
        {"HTTP/1.0 200 x\r\n\r\n", true},
        {"HTTP/1.0 200 x\r\nConnection: Keep-Alive\r\n\r\n", false},
        {"HTTP/1.0 200 x\r\nConnection: x, keep-alive\r\n\r\n", false},
        {"HTTP/1.0 200 x\r\nProxy-Connection: keep-alive\r\n\r\n", false},
        {"HTTP/1.0 200 x\r\nConnection: keep-alive, close\r\n\r\n", true},
        {"HTTP/1.0 200 x\r\nConnection: keep-alives\r\n\r\n", true},
        {"HTTP/0.9 200 x\r\n\r\n", true},
        {"HTTP/1.2 200 x\r\n\r\n", false},
    };
    for (const auto& [text, want] : closes)
        EXPECT_EQ(head(text).WantsClose(), want) << text;
}

TEST(ChooseFraming, Order) {
    struct Case {
        const char* head;
        BodyFraming kind;
        std::int64_t length;
    };
    // Content-Length is trimmed of blanks and tabs; repeated equal values, in separate lines or
    // one list with an empty trailing item, are one length; chunked wins over a length; no framing
    // header gives UntilClose; a zero length, 204 and 101 give None; lengths up to 2^63-1 are kept
    // whole.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length:  12 \r\n\r\n", BodyFraming::Length, 12},
        {"HTTP/1.1 200 OK\r\nContent-Length:\t12\t\r\n\r\n", BodyFraming::Length, 12},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\ncontent-length: 12\r\n\r\n", BodyFraming::Length,
         12},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12, 12,\r\n\r\n", BodyFraming::Length, 12},
        // "Transfer-Encoding" wins over "Content-Length".
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nTransfer-Encoding: chunked\r\n\r\n",
         BodyFraming::Chunked, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n",
         BodyFraming::Chunked, 0},
        // Chunked alone, compared without case, empty list items skipped.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n", BodyFraming::Chunked, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: ,\r\nTransfer-Encoding:  Chunked ,\r\n\r\n",
         BodyFraming::Chunked, 0},
        {"HTTP/1.1 200 OK\r\n\r\n", BodyFraming::UntilClose, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\n", BodyFraming::Length, 2147483647},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", BodyFraming::Length, 2147483648},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n", BodyFraming::Length,
         9223372036854775807},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", BodyFraming::None, 0},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", BodyFraming::None, 0},
        {"HTTP/1.1 101 Switching Protocols\r\nContent-Length: 5\r\n\r\n", BodyFraming::None, 0},
    };
    for (const auto& c : cases) {
        ResponseHeadParser p;
        p.Feed(c.head, std::char_traits<char>::length(c.head));
        Framing f = ChooseFraming(p.Head());
        EXPECT_EQ(f.kind, c.kind) << c.head;
        EXPECT_EQ(f.length, c.length) << c.head;
    }
    // A length that is not one non-negative decimal number that fits.
    const std::string refused[] = {
        "Content-Length: 5\r\nContent-Length: 6",
        "Content-Length: 5, 6",
        "Content-Length: 1, 2",
        "Content-Length: ten",
        "Content-Length: -1",
        "Content-Length: -5",
        "Content-Length: +5",
        "Content-Length: 0x10",
        "Content-Length: 5 5",
        "Content-Length: 9223372036854775808", // 2^63
        "Content-Length: -9223372036854775809",
        "Content-Length: 99999999999999999999",
        std::string("Content-Length: 5\0", 18),
        std::string("Content-Length: \0", 17),
        "Content-Length: ",
        "Content-Length: ,",
        "Content-Length: 5\r\nContent-Length: ",
    };
    // The refused lines cover differing values, signs, hex, inner blanks, values past 2^63-1,
    // empty values and an embedded zero byte; the last two, built with explicit lengths 18 and 17,
    // keep that byte.
    for (const std::string& line : refused) {
        const std::string head = "HTTP/1.1 200 OK\r\n" + line + "\r\n\r\n";
        ResponseHeadParser p;
        p.Feed(head.data(), head.size());
        // The parser must accept the head, so the throw checked next comes from ChooseFraming.
        ASSERT_TRUE(p.Done()) << line;
        EXPECT_THROW(ChooseFraming(p.Head()), EIdMalformedResponse) << line;
    }
    // BothFramings reports that both framing headers are present, whichever framing is chosen.
    auto both = [](const char* text) {
        ResponseHeadParser p;
        p.Feed(text, std::char_traits<char>::length(text));
        return p.Head().BothFramings();
    };
    EXPECT_TRUE(both("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"));
    EXPECT_FALSE(both("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"));
}

// Any coding but chunked alone would reach the file as it came: refused,
// naming what the server sent. A body that is not read is not framed.
TEST(ChooseFraming, RefusesEveryTransferCodingButChunkedAlone) {
    // Codings are all Transfer-Encoding values joined with ", " in order, a folded line joined by
    // a blank; "identity" is refused even with a Content-Length, and an empty header gives an
    // empty string.
    const std::pair<const char*, const char*> refused[] = {
        {"Transfer-Encoding: gzip, chunked", "gzip, chunked"},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked", "gzip, chunked"},
        {"Transfer-Encoding: chunked, deflate", "chunked, deflate"},
        {"Transfer-Encoding: chunked, chunked", "chunked, chunked"},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity", "chunked, identity"},
        {"Transfer-Encoding: identity\r\nContent-Length: 3", "identity"},
        {"Transfer-Encoding: gzip", "gzip"},
        {"Transfer-Encoding: chunkedchunked", "chunkedchunked"},
        {"Transfer-Encoding: xchunked", "xchunked"},
        {"Transfer-Encoding: chunked\r\n  abc", "chunked abc"}, // a folded line
        {"Transfer-Encoding: ", ""},
    };
    for (const auto& [headers, codings] : refused) {
        SCOPED_TRACE(headers);
        const std::string text = std::string("HTTP/1.1 200 OK\r\n") + headers + "\r\n\r\n";
        ResponseHeadParser p;
        p.Feed(text.data(), text.size());
        try {
            ChooseFraming(p.Head());
            ADD_FAILURE() << "framed";
        } catch (const EIdUnsupportedTransferCoding& e) {
            EXPECT_EQ(e.Codings, codings);
        }
    }
    // For 204 and 304 no body is read, so an unsupported coding gives None and no throw.
    for (const char* status : {"HTTP/1.1 204 No Content", "HTTP/1.1 304 Not Modified"}) {
        const std::string text = std::string(status) + "\r\nTransfer-Encoding: gzip\r\n\r\n";
        ResponseHeadParser p;
        p.Feed(text.data(), text.size());
        EXPECT_EQ(ChooseFraming(p.Head()).kind, BodyFraming::None) << status;
    }
}

// A first line that is no status line ends the head with what came of it:
// the whole line, or, byte by byte, the start that rules one out.
TEST(ResponseHeadParser, AnswerThatIsNotHttpIsRefusedAtItsFirstLine) {
    struct Case {
        std::string bytes; // all the server sends before it waits
        std::string whole; // the first line that the failure carries, fed in one piece
        std::string early; // and fed byte by byte
    };
    // Built with an explicit length of 7 so that its zero byte is kept.
    const std::string tls("\x15\x03\x01\x00\x02\x02\x46", 7);
    // From the cases, the byte-by-byte failure comes at the first byte that cannot continue a
    // status line: lowercase "h", a leading blank, a tab, "-" or a blank after a protocol name, a
    // fourth code digit, a second version digit, or the line end after "HTTP/1.1"; the carried
    // line never includes its line end.
    const Case cases[] = {
        {"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", "SSH-2.0-OpenSSH_9.2p1 Debian-2", "SSH-"},
        {"<html><body>Portail captif</body></html>", "<html><body>Portail captif</body></html>",
         "<"},
        {tls, tls, "\x15"},
        {"HTTP/1.1 abc Odd\r\n\r\n", "HTTP/1.1 abc Odd", "HTTP/1.1 a"},
        {"HTTP/1.1\r\nX: 1\r\n\r\n", "HTTP/1.1", "HTTP/1.1"},
        {"HTTP/1.1 2 OK\r\n\r\n", "HTTP/1.1 2 OK", "HTTP/1.1 2 "},
        {"HTTP/1.1 2000 OK\r\n\r\n", "HTTP/1.1 2000 OK", "HTTP/1.1 2000"},
        {"HTTP/1.1\t200 OK\r\n\r\n", "HTTP/1.1\t200 OK", "HTTP/1.1\t"},
        {"HTTP/2 200\r\n\r\n", "HTTP/2 200", "HTTP/2 "},
        {"HTTP/10.0 200 OK\r\n\r\n", "HTTP/10.0 200 OK", "HTTP/10"},
        {"HTTP/1.01 200 OK\r\n\r\n", "HTTP/1.01 200 OK", "HTTP/1.01"},
        {"http/1.1 200 OK\r\n\r\n", "http/1.1 200 OK", "h"},
        {" HTTP/1.1 200 OK\r\n\r\n", " HTTP/1.1 200 OK", " "},
        {"ICY 200 OK\r\n\r\n", "ICY 200 OK", "ICY "},
        // After an interim response too.
        {"HTTP/1.1 100 Continue\r\n\r\nHELLO\r\n\r\n", "HELLO", "HELLO"},
    };
    for (const Case& c : cases) {
        // Each input is fed whole and then one byte at a time, with a fresh parser each time.
        for (const std::size_t piece : {c.bytes.size(), std::size_t(1)}) {
            SCOPED_TRACE(c.bytes + (piece == 1 ? " byte by byte" : " whole"));
            ResponseHeadParser p;
            try {
                for (std::size_t at = 0; at < c.bytes.size(); at += piece)
                    p.Feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
                ADD_FAILURE() << "taken for a status line";
            } catch (const EIdNotHttpResponse& e) {
                EXPECT_EQ(e.FirstLine, piece == 1 ? c.early : c.whole);
            }
        }
    }
    // A start that can still be a status line's, cut by the close, is a close.
    for (const std::string start : {"HTTP", "HTTP/1.1 ", "RTSP/1.0 20", "\r\n"}) {
        // "RTSP/1.0 20" is not refused early, and a bare line end counts as a stray one, so each
        // of these is only cut short.
        ResponseHeadParser p;
        p.Feed(start.data(), start.size());
        EXPECT_THROW(p.FeedEnd(), EIdSocketError) << start;
    }
    // The refusal comes on the byte that rules the line out, even when it arrives in a later Feed
    // call.
    ResponseHeadParser garbage;
    garbage.Feed("HTTP/", 5);
    EXPECT_THROW(garbage.Feed("x", 1), EIdNotHttpResponse);
}

// ---------------------------------------------------------- chunked decoder

// Runs the decoder over pieces as the client does: coding bytes go to Feed,
// chunk data is taken by the caller.
struct ChunkedRun {
    std::string data;
    std::size_t used = 0;
    bool done = false;
};

// Splits the input at the cuts and its end; in the Data state the caller copies what is left of
// the chunk or of the piece, whichever is less, and calls TakeData, otherwise Feed consumes coding
// bytes and returns how many; the run stops at Done, so bytes after the body are never used.
ChunkedRun Decode(const std::string& in, const std::vector<std::size_t>& cuts) {
    ChunkedDecoder d;
    ChunkedRun run;
    std::size_t pieceStart = 0;
    auto pieces = cuts;
    pieces.push_back(in.size());
    for (std::size_t pieceEnd : pieces) {
        std::size_t at = pieceStart;
        while (at < pieceEnd && !d.Done()) {
            if (d.state() == ChunkedDecoder::State::Data) {
                // DataLeft is 64-bit, so the minimum is taken in that type; the result fits size_t
                // because it is at most pieceEnd - at.
                std::size_t n = std::min<std::uint64_t>(d.DataLeft(), pieceEnd - at);
                run.data.append(in, at, n);
                d.TakeData(n);
                at += n;
            } else {
                at += d.Feed(in.data() + at, pieceEnd - at);
            }
        }
        // When the decoder finishes mid-piece, at marks its end and the rest of the piece stays
        // unused.
        pieceStart = at;
        if (d.Done())
            break;
    }
    run.used = pieceStart;
    run.done = d.Done();
    return run;
}

struct ChunkCase {
    std::string coding; // the body as sent
    std::string after;  // bytes after the body, left alone
    std::string data;
    bool done;
};

// Every pair of cuts, equal ones giving an empty piece; for an unfinished coding the data so far
// must come out and every byte must be used.
TEST(ChunkedDecoder, EverySplitPoint) {
    const std::vector<ChunkCase> cases = {
        {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "NEXT", "hello world", true},
        {"A\r\n0123456789\r\n0\r\n\r\n", "", "0123456789", true},
        {"a\n0123456789\n0\n\n", "", "0123456789", true},
        {"00000003\r\nxyz\r\n0\r\n\r\n", "", "xyz", true},
        // Extensions, with blanks around them and quoted values, are ignored.
        {"3 ; name=value\r\nabc\r\n0;last\r\n\r\n", "", "abc", true},
        {"1a;foo=bar;q=\"a; \\\"b\\\" c\"\t;x\r\n" + std::string(26, 'q') + "\r\n0\r\n\r\n", "",
         std::string(26, 'q'), true},
        {"3  \r\nabc\r\n0\t\r\n\r\n", "", "abc", true},
        // Trailer fields are read and dropped up to the empty line.
        {"2\r\nab\r\n0\r\nX-Trailer: 1\r\nExpires: never\n\r\n", "HTTP/1.1", "ab", true},
        {"2\r\nab\r\n0\r\nX-Trailer: 1\r\n", "", "ab", false},
        {"2\r\nab\r\n0\r\n", "", "ab", false},
        {"4\r\nab", "", "ab", false},
        {"4\r\nabcd\r", "", "abcd", false},
    };
    for (const auto& c : cases) {
        const std::string input = c.coding + c.after;
        for (std::size_t cut = 0; cut <= input.size(); ++cut) {
            for (std::size_t cut2 = cut; cut2 <= input.size(); ++cut2) {
                SCOPED_TRACE(input + " cut at " + std::to_string(cut) + "," + std::to_string(cut2));
                ChunkedRun run = Decode(input, {cut, cut2});
                EXPECT_EQ(run.data, c.data);
                EXPECT_EQ(run.done, c.done);
                // When done, exactly the coding is used, leaving "NEXT" or "HTTP/1.1" for whoever
                // reads next.
                if (c.done)
                    EXPECT_EQ(run.used, c.coding.size());
                else
                    EXPECT_EQ(run.used, input.size());
            }
        }
    }
}

TEST(ChunkedDecoder, MalformedCodingFails) {
    const std::string cases[] = {
        "\r\n",                               // no size at all
        "x\r\nabc\r\n",                       // no hex digit
        " 5\r\nhello\r\n",                    // a blank before the size
        "0x5\r\nhello\r\n",                   // not hexadecimal after the 0
        "5 garbage\r\nhello\r\n",             // text after the size without ";"
        "5;\r\nhello\r\n",                    // ";" without a name
        "5;=v\r\nhello\r\n",                  // nor here
        "5;a=\r\nhello\r\n",                  // "=" without a value
        "5;a=\"open\r\nhello\r\n",            // a quote that is not closed
        "5;a=\"x\"y\r\nhello\r\n",            // text after the quote
        "5;a=\"\x01\"\r\nhello\r\n",          // a control byte inside it
        "5;a=b c\r\nhello\r\n",               // two words as a value
        "5\rx\r\nhello\r\n",                  // a bare CR
        "10000000000000000\r\n",              // a size beyond 63 bits
        "8000000000000000\r\n",               // and just above
        "5\r\nhelloX\r\n0\r\n\r\n",           // data longer than its size
        "5\r\nhello\r\r\n0\r\n\r\n",          // CR CR after the data
        "5\r\nhello\r\n0\r\nX: a\rb\r\n\r\n", // a bare CR in a trailer
    };
    for (const std::string& c : cases) {
        // Each malformed coding must be refused fed whole and cut after its first and second
        // bytes.
        EXPECT_THROW(Decode(c, {}), EIdMalformedResponse) << c;
        EXPECT_THROW(Decode(c, {1, 2}), EIdMalformedResponse) << c;
    }
    // The largest size that fits.
    ChunkedDecoder big;
    const char* largest = "7fffffffffffffff\r\n";
    // 18 is the 16 hex digits plus CR LF; one above this size is refused in the cases before.
    big.Feed(largest, 18);
    EXPECT_EQ(big.DataLeft(), 0x7fffffffffffffffULL);
}

TEST(ChunkedDecoder, LineAndTrailerLimits) {
    // Digits with no line end: the throw must come once the line passes the limit, without waiting
    // for a line end.
    std::string longLine(kMaxLineLength + 2, '1');
    ChunkedDecoder d;
    EXPECT_THROW(d.Feed(longLine.data(), longLine.size()), EIdMaxLineLengthExceeded);
    // A size line of exactly the limit, and its CR, are fine.
    std::string atLimit = "1;" + std::string(kMaxLineLength - 2, 'e') + "\r\n";
    ChunkedDecoder e;
    // "1;" plus kMaxLineLength-2 bytes is exactly the limit; all of it is used, and the chunk of
    // size 1 waits.
    EXPECT_EQ(e.Feed(atLimit.data(), atLimit.size()), atLimit.size());
    EXPECT_EQ(e.DataLeft(), 1u);
    // Endless trailer lines.
    ChunkedDecoder t(kMaxLineLength, 4096);
    // The decoder here is built with 4096 as its second limit; 100 trailer lines of 105 bytes,
    // 10500 in all, must raise EIdHeadTooLarge before the loop ends.
    std::string last = "0\r\n";
    t.Feed(last.data(), last.size());
    std::string trailer = "X: " + std::string(100, 'a') + "\r\n";
    auto endless = [&] {
        for (int i = 0; i < 100; ++i)
            t.Feed(trailer.data(), trailer.size());
    };
    EXPECT_THROW(endless(), EIdHeadTooLarge);
}

} // namespace
