// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/id_http.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "download/http/address.h"
#include "download/http/body_reader.h"
#include "download/http/body_route.h"
#include "download/http/connection.h"
#include "download/http/cookies.h"
#include "download/http/pipe.h"
#include "download/http/proxy_route.h"
#include "download/http/tls.h"

namespace vorlane::http {

namespace {

constexpr std::size_t kMaxErrorMessage = 64 * 1024;

// The peer closed or reset the connection (0: the end of the stream).
bool EndedByPeer(const EIdSocketError& e) {
    return e.LastError == 0 || e.LastError == ECONNRESET || e.LastError == EPIPE ||
           e.LastError == ECONNABORTED;
}

} // namespace

struct TIdHTTP::Impl {
    Impl(TIdHTTP& owner, std::unique_ptr<ByteStream> over)
        : self(owner), streamOwner(std::move(over)), conn(*streamOwner) {}

    TIdHTTP& self;
    // Made for the first https address, so the trust store is read then.
    std::unique_ptr<TlsContext> tls;
    std::unique_ptr<ByteStream> streamOwner;
    ByteStream& conn;
    // Where conn goes, for the connection of that generation.
    Route route;
    std::uint64_t routeGeneration = 0;
    CookieJar cookies;
    ProxyLookups proxyLookups;
    // The addresses of the requests whose redirect hook is running, innermost
    // last: a relative address given to a call nested in a hook is taken
    // relative to the request that received the redirect.
    std::vector<Address> redirectBases;

    Waits MakeWaits() const {
        return Waits{self.ReadTimeout, self.ConnectTimeout, self.IdleTimeOut, &self.OnIdle, {}};
    }

    // Made for the first body that a stream over a file takes; none when the
    // system gives no pipe of its size.
    std::unique_ptr<Pipe> pipe;
    bool noPipe = false;

    // An open connection serves the next request only on the same route,
    // with no body left unread and nothing from the server waiting.
    bool ServesNext(const Route& next) {
        return conn.Reuse().Current(routeGeneration) && route == next && conn.Reuse().Idle() &&
               conn.Reusable();
    }

    // validator, when given, is GetRest's: the stream holds the start of the body.
    void Call(THTTPMethod method, std::string url, TStream* stream,
              const std::string* validator = nullptr);
    // extraLines, CR LF ended, go at the end of the request's head.
    ResponseHead Exchange(THTTPMethod method, const Address& address,
                          const std::string& extraLines = {});
    // answered turns true with the first byte of the answer.
    ResponseHead ReadHead(bool& answered);
    // Throws EIdClosedBeforeEnd when the server closes the connection first.
    void ReadBody(const Framing& framing, const BlockSink& sink, Pipe* pipe = nullptr);

