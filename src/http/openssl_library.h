#pragma once

#include "util/error.h"

namespace quillmon::http {

// The service calls OpenSSL only for TLS and basic auth, so libssl and
// libcrypto are not linked: they are loaded when a web configuration file
// asks for either (mapping them costs ~1.7 MiB of resident memory that a
// plain-HTTP service would carry for nothing). Every OpenSSL function the
// service and Asio's TLS stream call is defined in openssl_library.cpp as a
// forwarder to the loaded library.
//
// Loads libssl (and with it libcrypto) once; later calls return the first
// call's result. Call it before anything that uses OpenSSL: a forwarder
// called without a loaded library ends the process with a message.
Result<void> LoadOpenSsl();

}  // namespace quillmon::http
