// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Private network and mount namespaces for tests that need their own
// loopback, hosts file or resolver: made by a test binary's main() before
// any thread starts, as root; where they cannot be made, the tests skip.

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlane::test {

inline std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Loopback up, and 127.0.0.2 beside 127.0.0.1: with loopback's own address
// alone, AI_ADDRCONFIG finds no IPv4 address and asks for none.
inline std::string BringUpLoopback() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Errno("socket");
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    std::string error;
    if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
        error = Errno("SIOCGIFFLAGS");
    ifr.ifr_flags |= IFF_UP;
    if (error.empty() && ::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
        error = Errno("SIOCSIFFLAGS");
    ifreq alias{};
    std::strcpy(alias.ifr_name, "lo:2");
    auto& sa = reinterpret_cast<sockaddr_in&>(alias.ifr_addr);
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &sa.sin_addr);
    if (error.empty() && ::ioctl(fd, SIOCSIFADDR, &alias) != 0)
        error = Errno("SIOCSIFADDR");
    ::close(fd);
    return error;
}

inline std::string MakeNamespace() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return Errno("unshare");
    // Our bind mounts must not reach the system's mount namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Errno("making / private");
    return BringUpLoopback();
}

// A file mounted over another for one test.
class BindFile {
public:
    BindFile(const std::string& source, const std::string& target) : target_(target) {
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            error_ = Errno(("bind " + target).c_str());
    }
    ~BindFile() {
        if (error_.empty())
            ::umount2(target_.c_str(), MNT_DETACH);
    }
    BindFile(const BindFile&) = delete;
    BindFile& operator=(const BindFile&) = delete;
    const std::string& Error() const { return error_; }

private:
    std::string target_;
    std::string error_;
};

} // namespace vorlane::test
