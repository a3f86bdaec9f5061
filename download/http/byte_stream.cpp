// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vorlane::http {

// Only what has been received is ever read: the buffer needs no zeroing, and
// untouched, its pages cost nothing until the first download.
ByteStream::ByteStream() : buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

void ByteStream::Open(const std::string& host, std::uint16_t port, const Waits& waits,
                      const TlsContext* tls) {
    // Shutting what is open first also empties the buffer, so no bytes of an earlier connection
    // reach the new one.
    Close();
    Connect(host, port, waits, tls);
    reuse_.On(ReuseEvent::Opened);
}

void ByteStream::Close() {
    Shut();
    begin_ = end_ = 0;
    reuse_.On(ReuseEvent::Closed);
}

std::size_t ByteStream::Receive(std::size_t max, const Waits& waits) {
    max = std::min(max, FreeSpace());
    if (max == 0)
        return 0;
    const std::size_t n = ReceiveInto(buffer_.get() + end_, max, waits);
    // kWoken is not a byte count, so the buffer's end moves only for bytes really read.
    if (n != kWoken)
        end_ += n;
    return n;
}

std::size_t ByteStream::ReadFrom(int fd, std::size_t size) {
    size = std::min(size, FreeSpace());
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer_.get() + end_, size - got);
        // An interrupted read is retried; an error or the pipe's end stops the loop, and the short
        // count returned lets the caller, as Spill does, see that bytes are missing.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        end_ += static_cast<std::size_t>(n);
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void ByteStream::Compact() {
    // An empty buffer starts over at its front with no copy.
    if (begin_ == end_) {
        begin_ = end_ = 0;
        return;
    }
    if (begin_ == 0)
        return;
    // memmove, since the bytes left may overlap their new place.
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
}

} // namespace vorlane::http
