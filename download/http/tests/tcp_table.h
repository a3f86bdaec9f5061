// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the kernel's table of TCP sockets says of this network namespace.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace vorlane::test {

// States as the table writes them.
inline constexpr const char* kSynSent = "02";
inline constexpr const char* kCloseWait = "08"; // the peer has closed its side

// Sockets whose remote end is 127.0.0.1:port, in state.
inline int SocketsTo(std::uint16_t port, const char* state) {
    char remote[32];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    int count = 0;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, rem, st;
        fields >> slot >> local >> rem >> st;
        count += rem == remote && st == state;
    }
    return count;
}

} // namespace vorlane::test
