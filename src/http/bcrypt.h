#pragma once

#include <string>
#include <string_view>

namespace quillmon::http {

// Whether `hash` is a bcrypt hash the system's libcrypt verifies:
// "$2a$", "$2b$" or "$2y$", a two-digit cost from 04 to 31, "$", then 53
// characters of bcrypt's base-64 alphabet (salt and digest).
bool IsBcryptHash(std::string_view hash);

// Whether `password` hashes to `hash`. Runs the full bcrypt: tens of
// milliseconds at the usual cost, so never on the I/O thread. The result is
// compared in constant time.
bool BcryptMatches(std::string_view password, const std::string& hash);

}  // namespace quillmon::http
