// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Our HTTP/1.1 client: HTTP over POSIX sockets, and https through OpenSSL
// with the server's certificate verified; one connection at a time, with a
// redirect hook that may call back into the same client, and block-by-block
// work reports. Everything runs on the caller's thread but the name and
// proxy lookups, which it waits for as for a socket; the idle callback is
// where the caller keeps its window alive during waits.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/http/errors.h"
#include "download/http/proxy.h"
#include "download/http/proxy_lookup.h"
#include "download/http/request.h"
#include "download/http/response_head.h"
#include "download/http/resume.h"
#include "download/http/stream.h"

namespace vorlane::http {

class ByteStream;

enum class TWorkMode { wmRead, wmWrite };

// Defaults of the client's settings that the download road relies on.
inline constexpr int kRedirectMaximum = 15;
// A server that goes silent must not hold a call for ever.
inline constexpr int kReadTimeoutMs = 120000;

// How the body that Get wrote into its stream ended. OnWorkEnd reads it from
// Response: beFailed when the body broke off (closed before its end, reset,
// stalled, malformed, the stream failed), and the failure then leaves Get.
enum class TBodyEnd { beNone, beComplete, beFailed };

struct TIdHTTPResponse {
    std::string ResponseText; // the whole status line, without its line end
    int ResponseCode = -1;
    TBodyEnd BodyEnd = TBodyEnd::beNone; // set before OnWorkEnd
    std::int64_t BodyCount = 0;          // body bytes written to the stream
    // The strong validator of the body that the stream takes (a strong ETag,
    // else Last-Modified; may be empty), set before each OnWorkBegin: what
    // GetRest asks with to take it up later.
    std::string Validator = {};
};

class TIdHTTP {
public:
    using RedirectEvent = std::function<void(TIdHTTP& Sender, std::string& dest, int& NumRedirect,
                                             bool& Handled, THTTPMethod& VMethod)>;
    using WorkBeginEvent =
        std::function<void(TIdHTTP& Sender, TWorkMode AWorkMode, std::int64_t AWorkCountMax)>;
    using WorkEvent =
        std::function<void(TIdHTTP& Sender, TWorkMode AWorkMode, std::int64_t AWorkCount)>;
    using WorkEndEvent = std::function<void(TIdHTTP& Sender, TWorkMode AWorkMode)>;
    using IdleEvent = std::function<void()>;
    // A body that broke off is asked for again: try ATry of ATries, raised
    // before the wait that comes first.
    using ResumeEvent = std::function<void(TIdHTTP& Sender, int ATry, int ATries)>;

    TIdHTTP();
    // Over stream in place of a socket's connection.
    explicit TIdHTTP(std::unique_ptr<ByteStream> stream);
    ~TIdHTTP();
    TIdHTTP(const TIdHTTP&) = delete;
    TIdHTTP& operator=(const TIdHTTP&) = delete;

    // Settings.
    bool HandleRedirects = true;
    int RedirectMaximum = kRedirectMaximum;
    bool AllowCookies = true;
    // Both limits are on by default; 0 turns one off.
    int ReadTimeout = kReadTimeoutMs; // milliseconds without data before EIdReadTimeout; 0: none
    int ConnectTimeout = 30000; // milliseconds for a connect before EIdConnectTimeout; 0: system's
    int IdleTimeOut = 250;      // at most this many milliseconds between idle calls while waiting
    std::size_t MaxLineLength = kMaxLineLength;
    // Milliseconds to wait before each try to take up a body that broke off,
    // once at least one byte of it came and its response allowed ranges
    // with a validator; empty: no try.
    std::vector<int> ResumeWaits{std::begin(kResumeWaitsMs), std::end(kResumeWaitsMs)};
    TIdHTTPRequest Request;
    // Which proxies may carry a request, asked once for each, on a thread of
    // its own; empty: none.
    ProxyLookupFunction ProxyLookup = SystemProxies;
    // Milliseconds that lookup may take before EIdProxyLookupTimeout; 0: none.
    int ProxyLookupTimeout = kProxyLookupTimeoutMs;

    // The response of the innermost call in progress (or of the last one).
    TIdHTTPResponse Response;

    RedirectEvent OnRedirect;
    WorkBeginEvent OnWorkBegin;
    WorkEvent OnWork;
    WorkEndEvent OnWorkEnd;
    IdleEvent OnIdle; // stands for the anti-freeze component
    ResumeEvent OnResume;

    void Head(const std::string& URL);
    void Get(const std::string& URL, TStream& Stream);
    // Get for a stream that holds the body's first Stream.Position() bytes
    // already, from an answer whose validator was Validator: the request asks
    // for the rest (Range, If-Range). An answer of another body, or one that
    // does not join them, starts the stream over from byte 0 once its own
    // body begins.
    void GetRest(const std::string& URL, TStream& Stream, const std::string& Validator);

    // Close the open connection, if any.
    void Disconnect();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vorlane::http