    // kept bytes of the body are in the stream already, from an answer with
    // the point joined (GetRest's, whose 206 follows them).
    void ReadIntoStream(const ResponseHead& head, const Address& address, TStream& stream,
                        std::int64_t kept = 0, const ResumePoint* joined = nullptr);
    // GetRest's answer: appended when it joins the bytes kept, else the
    // whole body in their place.
    void TakeUp(ResponseHead head, const Address& address, TStream& stream,
                const ResumePoint& asked, std::int64_t kept);
    // What a request that replaced an earlier one answered, as Response shows it.
    void Note(const Address& address, const ResponseHead& head);
    // The answer to a request for the rest of a body from offset on, or to a
    // plain GET in its place: the head whose body goes on, and whether the
    // stream starts over. Throws when neither can be used.
    ResponseHead AskRest(const Address& address, const ResumePoint& point, std::int64_t offset,
                         bool& startOver, bool& startedOver);
    // The proxy lookup, run beside the idle callback within its limit.
    ProxyLookupFunction LookupBeside() {
        if (!self.ProxyLookup)
            return {};
        return [this](const std::string& url) {
            WriteProxySchemes();
            return proxyLookups.Ask(self.ProxyLookup, url, MakeWaits(), self.ProxyLookupTimeout);
        };
    }
    // Waits ms, running the idle callback at its interval.
    void Pause(int ms);
    std::string ReadMessage(const ResponseHead& head, std::uint64_t generation);
    void Discard(const ResponseHead& head, std::uint64_t generation);
    void EndResponse(const ResponseHead& head, std::uint64_t generation);
};

TIdHTTP::TIdHTTP() : TIdHTTP(std::make_unique<Connection>()) {}
TIdHTTP::TIdHTTP(std::unique_ptr<ByteStream> stream)
    : impl_(std::make_unique<Impl>(*this, std::move(stream))) {}
TIdHTTP::~TIdHTTP() = default;

void TIdHTTP::Head(const std::string& URL) {
    impl_->Call(THTTPMethod::hmHead, URL, nullptr);
}

void TIdHTTP::Get(const std::string& URL, TStream& Stream) {
    impl_->Call(THTTPMethod::hmGet, URL, &Stream);
}

void TIdHTTP::GetRest(const std::string& URL, TStream& Stream, const std::string& Validator) {
    impl_->Call(THTTPMethod::hmGet, URL, &Stream, &Validator);
}

void TIdHTTP::Disconnect() {
    impl_->conn.Close();
}

void TIdHTTP::Impl::Call(THTTPMethod method, std::string url, TStream* stream,
                         const std::string* validator) {
    std::int64_t start = stream ? stream->Position() : 0;
    Address address = !redirectBases.empty() && !url.empty()
                          ? ResolveAddress(redirectBases.back(), url)
                          : SplitAddress(url);
    ResumePoint asked;
    asked.acceptsRanges = true;
    asked.validator = validator ? *validator : "";
    // The bytes of the body that the stream holds already.
    std::int64_t kept = stream && !asked.validator.empty() ? start : 0;
    for (int count = 1;; ++count) {
        ResponseHead head = Exchange(method, address, kept > 0 ? RangeLines(asked, kept) : "");
        const std::uint64_t generation = conn.Reuse().Generation();
        const TIdHTTPResponse response{head.statusLine, head.code};
        self.Response = response;
        if (self.AllowCookies)
            cookies.Store(address, head.headers);
        const bool hasBody = method == THTTPMethod::hmGet; // a HEAD response has none

        if (head.code == 101) {
            conn.Close(); // the connection would now speak another protocol
            throw EIdHTTPProtocolException(head.code, head.statusLine, "");
        }
        if (head.IsRedirect()) {
            std::string dest = head.headers.Find("Location").value_or("");
            bool handled = self.HandleRedirects;
            int numRedirect = count;
            THTTPMethod nextMethod = method;
            // The hook may send requests of its own: no further request goes on
            // a connection that this response closes. A HEAD response is over
            // with its head; an unread body keeps the connection from the
            // hook's requests (Exchange closes a pending connection).
            if (!hasBody)
                EndResponse(head, generation);
            else if (head.WantsClose() || head.truncated || head.BothFramings())
                conn.Close();
            if (self.OnRedirect) {
                redirectBases.push_back(address);
                struct PopBase {
                    std::vector<Address>& bases;
                    ~PopBase() { bases.pop_back(); }
                } popBase{redirectBases};
                self.OnRedirect(self, dest, numRedirect, handled, nextMethod);
            }
            self.Response = response; // an inner call may have shown its own
            if (!handled) {
                std::string message = hasBody ? ReadMessage(head, generation) : "";
                EndResponse(head, generation);
                throw EIdHTTPProtocolException(head.code, head.statusLine, message);
            }
            if (hasBody)
                Discard(head, generation);
            EndResponse(head, generation);
            if (count >= self.RedirectMaximum)
                return;
            if (dest.empty())
                throw EIdRedirectWithoutLocation(head.code, head.statusLine);
            if (stream) {
                stream->SetPosition(start);
                stream->SetSize(start);
            }
            address = ResolveAddress(address, dest);
            method = nextMethod;
            continue;
        }

        if (head.truncated) {
            conn.Close();
            throw EIdSocketError("Connection closed gracefully.");
        }
        if (kept > 0 && head.code == 416) {
            // Nothing of the body lies past the bytes kept: they are of another.
            Discard(head, generation);
            EndResponse(head, generation);
            start -= kept;
            stream->SetPosition(start);
            stream->SetSize(start);
            kept = 0;
            continue;
        }
        if (head.code >= 200 && head.code <= 299) {
            if (stream && kept > 0)
                TakeUp(head, address, *stream, asked, kept);
            else if (stream)
                ReadIntoStream(head, address, *stream);
            else
                EndResponse(head, generation);
            return;
        }
        std::string message = hasBody ? ReadMessage(head, generation) : "";
        EndResponse(head, generation);
        throw EIdHTTPProtocolException(head.code, head.statusLine, message);
    }
}

ResponseHead TIdHTTP::Impl::Exchange(THTTPMethod method, const Address& address,
                                     const std::string& extraLines) {
    // Asked once per request; a proxy that cannot be used sends nothing.
    const Route next = RouteFor(address, ProxyFor(address, LookupBeside()));
    // Built first: a refused address sends nothing.
    std::string request =
        BuildRequest(method, address, self.Request,
                     self.AllowCookies ? cookies.CookieHeader(address) : "", FormFor(next));
    request.insert(request.size() - 2, extraLines);
    Waits waits = MakeWaits();
    if (conn.IsOpen() && !ServesNext(next))
        conn.Close();
    // A kept connection that the server ends as the request goes out, before
    // a byte of the answer, gets the request once more on a new one (RFC
    // 9112, section 9.3.1): our requests are all GET or HEAD.
    bool mayResend = conn.IsOpen();
    for (;;) {
        if (!conn.IsOpen()) {
            if (address.Secure() && !tls)
                tls = std::make_unique<TlsContext>();
            OpenRoute(conn, next, address, waits, tls.get());
            route = next;
            routeGeneration = conn.Reuse().Generation();
        }
        bool answered = false;
        try {
            conn.Send(request, waits);
            ResponseHead head = ReadHead(answered);
            if (head.code == 407 && !next.proxy.Direct()) {
                conn.Close(); // what the proxy sent with it is not the server's
                throw EIdProxyAuthentication(next.proxy.Name(), !next.proxy.user.empty());
            }
            if (method == THTTPMethod::hmGet)
                conn.Reuse().On(ReuseEvent::BodyFollows);
            return head;
        } catch (const EIdSocketError& e) {
            conn.Close();
            if (!mayResend || answered || !EndedByPeer(e))
                throw;
            mayResend = false;
        } catch (...) {
            conn.Close();
            throw;
        }
    }
}

ResponseHead TIdHTTP::Impl::ReadHead(bool& answered) {
    ResponseHeadParser parser(self.MaxLineLength, kMaxHeadBytes);
    Waits waits = MakeWaits();
    for (;;) {
        conn.Consume(parser.Feed(conn.Data(), conn.Buffered()));
        if (parser.Done())
            return std::move(parser.Head());
        conn.Compact();
        // At most one block's worth comes with the head.
        if (conn.Receive(kBlockSize - conn.Buffered(), waits) == 0) {
            parser.FeedEnd();
            return std::move(parser.Head());
        }
        answered = true;
    }
}

void TIdHTTP::Impl::ReadBody(const Framing& framing, const BlockSink& sink, Pipe* pipe) {
    const Waits waits = MakeWaits();
    BodyReader(conn, waits, self.MaxLineLength).Read(framing, sink, pipe);
}

void TIdHTTP::Impl::Note(const Address& address, const ResponseHead& head) {
    self.Response = TIdHTTPResponse{head.statusLine, head.code};
    if (self.AllowCookies)
        cookies.Store(address, head.headers);
}

void TIdHTTP::Impl::TakeUp(ResponseHead head, const Address& address, TStream& stream,
                           const ResumePoint& asked, std::int64_t kept) {
    if (ClassifyResume(head, asked, kept) == ResumeAnswer::Append) {
        ReadIntoStream(head, address, stream, kept, &asked);
        return;
    }
    if (head.code == 206) {
        // A range that does not join the bytes kept: the whole body instead.
        conn.Close();
        head = Exchange(THTTPMethod::hmGet, address);
        Note(address, head);
        if (head.code != 200) {
            conn.Close();
            throw EIdHTTPProtocolException(head.code, head.statusLine, "");
        }
    }
    // Cut only now, so that an answer that fails before its body keeps them.
    const std::int64_t origin = stream.Position() - kept;
    stream.SetPosition(origin);
    stream.SetSize(origin);
    ReadIntoStream(head, address, stream);
}

void TIdHTTP::Impl::ReadIntoStream(const ResponseHead& first, const Address& address,
                                   TStream& stream, std::int64_t kept, const ResumePoint* joined) {
    std::uint64_t generation = conn.Reuse().Generation();
    Framing framing;
    try {
        framing = ChooseFraming(first);
    } catch (...) {
        conn.Close(); // a body that can be read two ways is read neither way
        throw;
    }
    self.Response.BodyCount = 0;
    if (framing.kind == BodyFraming::None) {
        stream.SetSize(stream.Position());
        self.Response.BodyEnd = TBodyEnd::beComplete;
        EndResponse(first, generation);
        return;
    }
    const TWorkMode mode = TWorkMode::wmRead;
    ResumePoint point = ResumePointOf(first);
    if (joined) {
        point.acceptsRanges = true;
        point.validator = joined->validator;
        if (point.total < 0)
            point.total = joined->total;
    }
    auto begin = [&] {
        self.Response.Validator = point.validator;
        if (self.OnWorkBegin)
            self.OnWorkBegin(self, mode, point.total > 0 ? point.total : 0);
    };
    begin();
    // The body's bytes in the stream, over every try.
    std::int64_t count = kept;
    auto taken = [&](std::size_t size, bool report) {
        count += static_cast<std::int64_t>(size);
        if (report && self.OnWork)
            self.OnWork(self, mode, count);
    };
    const BlockSink write{[&](const char* data, std::size_t size, bool report) {
                              stream.Write(data, size);
                              taken(size, report);
                          },
                          taken, &stream};
    // An encrypted body must pass through user space to be decrypted.
    const bool spliced = stream.AcceptsPipe() && !conn.Secure();
    auto takePipe = [&]() -> Pipe* {
        if (spliced && !pipe && !noPipe) {
            try {
                pipe = std::make_unique<Pipe>();
            } catch (const EIdPipeError&) {
                noPipe = true; // the copying path then takes every body
            }
        }
        return spliced ? pipe.get() : nullptr;
    };
    // What OnWorkEnd finds in Response, so that it can tell the two ends apart.
    auto ended = [&](TBodyEnd how) {
        self.Response.BodyEnd = how;
        self.Response.BodyCount = count;
        if (self.OnWorkEnd)
            self.OnWorkEnd(self, mode);
    };
    const std::int64_t origin = stream.Position() - kept;
    ResponseHead head = first;
    std::size_t tries = 0;
    bool startedOver = false;
    for (;;) {
        std::exception_ptr failure;
        try {
            ReadBody(framing, write, takePipe());
            const std::int64_t got = stream.Position() - origin;
            if (point.total < 0 || got >= point.total)
                break;
            // Short of the known total: a break, for the next try to mend.
            throw EIdClosedBeforeEnd(got, point.total);
        } catch (...) {
            conn.Close(); // the state of the connection is unknown
            pipe.reset(); // and the pipe may hold bytes of the body
            failure = std::current_exception();
        }
        try {
            stream.SetSize(stream.Position());
        } catch (...) {
            failure = std::current_exception();
        }
        // Each try asks for the rest; one that fails before its body leads to the next.
        for (;;) {
            const std::int64_t kept = stream.Position() - origin;
            if (kept <= 0 || !point.Usable() || tries >= self.ResumeWaits.size() ||
                !MayResumeAfter(failure)) {
                ended(TBodyEnd::beFailed);
                std::rethrow_exception(failure);
            }
            ++tries;
            try {
                if (self.OnResume)
                    self.OnResume(self, static_cast<int>(tries),
                                  static_cast<int>(self.ResumeWaits.size()));
                Pause(self.ResumeWaits[tries - 1]);
                bool startOver = false;
                head = AskRest(address, point, kept, startOver, startedOver);
                generation = conn.Reuse().Generation();
                framing = ChooseFraming(head);
                if (startOver) {
                    // The video changed: its new body from the first byte.
                    stream.SetPosition(origin);
                    stream.SetSize(origin);
                    count = 0;
                    point = ResumePointOf(head);
                    begin();
                }
                break;
            } catch (...) {
                conn.Close();
                failure = std::current_exception();
            }
        }
    }
    stream.SetSize(stream.Position());
    // From here on: no wait and no idle call until the call has returned.
    EndResponse(head, generation);
    ended(TBodyEnd::beComplete);
}

ResponseHead TIdHTTP::Impl::AskRest(const Address& address, const ResumePoint& point,
                                    std::int64_t offset, bool& startOver, bool& startedOver) {
    ResponseHead head = Exchange(THTTPMethod::hmGet, address, RangeLines(point, offset));
    Note(address, head);
    const ResumeAnswer answer = ClassifyResume(head, point, offset);
    if (answer == ResumeAnswer::Append)
        return head;
    // The file starts over once; a body that keeps changing is not followed.
    if (answer == ResumeAnswer::Refused || startedOver)
        throw EIdHTTPProtocolException(head.code, head.statusLine, "");
    startedOver = true;
    startOver = true;
    if (head.code == 200)
        return head;
    // A range other than the one asked for, or of another body: the whole
    // body in its place.
    conn.Close();
    head = Exchange(THTTPMethod::hmGet, address);
    Note(address, head);
    if (head.code != 200)
        throw EIdHTTPProtocolException(head.code, head.statusLine, "");
    return head;
}

void TIdHTTP::Impl::Pause(int ms) {
    const Waits waits = MakeWaits();
    const int slice = self.IdleTimeOut > 0 ? self.IdleTimeOut : 250;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(slice)));
        waits.Idle();
    }
}

