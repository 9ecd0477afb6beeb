/*
 * Stands between the program's OpenSSL calls and a libssl opened at run time. One macro table
 * lists the functions and is expanded three times: into an enum of indexes, an array of symbol
 * names, and the forwarders at the end, which carry OpenSSL's own names. The first call of Loaded
 * looks up the whole table and keeps the outcome, good or bad, for the life of the process. From
 * then on a forwarder takes its pointer from the array by index and calls through it. A new
 * OpenSSL call in the program needs a new row in the table.
 */
#include "http/openssl_library.h"

#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace quillmon::http {
namespace {

// The library the headers describe; libssl pulls in libcrypto, and symbols
// looked up through its handle are found in either.
static_assert(OPENSSL_VERSION_MAJOR == 3, "the forwarders below are written for OpenSSL 3");
// The versioned name belongs to the OpenSSL 3 binary interface, the same major version the
// assertion above demands of the headers. The plain "libssl.so" is usually installed only with
// development packages and could point to another major version.
constexpr const char* kLibrary = "libssl.so.3";

// Every OpenSSL function called: return type, name, parameters, arguments.
#define QUILLMON_OPENSSL_FUNCTIONS(X)                                                             \
  X(int, ASN1_TIME_to_tm, (const ASN1_TIME* s, struct tm* tm), (s, tm))                           \
  X(long, BIO_ctrl, (BIO * b, int cmd, long larg, void* parg), (b, cmd, larg, parg))              \
  X(size_t, BIO_ctrl_pending, (BIO * b), (b))                                                     \
  X(int, BIO_free, (BIO * a), (a))                                                                \
  X(int, BIO_new_bio_pair, (BIO * *bio1, size_t writebuf1, BIO * *bio2, size_t writebuf2),        \
    (bio1, writebuf1, bio2, writebuf2))                                                           \
  X(BIO*, BIO_new, (const BIO_METHOD* type), (type))                                              \
  X(BIO*, BIO_new_mem_buf, (const void* buf, int len), (buf, len))                                \
  X(int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen))                              \
  X(const BIO_METHOD*, BIO_s_mem, (void), ())                                                     \
  X(int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen))                       \
  X(int, CRYPTO_memcmp, (const void* a, const void* b, size_t len), (a, b, len))                  \
  X(void, ERR_clear_error, (void), ())                                                            \
  X(unsigned long, ERR_get_error, (void), ())                                                     \
  X(unsigned long, ERR_peek_last_error, (void), ())                                               \
  X(const char*, ERR_lib_error_string, (unsigned long e), (e))                                    \
  X(const char*, ERR_reason_error_string, (unsigned long e), (e))                                 \
  X(void, EVP_PKEY_free, (EVP_PKEY * key), (key))                                                 \
  X(const EVP_MD*, EVP_sha256, (void), ())                                                        \
  X(unsigned char*, HMAC,                                                                         \
    (const EVP_MD* md, const void* key, int keyLength, const unsigned char* data,                 \
     size_t dataLength, unsigned char* out, unsigned int* outLength),                             \
    (md, key, keyLength, data, dataLength, out, outLength))                                       \
  X(void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))                                   \
  X(EVP_PKEY*, PEM_read_bio_PrivateKey, (BIO * b, EVP_PKEY * *x, pem_password_cb * cb, void* u),  \
    (b, x, cb, u))                                                                                \
  X(X509*, PEM_read_bio_X509, (BIO * b, X509 * *x, pem_password_cb * cb, void* u), (b, x, cb, u)) \
  X(int, RAND_bytes, (unsigned char* buf, int num), (buf, num))                                   \
  X(int, SSL_CTX_add_client_CA, (SSL_CTX * ctx, X509 * x), (ctx, x))                              \
  X(int, SSL_CTX_check_private_key, (const SSL_CTX* ctx), (ctx))                                  \
  X(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))  \
  X(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))                                                   \
  X(X509*, SSL_CTX_get0_certificate, (const SSL_CTX* ctx), (ctx))                                 \
  X(X509_STORE*, SSL_CTX_get_cert_store, (const SSL_CTX* ctx), (ctx))                             \
  X(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * ctx), (ctx))                        \
  X(void*, SSL_CTX_get_ex_data, (const SSL_CTX* ctx, int idx), (ctx, idx))                        \
  X(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* method), (method))                                  \
  X(int, SSL_CTX_set_cipher_list, (SSL_CTX * ctx, const char* str), (ctx, str))                   \
  X(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * ctx, void* u), (ctx, u))             \
  X(int, SSL_CTX_set_ex_data, (SSL_CTX * ctx, int idx, void* data), (ctx, idx, data))             \
  X(uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t options), (ctx, options))             \
  X(int, SSL_CTX_set_session_id_context,                                                          \
    (SSL_CTX * ctx, const unsigned char* id, unsigned int length), (ctx, id, length))             \
  X(void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback),                  \
    (ctx, mode, callback))                                                                        \
  X(int, SSL_CTX_use_PrivateKey, (SSL_CTX * ctx, EVP_PKEY * key), (ctx, key))                     \
  X(int, SSL_CTX_use_certificate, (SSL_CTX * ctx, X509 * x), (ctx, x))                            \
  X(int, SSL_accept, (SSL * ssl), (ssl))                                                          \
  X(int, SSL_connect, (SSL * ssl), (ssl))                                                         \
  X(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))          \
  X(int, SSL_do_handshake, (SSL * ssl), (ssl))                                                    \
  X(void, SSL_free, (SSL * ssl), (ssl))                                                           \
  X(int, SSL_free_buffers, (SSL * ssl), (ssl))                                                    \
  X(int, SSL_get_error, (const SSL* ssl, int ret), (ssl, ret))                                    \
  X(void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))                                \
  X(BIO*, SSL_get_rbio, (const SSL* ssl), (ssl))                                                  \
  X(int, SSL_get_shutdown, (const SSL* ssl), (ssl))                                               \
  X(int, SSL_has_pending, (const SSL* ssl), (ssl))                                                \
  X(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))                                                        \
  X(int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))                              \
  X(void, SSL_set_accept_state, (SSL * ssl), (ssl))                                               \
  X(void, SSL_set_bio, (SSL * ssl, BIO * rbio, BIO * wbio), (ssl, rbio, wbio))                    \
  X(int, SSL_set_ex_data, (SSL * ssl, int idx, void* data), (ssl, idx, data))                     \
  X(int, SSL_up_ref, (SSL * ssl), (ssl))                                                          \
  X(int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))                       \
  X(const SSL_METHOD*, TLS_client_method, (void), ())                                             \
  X(const SSL_METHOD*, TLS_method, (void), ())                                                    \
  X(const SSL_METHOD*, TLS_server_method, (void), ())                                             \
  X(int, X509_STORE_add_cert, (X509_STORE * store, X509 * x), (store, x))                         \
  X(int, X509_cmp_current_time, (const ASN1_TIME* s), (s))                                        \
  X(void, X509_free, (X509 * x), (x))                                                             \
  X(const ASN1_TIME*, X509_get0_notAfter, (const X509* x), (x))                                   \
  X(const ASN1_TIME*, X509_get0_notBefore, (const X509* x), (x))

