#include "download/http/id_http.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "download/http/address.h"
#include "download/http/chunked.h"
#include "download/http/connection.h"
#include "download/http/cookies.h"
#include "download/http/pipe.h"
#include "download/http/request.h"
#include "download/http/response_head.h"
#include "download/http/tls.h"

namespace vorlane::http {

namespace {

constexpr std::size_t kBlockSize = 32768;
// Blocks laid end to end from the start of the buffer never run past its end.
static_assert(Connection::kBufferSize % kBlockSize == 0);
constexpr std::size_t kMaxErrorMessage = 64 * 1024;

// What of a body may wait in the pipe: it always fits the empty buffer, for
// the copying path to take over.
constexpr std::size_t kPipeFill = Connection::kBufferSize;
// While a chunk's data goes through the pipe, its size line is read in small
// pieces, so that most of the data stays on the socket for the pipe.
constexpr std::size_t kLineRead = 1024;

// Where the blocks of a body go. report is false only for the last, short
// block of a body that lasts until the server closes the connection.
struct BlockSink {
    // A whole block from the buffer.
    std::function<void(const char* data, std::size_t size, bool report)> block;
    // A whole block that the route has already put into target.
    std::function<void(std::size_t size, bool report)> moved;
    // The stream that takes blocks straight from the pipe, or none.
    TStream* target = nullptr;
};

// Takes a body's bytes from the connection and hands them on a whole block
// at a time: through the buffer, or, for a stream over a file, from the
// socket through the pipe into the stream with no copy in user space. When
// the kernel refuses the pipe's way, or the pipe runs out of slots for small
// pieces, what it holds goes to the buffer and the copying path goes on.
class BodyRoute {
public:
    BodyRoute(Connection& conn, Pipe* pipe, const BlockSink& sink, const Waits& waits)
        : conn_(conn), pipe_(sink.target ? pipe : nullptr), sink_(sink), waits_(waits) {}

    bool Spliced() const { return pipe_ != nullptr; }
    // Bytes taken and not yet handed on.
    std::size_t Ready() const { return pipe_ ? pipe_->held : conn_.Buffered(); }
    std::size_t Room() const { return pipe_ ? kPipeFill - pipe_->held : conn_.FreeSpace(); }
    // An empty buffer starts over at its front; a block then always fits and
    // no byte is moved.
    void MakeRoom(std::size_t need) {
        if (!pipe_ &&
            (conn_.Buffered() == 0 || conn_.FreeSpace() < need - std::min(need, conn_.Buffered())))
            conn_.Compact();
    }
    // Takes up to max more bytes. False when the server closed the connection.
    bool Fill(std::size_t max) {
        if (!pipe_)
            return conn_.Receive(max, waits_) > 0;
        const std::size_t n = conn_.SpliceInto(pipe_->WriteEnd(), max, waits_);
        if (n == Connection::kUseBuffer) {
            Spill();
            return true;
        }
        pipe_->held += n;
        return n > 0;
    }
    // What came with an earlier read, which is always in the buffer.
    void HandBuffered(std::size_t size, bool report) {
        sink_.block(conn_.Data(), size, report);
        conn_.Consume(size);
    }
    void Hand(std::size_t size, bool report) { Hand(size, 1, report); }
    // count blocks of size bytes each, in order. Through the pipe they go
    // into the stream in one move, and are reported one by one once there.
    void Hand(std::size_t size, std::size_t count, bool report) {
        if (!pipe_) {
            for (std::size_t i = 0; i < count; ++i)
                HandBuffered(size, report);
            return;
        }
        const std::size_t total = size * count;
        const std::int64_t start = sink_.target->Position();
        try {
            const std::size_t moved = sink_.target->WriteFromPipe(pipe_->ReadEnd(), total);
            pipe_->held -= moved;
            if (moved < total) {
                Spill();
                sink_.target->Write(conn_.Data(), total - moved);
                conn_.Consume(total - moved);
            }
        } catch (...) {
            // The blocks that went in whole before a failure (a full disk)
            // still count, as on the copying path.
            const auto whole = static_cast<std::size_t>((sink_.target->Position() - start) /
                                                        static_cast<std::int64_t>(size));
            for (std::size_t i = 0; i < std::min(whole, count); ++i)
                sink_.moved(size, report);
            throw;
        }
        for (std::size_t i = 0; i < count; ++i)
            sink_.moved(size, report);
    }

private:
    void Spill() {
        // The buffer is empty while the pipe is in use.
        conn_.Compact();
        const std::size_t held = pipe_->held;
        if (conn_.ReadFrom(pipe_->ReadEnd(), held) != held)
            throw EIdSocketError("Socket Error: the pipe lost bytes of the body");
        pipe_->held = 0;
        pipe_ = nullptr;
    }

