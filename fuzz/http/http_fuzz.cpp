// SPDX-License-Identifier: GPL-3.0-or-later
// Two properties of the response head parser and the chunked decoder. The
// first byte picks the piece size, so that lines and sizes are cut at many
// different places, and the mode:
// - arbitrary bytes: fed to the head parser and, from where the head ended,
//   to the chunked decoder; neither takes more than it is given nor loops;
// - round trip: the rest is a body, framed by the other input bytes as
//   servers frame it (a length, chunks of random sizes with extensions and
//   trailers, codings lists, both headers, interim responses, lone LFs, or
//   until the close); reading it back must give exactly that body and stop
//   exactly at its end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "download/http/chunked.h"
#include "download/http/errors.h"
#include "download/http/response_head.h"
#include "fuzz/check.h"

using namespace vorlane::http;

namespace {

void Arbitrary(const char* data, std::size_t size, std::size_t piece, std::size_t maxLine) {
    std::size_t at = 0;
    ResponseHeadParser head(maxLine, 4096);
    try {
        while (at < size && !head.Done()) {
            std::size_t n = size - at < piece ? size - at : piece;
            std::size_t used = head.Feed(data + at, n);
            Check(used <= n);
            at += used;
        }
        if (!head.Done())
            head.FeedEnd();
        const ResponseHead& h = head.Head();
        Check(h.statusLine.size() <= maxLine);
        Check(h.statusLine.find('\r') == std::string::npos);
        (void)h.IsRedirect();
        (void)h.WantsClose();
        Framing f = ChooseFraming(h);
        Check(f.length >= 0);
    } catch (const EIdException&) {
    }

    ChunkedDecoder chunked(maxLine, 4096);
    std::uint64_t total = 0;
    try {
        while (at < size && !chunked.Done()) {
            std::size_t n = size - at < piece ? size - at : piece;
            if (chunked.state() == ChunkedDecoder::State::Data) {
                std::uint64_t take = chunked.DataLeft() < n ? chunked.DataLeft() : n;
                chunked.TakeData(take);
                total += take;
                at += take;
            } else {
                std::size_t used = chunked.Feed(data + at, n);
                Check(used <= n);
                Check(used > 0 || chunked.state() == ChunkedDecoder::State::Data || chunked.Done());
                at += used;
            }
        }
        Check(total <= size);
    } catch (const EIdException&) {
    }
}

// Small deterministic choices drawn from a few input bytes.
class Choices {
public:
    explicit Choices(std::uint64_t start) : state_(start | 1) {}
    std::uint32_t Next(std::uint32_t bound) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>(state_ % bound);
    }
    bool Flip() { return Next(2) == 1; }

private:
    std::uint64_t state_;
};

std::string Hex(std::uint64_t n, bool upper, int zeros) {
    static constexpr char kLower[] = "0123456789abcdef", kUpper[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), (upper ? kUpper : kLower)[n & 15]);
        n >>= 4;
    } while (n);
    return std::string(static_cast<std::size_t>(zeros), '0') + out;
}

std::string Extension(Choices& c) {
    switch (c.Next(5)) {
    case 0:
        return "";
    case 1:
        return ";name";
    case 2:
        return " ;a=b ; c";
    case 3:
        return ";q=\"x; \\\"y\\\" z\"";
    default:
        return "\t";
    }
}

enum class Kind { Length, Chunked, UntilClose };

