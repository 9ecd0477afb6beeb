/*
 * Tests recognising a bcrypt hash, reading its cost and matching a password against it.
 * Recognition looks at the form alone, while matching also refuses costs outside the allowed
 * range, so the two can disagree about the same string.
 */
#include "http/bcrypt.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/tls_files.h"

namespace quillmon::http {
namespace {

TEST(BcryptTest, RecognisesBcryptHashesOnly) {
  const std::string made = testing::BcryptHashOf("pw");
  // The accepted form is $2a$, $2b$ or $2y$, two cost digits, another $ and 53 characters of salt
  // and digest, 60 in all. The false cases each break one part, such as a length of 59 or a "!"
  // outside the alphabet.
  const struct {
    std::string hash;
    bool bcrypt;
  } cases[] = {
      {made, true},
      {"$2y$10$X0h1gDsPszWURQaxFh.zoubFi6DXncSjhoQNJgRrnGs7EsimhC7zG", true},
      {"$2a$10$X0h1gDsPszWURQaxFh.zoubFi6DXncSjhoQNJgRrnGs7EsimhC7zG", true},
      {"$2x$10$X0h1gDsPszWURQaxFh.zoubFi6DXncSjhoQNJgRrnGs7EsimhC7zG", false},
      {"$2b$1x$X0h1gDsPszWURQaxFh.zoubFi6DXncSjhoQNJgRrnGs7EsimhC7zG", false},
      {"$2b$10X0h1gDsPszWURQaxFh.zoubFi6DXncSjhoQNJgRrnGs7EsimhC7zG$", false},
      {"$2b$10$X0h1gDsPszWURQaxFh.zoubFi6DXncSjhoQNJgRrnGs7EsimhC7z", false},
      {"$2b$10$X0h1gDsPszWURQaxFh.zoubFi6DXncSjhoQNJgRrnGs7EsimhC7z!", false},
      {"$6$salt$hash", false},
      {"plain", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBcryptHash(c.hash), c.bcrypt) << c.hash;
}

TEST(BcryptTest, ReadsTheCost) {
  // Costs such as 3 and 99 still count as well-formed here; {:02} pads 3 to "03".
  for (const int cost : {3, 4, 10, 14, 15, 31, 99}) {
    const std::string hash =
        fmt::format("$2b${:02}$X0h1gDsPszWURQaxFh.zoubFi6DXncSjhoQNJgRrnGs7EsimhC7zG", cost);
    ASSERT_TRUE(IsBcryptHash(hash)) << hash;
    EXPECT_EQ(BcryptCost(hash), cost);
  }
}

TEST(BcryptTest, AHashOutsideTheAllowedCostsMatchesNothing) {
  // The cost-4 hash with its cost field changed: libcrypt would run it at
  // the new cost (for days at 31), so it must never get that far.
  const std::string hash = testing::BcryptHashOf("pw", kMinBcryptCost);
  ASSERT_TRUE(BcryptMatches("pw", hash));
  // The cost digits sit at offsets 4 and 5, after "$2b$".
  for (const char* cost : {"03", "15", "31"}) {
    EXPECT_FALSE(BcryptMatches("pw", hash.substr(0, 4) + cost + hash.substr(6))) << cost;
  }
}

TEST(BcryptTest, MatchesOnlyTheRightPassword) {
  const std::string hash = testing::BcryptHashOf("correct horse");
  ASSERT_TRUE(IsBcryptHash(hash)) << hash;
  EXPECT_TRUE(BcryptMatches("correct horse", hash));
  // The "$2y$" spelling of the same hash verifies as well.
  EXPECT_TRUE(BcryptMatches("correct horse", "$2y$" + hash.substr(4)));
  EXPECT_FALSE(BcryptMatches("correct horsE", hash));
  EXPECT_FALSE(BcryptMatches("", hash));
  // 13 letters, a NUL and an x: the explicit length keeps the part after the NUL, which must
  // count.
  EXPECT_FALSE(BcryptMatches(std::string("correct horse\0x", 15), hash));
  EXPECT_FALSE(BcryptMatches("correct horse", "not a hash"));
}

}  // namespace
}  // namespace quillmon::http
