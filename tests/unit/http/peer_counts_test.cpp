/*
 * Counts places held per address, up to a limit passed with each call, and checks that a refused
 * take leaves the count unchanged.
 */
#include "http/peer_counts.h"

#include <gtest/gtest.h>

namespace quillmon::http {
namespace {

TEST(PeerCountsTest, EachAddressHoldsUpToTheMostApartFromTheOthers) {
  PeerCounts counts;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(counts.TryAdd("192.0.2.1", 3)) << i;
  EXPECT_FALSE(counts.TryAdd("192.0.2.1", 3));
  EXPECT_EQ(counts.Of("192.0.2.1"), 3u);
  EXPECT_TRUE(counts.TryAdd("2001:db8::1", 3));
  EXPECT_EQ(counts.Of("2001:db8::1"), 1u);

  // One removal takes the count from 3 to 2, so exactly one more add fits before the limit refuses
  // again.
  counts.Remove("192.0.2.1");
  EXPECT_TRUE(counts.TryAdd("192.0.2.1", 3));
  EXPECT_FALSE(counts.TryAdd("192.0.2.1", 3));
  for (int i = 0; i < 3; ++i) counts.Remove("192.0.2.1");
  EXPECT_EQ(counts.Of("192.0.2.1"), 0u);
  // Nothing to remove: nothing changes.
  counts.Remove("192.0.2.1");
  EXPECT_EQ(counts.Of("192.0.2.1"), 0u);
  EXPECT_FALSE(counts.TryAdd("198.51.100.1", 0));
  EXPECT_EQ(counts.Of("198.51.100.1"), 0u);
}

}  // namespace
}  // namespace quillmon::http
