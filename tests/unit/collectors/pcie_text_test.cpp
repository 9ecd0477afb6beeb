/*
 * Runs the two PCIe text parsers over literal strings, so no device or sysfs tree is involved.
 * ParseLinkSpeed turns a link speed text into transfers per second, and ParseAerCounts turns a
 * multi-line counter text into a total and an ordered list of named counts. Both return a result
 * that holds either a value or an error with a message. The tests therefore check that a result
 * has the expected state before they look at its value or its message.
 */
#include "collectors/pcie_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmon::collectors {
namespace {

using ::testing::HasSubstr;

// The texts drivers/pci writes: PCI_SPEED strings of current kernels
// ("2.5 GT/s PCIe" ... "64.0 GT/s PCIe"), the older switch's "2.5 GT/s",
// "5 GT/s", "8 GT/s", and the unknown speed of both.
TEST(ParseLinkSpeedTest, KernelTextsGiveTransfersPerSecond) {
  const struct {
    std::string text;
    // Empty means the text was understood as an unknown speed, which is a successful parse and not
    // an error.
    std::optional<double> speed;
  } cases[] = {
      {"2.5 GT/s PCIe\n", 2.5e9},
      {"5.0 GT/s PCIe", 5e9},
      {"8.0 GT/s PCIe\n", 8e9},
      {"16.0 GT/s PCIe\n", 16e9},
      {"32.0 GT/s PCIe", 32e9},
      {"64.0 GT/s PCIe", 64e9},
      {"2.5 GT/s\n", 2.5e9},
      {"5 GT/s", 5e9},
      {"8 GT/s\n", 8e9},
      {"Unknown\n", std::nullopt},
      {"Unknown speed\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto speed = ParseLinkSpeed(c.text);
    // Two layers are checked: the result must hold a value, and that value is itself an optional.
    // The streamed error() is evaluated only if the assertion fails, so it is not called on a
    // success.
    ASSERT_TRUE(speed.has_value()) << c.text << speed.error().Message();
    EXPECT_EQ(*speed, c.speed) << c.text;
  }
}

TEST(ParseLinkSpeedTest, OtherTextsAreErrorsQuotingThem) {
  // Near misses of the accepted forms: no number, a leading space, a negative or zero speed, text
  // after the unit, no space before the unit, and "unknown" in lower case, while "Unknown" parses.
  for (const std::string text : {"", "fast", "GT/s", " GT/s PCIe", "-2.5 GT/s", "0 GT/s",
                                 "16.0 GT/s PCIe x16", "16.0GT/s", "33 MHz PCI", "unknown"}) {
    const auto speed = ParseLinkSpeed(text);
    ASSERT_FALSE(speed.has_value()) << text;
    EXPECT_THAT(speed.error().Message(), HasSubstr("unknown link speed \"")) << text;
  }
}

// aer_dev_correctable and aer_dev_fatal as aer.c writes them: every named
// type, an unnamed bit that counted, and the TOTAL_ERR_ line last.
TEST(ParseAerCountsTest, EveryTypeInOrderAndTheTotal) {
  const auto correctable = ParseAerCounts(
      "RxErr 2\nBadTLP 0\nBadDLLP 1\nRollover 0\nTimeout 0\nNonFatalErr 0\nCorrIntErr 0\n"
      "HeaderOF 0\nTOTAL_ERR_COR 3\n");
  ASSERT_TRUE(correctable.has_value()) << correctable.error().Message();
  EXPECT_EQ(*correctable, (AerCounts{3,
                                     {{"RxErr", 2},
                                      {"BadTLP", 0},
                                      {"BadDLLP", 1},
                                      {"Rollover", 0},
                                      {"Timeout", 0},
                                      {"NonFatalErr", 0},
                                      {"CorrIntErr", 0},
                                      {"HeaderOF", 0}}}));

  // The total is the largest 64-bit unsigned value although the lines above it add up to 5, so it
  // must come from its own line at full width and not from a sum.
  const auto fatal = ParseAerCounts(
      "Undefined 0\ndev_fatal_errs_bit[3] 4\nDLP 0\nSDES 1\nTLP 0\nFCP 0\nCmpltTO 0\n"
      "CmpltAbrt 0\nUnxCmplt 0\nRxOF 0\nMalfTLP 0\nECRC 0\nUnsupReq 0\nACSViol 0\n"
      "UncorrIntErr 0\nBlockedTLP 0\nAtomicOpBlocked 0\nTLPBlockedErr 0\nPoisonTLPBlocked 0\n"
      "TOTAL_ERR_FATAL 18446744073709551615\n");
  ASSERT_TRUE(fatal.has_value()) << fatal.error().Message();
  EXPECT_EQ(fatal->total, 18446744073709551615u);
  // Twenty lines less the total leave 19 types. This is an ASSERT because the indexing below needs
  // the elements to exist.
  ASSERT_EQ(fatal->types.size(), 19u);
  EXPECT_EQ(fatal->types[1], (std::pair<std::string, std::uint64_t>{"dev_fatal_errs_bit[3]", 4}));
  EXPECT_EQ(fatal->types[3], (std::pair<std::string, std::uint64_t>{"SDES", 1}));
}

// The first kernels with the files named the types in words.
TEST(ParseAerCountsTest, TypeNamesWithSpacesKeepThem) {
  // The count follows the last space and the name is everything before it. The counts add up to 3,
  // yet the expected total is the 2 of the last line.
  const auto counts =
      ParseAerCounts("Receiver Error 2\nBad TLP 0\nRELAY_NUM Rollover 1\nTOTAL_ERR_COR 2\n");
  ASSERT_TRUE(counts.has_value()) << counts.error().Message();
  EXPECT_EQ(*counts,
            (AerCounts{2, {{"Receiver Error", 2}, {"Bad TLP", 0}, {"RELAY_NUM Rollover", 1}}}));
}

TEST(ParseAerCountsTest, ALineWithoutACountOrNoTotalIsAnError) {
  // The first three texts end in a valid total, so their error can come only from the RxErr line.
  // The last two have no malformed line and fail for want of a total.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"RxErr\nTOTAL_ERR_COR 0\n", "AER line \"RxErr\": no count"},
      {"RxErr two\nTOTAL_ERR_COR 0\n", "AER line \"RxErr two\": no count"},
      {"RxErr -1\nTOTAL_ERR_COR 0\n", "AER line \"RxErr -1\": no count"},
      {"RxErr 1\n", "AER counts without a TOTAL_ERR_ line"},
      {"", "AER counts without a TOTAL_ERR_ line"},
  };
  for (const auto& c : cases) {
    const auto counts = ParseAerCounts(c.text);
    ASSERT_FALSE(counts.has_value()) << c.text;
    EXPECT_EQ(counts.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace quillmon::collectors