// One index per row of the table, in the table's order. Count comes after the last row, so it
// equals the number of functions and sizes the arrays. The enum is scoped, which keeps
// Function::SSL_read apart from the global function SSL_read.
enum class Function : std::size_t {
// Takes only the name from each row; the comma after it makes the row an enumerator.
#define QUILLMON_OPENSSL_ENUM(ret, name, params, args) name,
  QUILLMON_OPENSSL_FUNCTIONS(QUILLMON_OPENSSL_ENUM)
#undef QUILLMON_OPENSSL_ENUM
      Count
};

// The symbol names as strings, from the same table as the enum, so kNames[i] always names the
// function with index i. Rows can be added, removed or reordered without touching this array.
constexpr std::array<const char*, static_cast<std::size_t>(Function::Count)> kNames = {
#define QUILLMON_OPENSSL_NAME(ret, name, params, args) #name,
    QUILLMON_OPENSSL_FUNCTIONS(QUILLMON_OPENSSL_NAME)
#undef QUILLMON_OPENSSL_NAME
};

// The outcome of the one load. The pointers are to be used only when `loaded` holds success: after
// a failure some or all of them are null.
struct Library {
  Result<void> loaded;
  // Addresses in the order of kNames, kept as untyped pointers because each function has its own
  // signature; Resolved casts them back.
  std::array<void*, kNames.size()> functions{};
};

