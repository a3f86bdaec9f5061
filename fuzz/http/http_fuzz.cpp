// Feeds arbitrary bytes to the response head parser and then, from where the
// head ended, to the chunked decoder. The first byte picks the piece size, so
// that lines and sizes are cut at many different places.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "download/http/chunked.h"
#include "download/http/id_http.h"
#include "download/http/response_head.h"
#include "fuzz/check.h"

using namespace vorlane::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + bytes[0] % 64;
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    size -= 1;
    // Small limits reach the limit checks with small inputs.
    const std::size_t maxLine = 64 + bytes[0] % 64;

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
        (void)h.IsRedirect();
        (void)h.WantsClose();
        Framing f = ChooseFraming(h);
        Check(f.length >= 0 && f.length <= 2147483647);
    } catch (const EIdException&) {
    }

    ChunkedDecoder chunked(maxLine);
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
    return 0;
}