    Connection& conn_;
    Pipe* pipe_;
    const BlockSink& sink_;
    const Waits& waits_;
};

// The peer closed or reset the connection (0: the end of the stream).
bool EndedByPeer(const EIdSocketError& e) {
    return e.LastError == 0 || e.LastError == ECONNRESET || e.LastError == EPIPE ||
           e.LastError == ECONNABORTED;
}

} // namespace

struct TIdHTTP::Impl {
    explicit Impl(TIdHTTP& owner) : self(owner) {}

    TIdHTTP& self;
    // Made for the first https address, so the trust store is read then.
    std::unique_ptr<TlsContext> tls;
    Connection conn;
    CookieJar cookies;
    // The addresses of the requests whose redirect hook is running, innermost
    // last: a relative address given to a call nested in a hook is taken
    // relative to the request that received the redirect.
    std::vector<Address> redirectBases;

    Waits MakeWaits() const {
        return Waits{self.ReadTimeout, self.ConnectTimeout, self.IdleTimeOut, &self.OnIdle};
    }

    // Made for the first body that a stream over a file takes; none when the
    // system gives no pipe of its size.
    std::unique_ptr<Pipe> pipe;
    bool noPipe = false;

    void Call(THTTPMethod method, std::string url, TStream* stream);
    ResponseHead Exchange(THTTPMethod method, const Address& address);
    // answered turns true with the first byte of the answer.
    ResponseHead ReadHead(bool& answered);
    // Throws EIdClosedBeforeEnd when the server closes the connection first.
    // A sink with a target takes its blocks through pipe, when there is one.
    void ReadBody(const Framing& framing, const BlockSink& sink, Pipe* pipe = nullptr);
    // Takes up to size bytes, in blocks, from the buffer and then the socket.
    // Returns false when the server closed the connection first.
    bool ReadCounted(std::uint64_t size, BodyRoute& route);
    void ReadUntilClose(BodyRoute& route);
    // False when the server closed the connection before the last chunk.
    bool ReadChunked(const BlockSink& sink, Pipe* pipe);

    void ReadIntoStream(const ResponseHead& head, TStream& stream);
    std::string ReadMessage(const ResponseHead& head, std::uint64_t generation);
    void Discard(const ResponseHead& head, std::uint64_t generation);
    void EndResponse(const ResponseHead& head, std::uint64_t generation);
};

namespace {

std::string ClosedBeforeEndMessage(std::int64_t written, std::int64_t expected) {
    if (expected < 0)
        return "Connection closed before the last chunk, after " + std::to_string(written) +
               " bytes of the body";
    return "Connection closed after " + std::to_string(written) + " of " +
           std::to_string(expected) + " bytes of the body";
}

} // namespace

EIdClosedBeforeEnd::EIdClosedBeforeEnd(std::int64_t written, std::int64_t expected)
    : EIdClosedBeforeEnd(written, expected, ClosedBeforeEndMessage(written, expected)) {}

EIdClosedBeforeEnd::EIdClosedBeforeEnd(std::int64_t written, std::int64_t expected,
                                       const std::string& message)
    : EIdException(message), Written(written), Expected(expected) {}

TIdHTTP::TIdHTTP() : impl_(std::make_unique<Impl>(*this)) {}
TIdHTTP::~TIdHTTP() = default;

void TIdHTTP::Head(const std::string& URL) {
    impl_->Call(THTTPMethod::hmHead, URL, nullptr);
}

void TIdHTTP::Get(const std::string& URL, TStream& Stream) {
    impl_->Call(THTTPMethod::hmGet, URL, &Stream);
}

void TIdHTTP::Disconnect() {
    impl_->conn.Close();
}

void TIdHTTP::Impl::Call(THTTPMethod method, std::string url, TStream* stream) {
    const std::int64_t start = stream ? stream->Position() : 0;
    if (!redirectBases.empty() && !url.empty())
        url = ResolveDestination(redirectBases.back(), url);
    for (int count = 1;; ++count) {
        Address address = SplitAddress(url);
        ResponseHead head = Exchange(method, address);
        const std::uint64_t generation = conn.Generation();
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
            url = ResolveDestination(address, dest);
            method = nextMethod;
            continue;
        }

        if (head.truncated) {
            conn.Close();
            throw EIdSocketError("Connection closed gracefully.");
        }
        if (head.code >= 200 && head.code <= 299) {
            if (stream)
                ReadIntoStream(head, *stream);
            else
                EndResponse(head, generation);
            return;
        }
        std::string message = hasBody ? ReadMessage(head, generation) : "";
        EndResponse(head, generation);
        throw EIdHTTPProtocolException(head.code, head.statusLine, message);
    }
}

