// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Certificates for the TLS tests, made at run time with the openssl command
// line in a temporary folder that goes at exit: an authority that the
// process trusts, the server certificates it signs, and one signed by an
// authority that nobody trusts.

#include <memory>
#include <string>

#include "download/http/tests/script_server.h"
#include "tests/support/scratch.h"

namespace vorlane::test {

enum class Certificate {
    Good,        // for localhost and 127.0.0.1
    Expired,     // the same names, valid only in January 2020
    NotYetValid, // the same names, valid only from 2099
    OtherName,   // for other.example and 127.0.0.2
    Stranger,    // for localhost and 127.0.0.1, from an authority nobody trusts
};

class TestCa {
public:
    // Made on the first call; that call also points SSL_CERT_FILE at the
    // authority, so that every client of the process trusts it.
    static const TestCa& Trusted();

    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // The server's files for a certificate (one key serves them all).
    TlsFiles Files(Certificate which) const;
    // The trusted authority's certificate.
    std::string AuthorityFile() const { return folder_ + "/ca.pem"; }

private:
    TestCa();
    void Openssl(const std::vector<std::string>& arguments) const;

    ScratchDir scratch_{"vorlane-ca"};
    std::string folder_ = scratch_.path().string();
};

} // namespace vorlane::test
