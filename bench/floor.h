// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the two floor rows share: the address split, the connection, and the
// response head read up to the body. No redirects, no chunked bodies: the
// bench's server gives a length for every file.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace floor_row {

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "floor: %s\n", what);
    std::exit(1);
}

struct Target {
    std::string host;
    std::string port;
    std::string path;
};

// "scheme://host:port/path", as run.sh writes it.
inline Target Split(const std::string& url, const char* defaultPort) {
    const auto hostStart = url.find("://");
    if (hostStart == std::string::npos)
        Fail("the address has no scheme");
    const auto pathStart = url.find('/', hostStart + 3);
    std::string authority = url.substr(hostStart + 3, pathStart - hostStart - 3);
    Target target{authority, defaultPort,
                  pathStart == std::string::npos ? "/" : url.substr(pathStart)};
    if (const auto colon = authority.rfind(':'); colon != std::string::npos)
        target = {authority.substr(0, colon), authority.substr(colon + 1), target.path};
    return target;
}

inline int Connect(const Target& target) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) != 0)
        Fail("the host is not found");
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        Fail("no connection");
    return fd;
}

inline std::string Request(const Target& target) {
    return "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host +
           "\r\nConnection: close\r\n\r\n";
}

// Reads with read(buffer, size) until the head's end; leaves the body's first
// bytes in body and returns the Content-Length.
template <class Read> long long ReadHead(Read read, std::string& body) {
    std::string received;
    char buffer[16384];
    std::size_t end;
    while ((end = received.find("\r\n\r\n")) == std::string::npos) {
        const long got = read(buffer, sizeof buffer);
        if (got <= 0)
            Fail("the head was cut");
        received.append(buffer, static_cast<std::size_t>(got));
    }
    if (received.compare(0, 7, "HTTP/1.") != 0 || received.compare(8, 5, " 200 ") != 0)
        Fail("the status is not 200");
    const auto field = received.find("\r\nContent-Length:");
    if (field == std::string::npos || field > end)
        Fail("the head has no Content-Length");
    body = received.substr(end + 4);
    return std::atoll(received.c_str() + field + 17);
}

inline void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put <= 0)
            Fail("the file cannot be written");
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

} // namespace floor_row