ResponseHead TIdHTTP::Impl::Exchange(THTTPMethod method, const Address& address) {
    // Built first: a refused address sends nothing.
    std::string request = BuildRequest(method, address, self.Request,
                                       self.AllowCookies ? cookies.CookieHeader(address) : "");
    Waits waits = MakeWaits();
    if (conn.IsOpen() && (conn.Secure() != address.Secure() || conn.Host() != address.host ||
                          conn.Port() != address.port || conn.pending || !conn.Reusable()))
        conn.Close();
    // A kept connection that the server ends as the request goes out, before
    // a byte of the answer, gets the request once more on a new one (RFC
    // 9112, section 9.3.1): our requests are all GET or HEAD.
    bool mayResend = conn.IsOpen();
    for (;;) {
        if (!conn.IsOpen()) {
            if (address.Secure() && !tls)
                tls = std::make_unique<TlsContext>();
            conn.Open(address.host, address.port, waits, address.Secure() ? tls.get() : nullptr);
        }
        bool answered = false;
        try {
            conn.Send(request, waits);
            ResponseHead head = ReadHead(answered);
            conn.pending = method == THTTPMethod::hmGet;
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

bool TIdHTTP::Impl::ReadCounted(std::uint64_t size, BodyRoute& route) {
    // First what came with the previous read, as one block.
    std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(conn.Buffered(), size));
    if (first > 0) {
        route.HandBuffered(first, true);
        size -= first;
    }
    while (size > 0) {
        std::size_t need = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size));
        route.MakeRoom(need);
        // Take whatever of this body the socket holds, up to the room there is.
        while (route.Ready() < need)
            if (!route.Fill(static_cast<std::size_t>(
                    std::min<std::uint64_t>(route.Room(), size - route.Ready()))))
                return false; // an unfinished block is dropped
        // Every whole block that waits in the pipe goes on at once.
        const std::size_t blocks =
            route.Spliced() ? std::max<std::size_t>(route.Ready() / need, 1) : 1;
        route.Hand(need, blocks, true);
        size -= need * blocks;
    }
    return true;
}

void TIdHTTP::Impl::ReadUntilClose(BodyRoute& route) {
    if (std::size_t first = conn.Buffered(); first > 0)
        route.HandBuffered(first, true);
    for (;;) {
        if (route.Ready() >= kBlockSize)
            route.Hand(kBlockSize, route.Spliced() ? route.Ready() / kBlockSize : 1, true);
        while (route.Ready() >= kBlockSize)
            route.Hand(kBlockSize, true);
        route.MakeRoom(kBlockSize);
        if (!route.Fill(route.Room())) {
            if (std::size_t rest = route.Ready(); rest > 0)
                route.Hand(rest, false);
            return;
        }
    }
}

bool TIdHTTP::Impl::ReadChunked(const BlockSink& sink, Pipe* pipe) {
    Waits waits = MakeWaits();
    ChunkedDecoder decoder(self.MaxLineLength);
    BodyRoute route(conn, pipe, sink, waits);
    for (;;) {
        while (!decoder.Done() && decoder.state() != ChunkedDecoder::State::Data) {
            if (conn.Buffered() == 0) {
                conn.Compact();
                if (conn.Receive(route.Spliced() ? kLineRead : kBlockSize, waits) == 0)
                    return false;
            }
            conn.Consume(decoder.Feed(conn.Data(), conn.Buffered()));
        }
        if (decoder.Done())
            return true;
        std::uint64_t size = decoder.DataLeft();
        if (!ReadCounted(size, route))
            return false;
        decoder.TakeData(size);
    }
}

