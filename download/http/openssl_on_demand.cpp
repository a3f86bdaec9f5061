// SPDX-License-Identifier: GPL-3.0-or-later
// OpenSSL's functions as the client calls them, loaded on the first call.
//
// Linked, libssl and libcrypto are mapped and relocated before main: a third
// of what the window's start-up cost above a window with one line of text,
// for https that most runs never use. Each function here has OpenSSL's own signature (the
// headers check it) and forwards to the library's, found the first time it
// is called. A function that the client starts to use must be added here:
// without it, the program does not link.

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace {

constexpr const char* kLibrary = "libssl.so." OPENSSL_MSTR(OPENSSL_SHLIB_VERSION);

[[noreturn]] void Fail(const char* what) {
    // As the loader would have failed at start: the package depends on it.
    std::fprintf(stderr, "vorlane: %s\n", what ? what : kLibrary);
    std::abort();
}

void* Library() {
    static void* const handle = [] {
        void* h = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            Fail(::dlerror());
        return h;
    }();
    return handle;
}

// libcrypto's functions come through libssl's handle, which depends on it.
// The callers read errno after some of these calls, so the loading leaves it alone.
template <class Function> Function* Resolve(const char* name) {
    const int saved = errno;
    void* symbol = ::dlsym(Library(), name);
    if (symbol == nullptr)
        Fail(::dlerror());
    errno = saved;
    return reinterpret_cast<Function*>(symbol);
}

} // namespace

#define VORLANE_ON_DEMAND(Result, Name, Parameters, Arguments)                                     \
    extern "C" Result Name Parameters {                                                            \
        static decltype(Name)* const real = Resolve<decltype(Name)>(#Name);                        \
        return real Arguments;                                                                     \
    }

VORLANE_ON_DEMAND(void, BIO_clear_flags, (BIO * b, int flags), (b, flags))
VORLANE_ON_DEMAND(void*, BIO_get_data, (BIO * a), (a))
VORLANE_ON_DEMAND(int, BIO_get_new_index, (void), ())
VORLANE_ON_DEMAND(BIO_METHOD*, BIO_meth_new, (int type, const char* name), (type, name))
VORLANE_ON_DEMAND(int, BIO_meth_set_ctrl, (BIO_METHOD * m, long (*ctrl)(BIO*, int, long, void*)),
                  (m, ctrl))
VORLANE_ON_DEMAND(int, BIO_meth_set_read_ex,
                  (BIO_METHOD * m, int (*read)(BIO*, char*, size_t, size_t*)), (m, read))
VORLANE_ON_DEMAND(int, BIO_meth_set_write_ex,
                  (BIO_METHOD * m, int (*write)(BIO*, const char*, size_t, size_t*)), (m, write))
VORLANE_ON_DEMAND(BIO*, BIO_new, (const BIO_METHOD* type), (type))
VORLANE_ON_DEMAND(void, BIO_set_data, (BIO * a, void* ptr), (a, ptr))
VORLANE_ON_DEMAND(void, BIO_set_flags, (BIO * b, int flags), (b, flags))
VORLANE_ON_DEMAND(void, BIO_set_init, (BIO * a, int init), (a, init))
VORLANE_ON_DEMAND(int, BIO_test_flags, (const BIO* b, int flags), (b, flags))
VORLANE_ON_DEMAND(void, ERR_clear_error, (void), ())
VORLANE_ON_DEMAND(unsigned long, ERR_peek_last_error, (void), ())
VORLANE_ON_DEMAND(const char*, ERR_reason_error_string, (unsigned long e), (e))
VORLANE_ON_DEMAND(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg),
                  (ctx, cmd, larg, parg))
VORLANE_ON_DEMAND(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
VORLANE_ON_DEMAND(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* method), (method))
VORLANE_ON_DEMAND(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))
VORLANE_ON_DEMAND(void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback),
                  (ctx, mode, callback))
VORLANE_ON_DEMAND(int, SSL_connect, (SSL * ssl), (ssl))
VORLANE_ON_DEMAND(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg),
                  (ssl, cmd, larg, parg))
VORLANE_ON_DEMAND(void, SSL_free, (SSL * ssl), (ssl))
VORLANE_ON_DEMAND(X509_VERIFY_PARAM*, SSL_get0_param, (SSL * ssl), (ssl))
VORLANE_ON_DEMAND(int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
VORLANE_ON_DEMAND(long, SSL_get_verify_result, (const SSL* ssl), (ssl))
VORLANE_ON_DEMAND(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
VORLANE_ON_DEMAND(int, SSL_peek_ex, (SSL * ssl, void* buf, size_t num, size_t* readbytes),
                  (ssl, buf, num, readbytes))
VORLANE_ON_DEMAND(int, SSL_pending, (const SSL* s), (s))
VORLANE_ON_DEMAND(int, SSL_read_ex, (SSL * ssl, void* buf, size_t num, size_t* readbytes),
                  (ssl, buf, num, readbytes))
VORLANE_ON_DEMAND(int, SSL_set1_host, (SSL * s, const char* hostname), (s, hostname))
VORLANE_ON_DEMAND(void, SSL_set_bio, (SSL * s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
VORLANE_ON_DEMAND(void, SSL_set_hostflags, (SSL * s, unsigned int flags), (s, flags))
VORLANE_ON_DEMAND(int, SSL_shutdown, (SSL * s), (s))
VORLANE_ON_DEMAND(int, SSL_write_ex, (SSL * s, const void* buf, size_t num, size_t* written),
                  (s, buf, num, written))
VORLANE_ON_DEMAND(const SSL_METHOD*, TLS_client_method, (void), ())
VORLANE_ON_DEMAND(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ip),
                  (param, ip))
VORLANE_ON_DEMAND(const char*, X509_verify_cert_error_string, (long n), (n))