std::string TIdHTTP::Impl::ReadMessage(const ResponseHead& head, std::uint64_t generation) {
    std::string message;
    if (!conn.Reuse().BodyUnreadOn(generation))
        return message; // the body went with a connection that an inner call replaced
    try {
        ReadBody(ChooseFraming(head), {[&](const char* data, std::size_t size, bool) {
                                           std::size_t room = kMaxErrorMessage - message.size();
                                           message.append(data, std::min(size, room));
                                       },
                                       nullptr, nullptr});
    } catch (const EIdException&) {
        conn.Close(); // the status is what the caller learns; the body was only its text
    }
    return message;
}

void TIdHTTP::Impl::Discard(const ResponseHead& head, std::uint64_t generation) {
    if (!conn.Reuse().BodyUnreadOn(generation))
        return;
    try {
        ReadBody(ChooseFraming(head), {[](const char*, std::size_t, bool) {}, nullptr, nullptr});
    } catch (const EIdException&) {
        conn.Close(); // failures while discarding do not count
    }
}

void TIdHTTP::Impl::EndResponse(const ResponseHead& head, std::uint64_t generation) {
    if (!conn.Reuse().Current(generation))
        return;
    conn.Reuse().On(ReuseEvent::BodyEnded);
    if (head.WantsClose() || head.truncated || head.BothFramings())
        conn.Close();
}

} // namespace vorlane::http
