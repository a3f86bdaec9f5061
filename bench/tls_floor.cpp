// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for an https download into a file: OpenSSL decrypts into a
// buffer, and the buffer goes to the file when full. Trusts what OpenSSL's
// defaults trust (SSL_CERT_FILE), as the client does.

#include <fcntl.h>
#include <openssl/ssl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/floor.h"

using namespace floor_row;

int main(int argc, char** argv) {
    if (argc != 3)
        Fail("usage: tls_floor https://HOST:PORT/PATH OUTFILE");
    const Target target = Split(argv[1], "443");
    // The default verify paths and SSL_VERIFY_PEER make SSL_connect fail on a certificate that
    // these paths do not trust.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr || SSL_CTX_set_default_verify_paths(context) != 1)
        Fail("no TLS context");
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL* tls = SSL_new(context);
    const int socket = Connect(target);
    // The host name is sent for SNI, and SSL_set1_host makes the handshake check that the
    // certificate names that host.
    if (tls == nullptr || SSL_set_fd(tls, socket) != 1 ||
        SSL_set_tlsext_host_name(tls, target.host.c_str()) != 1 ||
        SSL_set1_host(tls, target.host.c_str()) != 1 || SSL_connect(tls) != 1)
        Fail("the TLS handshake failed");
    const std::string request = Request(target);
    if (SSL_write(tls, request.data(), static_cast<int>(request.size())) <= 0)
        Fail("the request was not sent");

    // One reader serves ReadHead and the body loop alike, so both read through the same TLS
    // stream.
    auto read = [tls](char* data, std::size_t size) -> long {
        return SSL_read(tls, data, static_cast<int>(size));
    };
    std::string body;
    long long left = ReadHead(read, body);
    const int file = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        Fail("the file cannot be made");
    // Bytes already read past the head are written first and taken off left, so the loop reads
    // only the rest.
    WriteAll(file, body.data(), body.size());
    left -= static_cast<long long>(body.size());

    std::vector<char> buffer(128 * 1024);
    while (left > 0) {
        std::size_t filled = 0;
        // The buffer fills until it is full or holds the whole rest, so the file is written in 128
        // KiB pieces: left = 300 KiB gives writes of 128, 128 and 44 KiB.
        while (filled < buffer.size() && static_cast<long long>(filled) < left) {
            const long got = read(buffer.data() + filled, buffer.size() - filled);
            // A zero or negative read means the connection ended or failed before the body's full
            // length arrived.
            if (got <= 0)
                Fail("the body was cut");
            filled += static_cast<std::size_t>(got);
        }
        WriteAll(file, buffer.data(), filled);
        left -= static_cast<long long>(filled);
    }
    SSL_free(tls);
    SSL_CTX_free(context);
    ::close(socket);
    // The exit status follows close of the file, which can still report a failed write.
    return ::close(file) == 0 ? 0 : 1;
}