void RoundTrip(const std::uint8_t* bytes, std::size_t size, std::size_t piece) {
    if (size < 8)
        return;
    std::uint64_t start = 0;
    for (int i = 0; i < 8; ++i)
        start = start << 8 | bytes[i];
    Choices c(start);
    const std::string body(reinterpret_cast<const char*>(bytes + 8), size - 8);
    const std::string eol = c.Flip() ? "\r\n" : "\n";
    const Kind kind = static_cast<Kind>(c.Next(3));

    std::string raw;
    bool unreadableLength = false;
    for (std::uint32_t n = c.Next(3); n > 0; --n)
        raw += "HTTP/1.1 1" + std::to_string(c.Flip() ? 0 : 3) + "3 Interim" + eol + "Link: </a>" +
               eol + eol;
    raw += "HTTP/1.1 200 OK" + eol;
    if (kind == Kind::Length) {
        raw += "Content-Length: " + std::to_string(body.size()) + eol;
        if (body.empty())
            return; // a length of 0 reads as no body: nothing to compare
    } else if (kind == Kind::Chunked) {
        static const char* const kCodings[] = {"chunked", "CHUNKED", ", Chunked", " chunked ,"};
        raw += std::string("Transfer-Encoding: ") + kCodings[c.Next(4)] + eol;
        if (c.Flip())
            raw += "Content-Length: " + std::to_string(c.Next(1000)) + eol;
    } else if (c.Flip()) {
        raw += "Content-Length: none" + eol; // not a number: refused, never read to the close
        unreadableLength = true;
    }
    raw += eol;
    if (kind == Kind::Chunked) {
        for (std::size_t at = 0; at < body.size();) {
            std::size_t n = 1 + c.Next(c.Flip() ? 8 : 70000);
            n = std::min(n, body.size() - at);
            raw += Hex(n, c.Flip(), static_cast<int>(c.Next(3))) + Extension(c) + eol;
            raw += body.substr(at, n) + eol;
            at += n;
        }
        raw += Hex(0, false, static_cast<int>(c.Next(2))) + Extension(c) + eol;
        for (std::uint32_t n = c.Next(3); n > 0; --n)
            raw += "X-Trailer: " + std::to_string(n) + eol;
        raw += eol;
    } else {
        raw += body;
    }
    const std::string next = kind == Kind::UntilClose ? "" : "HTTP/1.1 200 OK\r\n";
    raw += next;

    // Read it back the way the client does.
    ResponseHeadParser head;
    std::size_t at = 0;
    while (!head.Done()) {
        Check(at < raw.size());
        at += head.Feed(raw.data() + at, std::min(piece, raw.size() - at));
    }
    Check(head.Head().code == 200);
    if (unreadableLength) {
        try {
            ChooseFraming(head.Head());
        } catch (const EIdMalformedResponse&) {
            return;
        }
        Check(false);
    }
    const Framing framing = ChooseFraming(head.Head());
    std::string got;
    switch (framing.kind) {
    case BodyFraming::Length:
        Check(kind == Kind::Length && framing.length == static_cast<std::int64_t>(body.size()));
        got = raw.substr(at, static_cast<std::size_t>(framing.length));
        at += got.size();
        break;
    case BodyFraming::Chunked: {
        Check(kind == Kind::Chunked);
        ChunkedDecoder decoder;
        while (!decoder.Done()) {
            Check(at < raw.size());
            const std::size_t n = std::min(piece, raw.size() - at);
            if (decoder.state() == ChunkedDecoder::State::Data) {
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(decoder.DataLeft(), n));
                got.append(raw, at, take);
                decoder.TakeData(take);
                at += take;
            } else {
                at += decoder.Feed(raw.data() + at, n);
            }
        }
        break;
    }
    case BodyFraming::UntilClose:
        Check(kind == Kind::UntilClose);
        got = raw.substr(at);
        at = raw.size();
        break;
    case BodyFraming::None:
        Check(false);
    }
    Check(got == body);
    Check(raw.substr(at) == next);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + bytes[0] % 64;
    // Small limits reach the limit checks with small inputs.
    const std::size_t maxLine = 64 + bytes[0] % 64;
    if (bytes[0] & 0x80)
        RoundTrip(bytes + 1, size - 1, piece);
    else
        Arbitrary(reinterpret_cast<const char*>(bytes + 1), size - 1, piece, maxLine);
    return 0;
}
