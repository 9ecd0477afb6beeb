#pragma once

#include <string>
#include <string_view>

namespace quillmon::http {

// The costs a bcrypt hash may have to be used here. bcrypt itself allows 4
// to 31, but each step doubles the time of one check: at 31 a single wrong
// password would keep a core busy for days.
inline constexpr int kMinBcryptCost = 4;
inline constexpr int kMaxBcryptCost = 14;

// Whether `hash` has the form of a bcrypt hash the system's libcrypt
// verifies: "$2a$", "$2b$" or "$2y$", a two-digit cost, "$", then 53
// characters of bcrypt's base-64 alphabet (salt and digest). The cost is
// judged apart (BcryptCost).
bool IsBcryptHash(std::string_view hash);

// The cost of a hash that IsBcryptHash accepts.
int BcryptCost(std::string_view hash);

// Whether `password` hashes to `hash`. Runs the full bcrypt: tens of
// milliseconds at the usual cost, so never on the I/O thread. A hash whose
// cost is outside kMinBcryptCost..kMaxBcryptCost matches nothing. The result
// is compared in constant time.
bool BcryptMatches(std::string_view password, const std::string& hash);

}  // namespace quillmon::http
