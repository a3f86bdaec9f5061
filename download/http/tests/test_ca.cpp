// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/tests/test_ca.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp, so each openssl child inherits this process's environment.
extern char** environ;

namespace vorlane::test {

namespace {

// Everything that the openssl commands below read: our own, so that the
// system's configuration changes nothing.
std::string Config(const std::string& folder) {
    // The ca section keeps its database, serial and new certificates in the folder. The any_name
    // policy demands only a commonName. The extension sections give the authority CA:TRUE and the
    // two server certificates serverAuth, with their own names and addresses.
    return "[req]\n"
           "distinguished_name = dn\n"
           "[dn]\n"
           "[ca]\n"
           "default_ca = test_ca\n"
           "[test_ca]\n"
           "database = " +
           folder +
           "/index.txt\n"
           "serial = " +
           folder +
           "/serial\n"
           "new_certs_dir = " +
           folder +
           "\n"
           "default_md = sha256\n"
           "policy = any_name\n"
           "unique_subject = no\n"
           "[any_name]\n"
           "commonName = supplied\n"
           "[authority]\n"
           "basicConstraints = critical, CA:TRUE\n"
           "keyUsage = critical, keyCertSign, cRLSign\n"
           "subjectKeyIdentifier = hash\n"
           "[localhost]\n"
           "basicConstraints = CA:FALSE\n"
           "keyUsage = critical, digitalSignature\n"
           "extendedKeyUsage = serverAuth\n"
           "subjectAltName = DNS:localhost, IP:127.0.0.1\n"
           "[other]\n"
           "basicConstraints = CA:FALSE\n"
           "keyUsage = critical, digitalSignature\n"
           "extendedKeyUsage = serverAuth\n"
           "subjectAltName = DNS:other.example, IP:127.0.0.2\n";
}

// The stream state is checked after writing, so a failed open or write throws instead of leaving a
// short file.
void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("TestCa: cannot write " + path);
}

// Maps each certificate to its file in the folder; a value outside the enum yields "".
const char* FileName(Certificate which) {
    switch (which) {
    case Certificate::Good:
        return "good.pem";
    case Certificate::Expired:
        return "expired.pem";
    case Certificate::NotYetValid:
        return "not-yet-valid.pem";
    case Certificate::OtherName:
        return "other.pem";
    case Certificate::Stranger:
        return "stranger.pem";
    }
    return "";
}

} // namespace

// A function-local static is built once, on the first call, and then kept until exit. It uses new
// because the constructor is private.
const TestCa& TestCa::Trusted() {
    static const std::unique_ptr<TestCa> ca(new TestCa);
    return *ca;
}

// index.txt and serial are the database that the ca command reads and updates; serial starts at
// 1000. SSL_CERT_FILE is set only after every openssl command has succeeded, because any failure
// throws first.
TestCa::TestCa() {
    const std::string f = folder_ + "/";
    const std::string config = f + "openssl.cnf";
    Write(config, Config(folder_));
    Write(f + "index.txt", "");
    Write(f + "serial", "1000\n");

    // An unencrypted P-256 key, so that no command asks for a passphrase.
    const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                             "-nodes"};
    // Makes a self-signed authority valid for 30 days, writing name.key and name.pem.
    auto authority = [&](const std::string& name, const std::string& subject) {
        std::vector<std::string> args = {"req",       "-x509", "-config", config,  "-extensions",
                                         "authority", "-days", "30",      "-subj", subject};
        args.insert(args.end(), newKey.begin(), newKey.end());
        args.insert(args.end(), {"-keyout", f + name + ".key", "-out", f + name + ".pem"});
        Openssl(args);
    };
    authority("ca", "/CN=Vorlane test authority");
    authority("stranger-ca", "/CN=Vorlane stranger authority");

    Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
             f + "server.key"});
    // Both requests are signed with the one server.key, which is why Files always hands out that
    // key.
    for (const char* name : {"localhost", "other.example"})
        Openssl({"req", "-new", "-config", config, "-key", f + "server.key", "-subj",
                 std::string("/CN=") + name, "-out", f + name + ".csr"});

    // Fixed serials 1 to 3. Stranger reuses the localhost request but is signed by the untrusted
    // authority.
    auto sign = [&](const std::string& out, const std::string& csr, const std::string& ca,
                    const std::string& section, const std::string& serial) {
        Openssl({"x509", "-req", "-in", f + csr, "-CA", f + ca + ".pem", "-CAkey", f + ca + ".key",
                 "-set_serial", serial, "-days", "30", "-extfile", config, "-extensions", section,
                 "-out", f + out});
    };
    sign(FileName(Certificate::Good), "localhost.csr", "ca", "localhost", "1");
    sign(FileName(Certificate::OtherName), "other.example.csr", "ca", "other", "2");
    sign(FileName(Certificate::Stranger), "localhost.csr", "stranger-ca", "localhost", "3");

    // x509 cannot give a certificate a period of our choice; the ca command can.
    auto period = [&](Certificate which, const std::string& start, const std::string& end) {
        // Dates are given as YYYYMMDDHHMMSSZ. These certificates draw their serials from the
        // serial file and are recorded in index.txt.
        Openssl({"ca", "-batch", "-notext", "-config", config, "-cert", f + "ca.pem", "-keyfile",
                 f + "ca.key", "-extensions", "localhost", "-startdate", start, "-enddate", end,
                 "-in", f + "localhost.csr", "-out", f + FileName(which)});
    };
    period(Certificate::Expired, "20200101000000Z", "20200201000000Z");
    period(Certificate::NotYetValid, "20990101000000Z", "20990201000000Z");

    ::setenv("SSL_CERT_FILE", AuthorityFile().c_str(), 1);
}

TestCa::~TestCa() = default;

TlsFiles TestCa::Files(Certificate which) const {
    // Only the certificate and key are set; maxVersion and the trickle fields keep their defaults.
    return {folder_ + "/" + FileName(which), folder_ + "/server.key"};
}

// Runs openssl with arguments; its output goes to a log in the folder,
// shown when it fails.
void TestCa::Openssl(const std::vector<std::string>& arguments) const {
    // The log is truncated on each run, so it holds only the latest command's output.
    const std::string log = folder_ + "/openssl.log";
    std::vector<std::string> words = {"openssl"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the buffers of words, which must stay alive until the spawn returns. The
    // nullptr at the end terminates the list.
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null so that openssl cannot wait on a terminal; stdout goes
    // to the log and stderr is duplicated onto it.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Success needs all of these: the spawn worked, the child was reaped, and it exited normally
    // with status 0. Anything else falls through to throw the command line and the log.
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0)
        return;
    std::ifstream in(log);
    std::ostringstream output;
    output << in.rdbuf();
    std::string command;
    for (const std::string& w : words)
        command += w + " ";
    throw std::runtime_error("TestCa: " + command + "failed:\n" + output.str());
}

} // namespace vorlane::test