// Opens the library and looks up every function in the table at once, so that a missing one is
// reported here by name and not in the middle of a handshake. RTLD_NOW also makes dlopen itself
// fail if the library has references that cannot be resolved. RTLD_LOCAL keeps its symbols from
// being used to resolve those of libraries loaded later.
Library Load() {
  Library library;
  // Kept loaded for the life of the process, never closed.
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror describes the latest failure of the dl functions, and its buffer may be reused by
    // the next one, so the text is copied right away.
    library.loaded =
        Fail(Error("loading OpenSSL for TLS and basic auth: " + std::string(dlerror())));
    return library;
  }
  // The handle of libssl is enough for the libcrypto names as well, such as HMAC or RAND_bytes,
  // because dlsym also searches the dependencies of the library it is given.
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    library.functions[i] = dlsym(handle, kNames[i]);
    // One missing function fails the whole load, even if the program would never have called it.
    // The entries after it stay null, which is harmless because Resolved looks at `loaded` before
    // it reads a pointer.
    if (library.functions[i] == nullptr) {
      library.loaded = Fail(Error(fmt::format(
          "loading OpenSSL for TLS and basic auth: {} has no {}", kLibrary, kNames[i])));
      return library;
    }
  }
  // `loaded` has not been touched on this path: its default value stands for success.
  return library;
}

// Gives every caller the same Library. The language runs the initializer of a local static once,
// and threads that arrive during it wait, so the lookups need no lock of their own. A failed load
// is kept too and is not tried again.
const Library& Loaded() {
  static const Library library = Load();
  return library;
}

// Pointer is the exact function pointer type, which the forwarder takes from the OpenSSL header's
// declaration. The cast back from void* relies on POSIX, where dlsym returns function addresses
// this way.
template <typename Pointer>
Pointer Resolved(Function function) {
  const Library& library = Loaded();
  if (!library.loaded) {
    // A forwarder has no way to report a failed load: its return type is OpenSSL's, and a made-up
    // value could be taken for a real result. So the reason is printed and the process ends.
    std::fprintf(stderr, "%s\n", library.loaded.error().Message().c_str());
    std::abort();
  }
  return reinterpret_cast<Pointer>(library.functions[static_cast<std::size_t>(function)]);
}

}  // namespace

// Returns a copy of the stored outcome, so a caller can report the failure as an ordinary error
// before any forwarder is reached.
Result<void> LoadOpenSsl() {
  return Loaded().loaded;
}

}  // namespace quillmon::http

// The forwarders. Hidden: a program that also links libssl itself (the tests
// do) keeps the library's own functions for the library's own calls.
#define QUILLMON_OPENSSL_FORWARD(ret, name, params, args)                                    \
  extern "C" __attribute__((visibility("hidden"))) ret name params {                         \
    return quillmon::http::Resolved<decltype(&::name)>(quillmon::http::Function::name) args; \
  }
// Defines one function per row. The row for SSL_free becomes a function SSL_free(SSL* ssl) that
// fetches the pointer at Function::SSL_free and calls it with (ssl). For rows that return void,
// `return` in front of a void call is valid C++. A row whose parameters differ from the header's
// declaration does not compile, since two C functions of one name cannot have different
// signatures.
QUILLMON_OPENSSL_FUNCTIONS(QUILLMON_OPENSSL_FORWARD)
#undef QUILLMON_OPENSSL_FORWARD
