// Memory device records (SMBIOS type 17) as bytes, laid out as SMBIOS
// (DSP0134) defines them: the versions' lengths, the Size
// word with its KiB bit and its escape to Extended Size, string numbers.
#include "collectors/smbios_memory_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/smbios_records.h"

namespace quillmon::collectors {
namespace {

using ::testing::HasSubstr;
using Record = testing::MemoryDeviceRecord;

// 64 bits wide because the sizes below do not fit in 32: 16384 * kMiB is already 17179869184.
constexpr std::uint64_t kMiB = 1024 * 1024;

// For records that must parse. A refusal is reported through EXPECT with the parser's message, and
// an empty device is returned so that the caller's comparison still runs instead of reading a
// value that is not there.
SmbiosMemoryDevice Parsed(const Record& record) {
  auto device = ParseSmbiosMemoryDevice(record.Bytes());
  EXPECT_TRUE(device.has_value()) << device.error().Message();
  return device.value_or(SmbiosMemoryDevice{});
}

TEST(SmbiosMemoryDeviceTest, ReadsEveryFieldOfACurrentStructure) {
  // Pins the absolute values of the default record. The table test below takes its expectations
  // from parsing that same record, so a field misread in both places would be noticed only here.
  EXPECT_EQ(Parsed(Record{}),
            (SmbiosMemoryDevice{0x1100, "DIMM_A1", "NODE 1", "DDR4", "DIMM", "Samsung", "36A1B2C3",
                                "M393A2K43DB3-CWE", "3200", 16384 * kMiB}));
}

// Each case changes one default record and states only how the parsed fields differ from the
// default ones. Fields that a case does not mention are compared too, and must stay as they were.
TEST(SmbiosMemoryDeviceTest, FieldsFollowTheStructuresLengthAndEncoding) {
  const struct {
    std::string name;
    std::function<void(Record&)> change;
    std::function<void(SmbiosMemoryDevice&)> expect;  // applied to the full record's fields
  } cases[] = {
      {"2.1 structure: no manufacturer, serial, part number or configured speed",
       [](Record& r) { r.length = 0x15; },
       [](SmbiosMemoryDevice& d) {
         // 0x15 is 21 bytes, the shortest length accepted. The strings are still in the record,
         // but the bytes holding their numbers lie past the declared length, so the fields must
         // come out empty.
         d.manufacturer = d.serialNumber = d.partNumber = d.configuredSpeed = "";
       }},
      {"2.3 structure: strings, no configured speed", [](Record& r) { r.length = 0x1B; },
       [](SmbiosMemoryDevice& d) { d.configuredSpeed = ""; }},
      {"size in the extended field",
       [](Record& r) {
         // 0x7FFF is no size but the escape that sends the parser to the 32-bit extended field,
         // which counts in MiB: 262144 MiB are 274877906944 bytes.
         r.size = 0x7FFF;
         r.extendedSize = 262144;  // 256 GiB
       },
       [](SmbiosMemoryDevice& d) { d.sizeBytes = 262144 * kMiB; }},
      {"extended size ignores its reserved top bit",
       [](Record& r) {
         r.size = 0x7FFF;
         // With bit 31 masked off, 65536 MiB (64 GiB) remain. Taken unmasked, the value would be
         // larger by 2147483648 MiB.
         r.extendedSize = 0x80000000u | 65536;
       },
       [](SmbiosMemoryDevice& d) { d.sizeBytes = 65536 * kMiB; }},
      {"extended size in a structure too short to hold it",
       [](Record& r) {
         r.size = 0x7FFF;
         // 0x1B is 27 bytes, and the extended size starts at offset 0x1C, so the escape points at
         // a field the structure does not have.
         r.length = 0x1B;
       },
       [](SmbiosMemoryDevice& d) {
         // The size becomes unknown, not zero and not 32767 MiB. The configured speed goes as
         // well, since it lies even further back, at offset 0x20.
         d.sizeBytes.reset();
         d.configuredSpeed = "";
       }},
      {"size in KiB", [](Record& r) { r.size = 0x8000 | 512; },
       [](SmbiosMemoryDevice& d) { d.sizeBytes = 512 * 1024; }},
      {"empty slot",
       [](Record& r) {
         r.size = 0;
         r.configuredSpeed = 0;
         // String numbers count from 1 in this order: locator, bank locator, manufacturer, serial
         // number, part number.
         r.strings = {"DIMM_B2", "NODE 1", "NO DIMM", "NO DIMM", "NO DIMM"};
       },
       [](SmbiosMemoryDevice& d) {
         // An empty slot has a known size of 0. That differs from the 0xFFFF case below, where the
         // size has no value at all.
         d.sizeBytes = 0;
         d.configuredSpeed = "";
         d.locator = "DIMM_B2";
         d.manufacturer = d.serialNumber = d.partNumber = "NO DIMM";
       }},
      {"size unknown", [](Record& r) { r.size = 0xFFFF; },
       [](SmbiosMemoryDevice& d) { d.sizeBytes.reset(); }},
      {"configured speed in the extended field",
       [](Record& r) {
         // 0xFFFF is the escape for speed, as 0x7FFF is for size. The real value then comes from
         // the extended field and is kept as decimal text.
         r.configuredSpeed = 0xFFFF;
         r.extendedConfiguredSpeed = 8800;
       },
       [](SmbiosMemoryDevice& d) { d.configuredSpeed = "8800"; }},
      {"configured speed escaped in a structure without the extended field",
       [](Record& r) {
         r.configuredSpeed = 0xFFFF;
         // 0x28 is 40 bytes: enough for the configured speed word, too short for its extended
         // field. The escape itself must not be reported as a speed of 65535.
         r.length = 0x28;
       },
       [](SmbiosMemoryDevice& d) { d.configuredSpeed = ""; }},
      {"string numbers past the set and string number 0",
       [](Record& r) {
         // Numbers 3, 4 and 5 now point past a set of two strings, while the bank locator's 0
         // means that there is no string. Both give an empty field, not an error.
         r.strings = {"DIMM_A1", "NODE 1"};
         r.bankLocator = 0;
       },
       [](SmbiosMemoryDevice& d) {
         d.bankLocator = d.manufacturer = d.serialNumber = d.partNumber = "";
       }},
      {"no strings at all", [](Record& r) { r.strings.clear(); },
       [](SmbiosMemoryDevice& d) {
         d.locator = d.bankLocator = d.manufacturer = d.serialNumber = d.partNumber = "";
       }},
      {"codes the tables do not name",
       [](Record& r) {
         r.memoryType = 0x16;  // reserved
         r.formFactor = 0x42;
       },
       [](SmbiosMemoryDevice& d) {
         // An unnamed code is kept as two-digit hex, so the reader still sees what the firmware
         // reported.
         d.type = "0x16";
         d.formFactor = "0x42";
       }},
      {"named codes at both ends of the tables",
       [](Record& r) {
         r.memoryType = 0x23;
         r.formFactor = 0x10;
       },
       [](SmbiosMemoryDevice& d) {
         d.type = "LPDDR5";
         d.formFactor = "Die";
       }},
      {"zero codes",
       [](Record& r) {
         r.memoryType = 0;
         r.formFactor = 0;
       },
       [](SmbiosMemoryDevice& d) {
         // Zero is handled like other unnamed codes and does not become an empty string.
         d.type = "0x00";
         d.formFactor = "0x00";
       }},
      {"padded and invalid strings",
       [](Record& r) {
         r.strings[0] = "  DIMM_A1 ";
         // The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, the bytes EF BF BD. The
         // padding around the locator and part number is trimmed, so those two need no changed
         // expectation.
         r.strings[2] = "Sams\xFFung";
         r.strings[4] = "M393A2K43DB3-CWE    ";
       },
       [](SmbiosMemoryDevice& d) { d.manufacturer = "Sams\xEF\xBF\xBDung"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    c.change(record);
    // Starts from the parsed default record, then applies the case's differences.
    SmbiosMemoryDevice expected = Parsed(Record{});
    c.expect(expected);
    EXPECT_EQ(Parsed(record), expected);
  }
}

TEST(SmbiosMemoryDeviceTest, RefusesRecordsThatAreNotWhole) {
  // The formatted area of this record is 0x5C (92) bytes long, with the strings after it. The cuts
  // below are measured against that: 0x40 ends inside the area, 0x5C exactly at its end.
  const std::string good = Record{}.Bytes();
  std::string otherType = good;
  // Byte 0 of a record is its type. 16 replaces the 17 of a memory device while the rest stays
  // valid, so only the type can cause the refusal.
  otherType[0] = 16;
  std::string unterminated = Record{}.Bytes();
  unterminated.pop_back();  // "...CWE\0" without the set's closing NUL
  Record short21;
  // 20 bytes, one short of the minimum of 21.
  short21.length = 0x14;
  const struct {
    std::string name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"shorter than a header", good.substr(0, 3),
       "SMBIOS record of 3 bytes is shorter than its header"},
      {"another type", otherType, "SMBIOS record of type 16 is no memory device"},
      {"formatted area shorter than version 2.1", short21.Bytes(),
       "SMBIOS memory device of length 20 is shorter than the 21 every version has"},
      {"truncated in the formatted area", good.substr(0, 0x40),
       "SMBIOS memory device of length 92 runs past the end of its 64-byte record"},
      {"truncated before the strings", good.substr(0, 0x5C),
       "SMBIOS memory device of 92 bytes ends before its string set does"},
      {"string set without its closing NUL", unterminated, "bytes ends before its string set does"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = ParseSmbiosMemoryDevice(c.bytes);
    // Ends the test here if a record was accepted, because there would be no error to read the
    // message from.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_THAT(parsed.error().Message(), HasSubstr(c.message));
  }
}

// Every cut of a good record is refused or parsed within its bounds, never
// read past (ASan checks the reads).
TEST(SmbiosMemoryDeviceTest, EveryPrefixOfARecordIsHandled) {
  const std::string good = Record{}.Bytes();
  // Runs over the strict prefixes, from the empty string to the record less its last byte. Each
  // must be refused: even the longest lacks the NUL that closes the string set.
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_FALSE(ParseSmbiosMemoryDevice(good.substr(0, size)).has_value()) << size;
  }
  // The uncut record parses, so the refusals above come from the cuts alone.
  EXPECT_TRUE(ParseSmbiosMemoryDevice(good).has_value());
}

}  // namespace
}  // namespace quillmon::collectors
