// SPDX-License-Identifier: GPL-3.0-or-later
// Splits arbitrary addresses and resolves arbitrary redirect destinations
// against them. A split address must be one the request line can carry, and
// a relative destination must never lead to another host or port, unless it
// is a network-path reference ("//host/path"), which names its own.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "download/http/address.h"
#include "download/http/errors.h"
#include "fuzz/check.h"

using namespace vorlane::http;

namespace {

bool Has(const std::string& s, const char* bytes) {
    return s.find_first_of(bytes) != std::string::npos;
}

// A reference with a scheme or a "//" names its own host.
bool NamesItsHost(std::string dest) {
    std::replace(dest.begin(), dest.end(), '\\', '/');
    if (dest.starts_with("//"))
        return true;
    const std::size_t sep = dest.find("://");
    return sep != std::string::npos && sep > 0 &&
           std::all_of(dest.begin(), dest.begin() + static_cast<std::ptrdiff_t>(sep), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
                      c == '.';
           });
}

void CheckSplit(const Address& a) {
    Check(a.scheme == "http" || a.scheme == "https");
    Check(!a.host.empty() && !Has(a.host, "/?#\\@"));
    Check(!a.path.empty() && a.path[0] == '/' && !Has(a.path, "?#\\"));
    Check(!Has(a.query, "#\\"));
    Check(a.hasQuery || a.query.empty());
    Check(a.port != 0);
    Check(a.target == EncodeTarget(a.hasQuery ? a.path + "?" + a.query : a.path));
    // What goes out is looked up and sent in one form.
    Check(a.host.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos);
    Check(a.target.find_first_of(" \r\n\t") == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    // Most inputs get a valid start, so the fuzzer spends its time past it.
    const bool prefix = in.ConsumeBool();
    const bool secure = in.ConsumeBool();
    std::string url = in.ConsumeRandomLengthString(4096);
    if (prefix)
        url = (secure ? "https://" : "http://") + url;
    const std::string dest = in.ConsumeRandomLengthString(4096);

    Address base;
    try {
        base = SplitAddress(url);
    } catch (const EIdException&) {
        return 0;
    }
    CheckSplit(base);

    // What a request sends can be split back into the same pieces.
    const Address again = SplitAddress(base.Absolute());
    Check(again.host == base.host && again.port == base.port && again.target == base.target);

    const bool ownHost = NamesItsHost(dest);
    Address next;
    try {
        next = ResolveAddress(base, dest);
    } catch (const EIdException&) {
        // Only a destination that names its own host may fail to split.
        Check(ownHost);
        return 0;
    }
    CheckSplit(next);
    if (!ownHost) {
        Check(next.scheme == base.scheme && next.host == base.host && next.port == base.port);
        // A query that the destination does not hold is the base's: an empty
        // reference keeps it (RFC 3986, 5.2.2).
        Check(!next.hasQuery || dest.find('?') != std::string::npos ||
              (base.hasQuery && next.query == base.query));
    }
    return 0;
}