void TIdHTTP::Impl::ReadBody(const Framing& framing, const BlockSink& sink, Pipe* pipe) {
    std::int64_t taken = 0;
    const BlockSink counted{[&](const char* data, std::size_t size, bool report) {
                                sink.block(data, size, report);
                                taken += static_cast<std::int64_t>(size);
                            },
                            [&](std::size_t size, bool report) {
                                sink.moved(size, report);
                                taken += static_cast<std::int64_t>(size);
                            },
                            sink.target};
    Waits waits = MakeWaits();
    BodyRoute route(conn, pipe, counted, waits);
    switch (framing.kind) {
    case BodyFraming::None:
        return;
    case BodyFraming::Length:
        if (!ReadCounted(static_cast<std::uint64_t>(framing.length), route))
            throw EIdClosedBeforeEnd(taken, framing.length);
        return;
    case BodyFraming::Chunked:
        if (!ReadChunked(counted, pipe))
            throw EIdClosedBeforeEnd(taken, -1);
        return;
    case BodyFraming::UntilClose:
        ReadUntilClose(route);
        // Over TLS only the server's close_notify tells its end from a cut.
        if (conn.ClosedWithoutNotify())
            throw EIdClosedBeforeEnd(taken, -1,
                                     "Connection closed without TLS close_notify, after " +
                                         std::to_string(taken) + " bytes of the body");
        return;
    }
}

void TIdHTTP::Impl::ReadIntoStream(const ResponseHead& head, TStream& stream) {
    const std::uint64_t generation = conn.Generation();
    Framing framing;
    try {
        framing = ChooseFraming(head);
    } catch (...) {
        conn.Close(); // a body that can be read two ways is read neither way
        throw;
    }
    self.Response.BodyCount = 0;
    if (framing.kind == BodyFraming::None) {
        stream.SetSize(stream.Position());
        self.Response.BodyEnd = TBodyEnd::beComplete;
        EndResponse(head, generation);
        return;
    }
    const TWorkMode mode = TWorkMode::wmRead;
    if (self.OnWorkBegin)
        self.OnWorkBegin(self, mode, framing.kind == BodyFraming::Length ? framing.length : 0);
    std::int64_t count = 0;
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
    if (spliced && !pipe && !noPipe) {
        try {
            pipe = std::make_unique<Pipe>();
        } catch (const EIdSocketError&) {
            noPipe = true; // the copying path then takes every body
        }
    }
    // What OnWorkEnd finds in Response, so that it can tell the two ends apart.
    auto ended = [&](TBodyEnd how) {
        self.Response.BodyEnd = how;
        self.Response.BodyCount = count;
        if (self.OnWorkEnd)
            self.OnWorkEnd(self, mode);
    };
    try {
        ReadBody(framing, write, spliced ? pipe.get() : nullptr);
    } catch (...) {
        conn.Close(); // the state of the connection is unknown
        pipe.reset(); // and the pipe may hold bytes of the body
        stream.SetSize(stream.Position());
        ended(TBodyEnd::beFailed);
        throw;
    }
    stream.SetSize(stream.Position());
    // From here on: no wait and no idle call until the call has returned.
    EndResponse(head, generation);
    ended(TBodyEnd::beComplete);
}

std::string TIdHTTP::Impl::ReadMessage(const ResponseHead& head, std::uint64_t generation) {
    std::string message;
    if (conn.Generation() != generation || !conn.pending)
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
    if (conn.Generation() != generation || !conn.pending)
        return;
    try {
        ReadBody(ChooseFraming(head), {[](const char*, std::size_t, bool) {}, nullptr, nullptr});
    } catch (const EIdException&) {
        conn.Close(); // failures while discarding do not count
    }
}

void TIdHTTP::Impl::EndResponse(const ResponseHead& head, std::uint64_t generation) {
    if (conn.Generation() != generation)
        return;
    conn.pending = false;
    if (head.WantsClose() || head.truncated || head.BothFramings())
        conn.Close();
}

} // namespace vorlane::http
