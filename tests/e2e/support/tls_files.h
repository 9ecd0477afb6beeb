#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "support/fixture_tree.h"

namespace quillmon::testing {

// Whether the openssl command is there to make certificates.
bool HaveOpensslCli();

// Makes a self-signed certificate for `commonName` (with localhost, 127.0.0.1
// and ::1 as names) and its unencrypted EC key at `certPath` and `keyPath`
// through the openssl command; false when it fails.
bool MakeSelfSignedCertificate(const std::string& certPath, const std::string& keyPath,
                               std::string_view commonName);

// As MakeSelfSignedCertificate, made here rather than by the openssl command,
// valid only from `notBefore` until `notAfter`.
bool MakeCertificateValidBetween(const std::string& certPath, const std::string& keyPath,
                                 std::string_view commonName, std::time_t notBefore,
                                 std::time_t notAfter);

// The subject common name of the first certificate in the PEM text.
std::string CommonNameOf(const std::string& pem);

// A bcrypt hash of `password` at `cost` ("$2b$..."), made by libcrypt.
std::string BcryptHashOf(std::string_view password, int cost = 4);

}  // namespace quillmon::testing
