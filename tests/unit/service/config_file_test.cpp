/*
 * Checks how YAML text and files turn into a Config or a Settings, and which errors and log lines
 * each outcome gives. The decoding tests pass literal text to DecodeConfig and DecodeSettings; the
 * fixture tests go through LoadConfig and Unpack with real paths. Expected configs start from a
 * default Config, so the tables state only what the input changes. The two file readers differ on
 * failure: LoadConfig logs it and leaves a usable config, while Unpack hands back an error unless
 * the file is simply missing.
 */
#include "service/config_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/file_faults.h"
#include "support/fixture_tree.h"
#include "unit/service/captured_log.h"

namespace quillmon::service {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

// Failures print the whole configuration, field by field.
std::string Describe(const Config& c) {
  // Doubled braces print as single ones in fmt. count() gives a bare number, so the unit is
  // written into the format text.
  return fmt::format(
      "log: {{level: {}, log_path: {}, max_size: {}, max_age: {}ns}}, address: {}, "
      "port: {}, metricsPath: {}",
      c.logging.level, c.logging.logPath, c.logging.maxSize, c.logging.maxAge.count(), c.address,
      c.port, c.metricsPath);
}

// EXPECT_EQ does not end the test, so a table loop goes on to its next row after a mismatch.
void ExpectSameConfig(const Config& actual, const Config& expected) {
  EXPECT_EQ(actual, expected) << "actual:   " << Describe(actual)
                              << "\nexpected: " << Describe(expected);
}

// Each row pairs a text with the edits it should make to a default Config, so a key left out must
// keep its default. An empty text, a lone comment, "---" and "~" all decode without error and
// change nothing.
TEST(DecodeConfigTest, KeysInTheFileReplaceDefaults) {
  const struct {
    const char* yaml;
    std::function<void(Config&)> expect;  // applied to the defaults
  } cases[] = {
      {"", [](Config&) {}},
      {"# nothing but a comment\n", [](Config&) {}},
      {"---\n", [](Config&) {}},
      {"~\n", [](Config&) {}},
      {"port: 9200\n", [](Config& c) { c.port = 9200; }},
      {"address: 0.0.0.0\nport: 9100\nmetricsPath: /stats\nlog:\n  level: info\n"
       "  log_path: /tmp/q.log\n  max_size: 1MiB\n  max_age: 1h30m\n",
       [](Config& c) {
         c.address = "0.0.0.0";
         c.port = 9100;
         c.metricsPath = "/stats";
         // 1h30m is 60 + 30 = 90 minutes. The size stays the text "1MiB"; only the age becomes a
         // number.
         c.logging = {"info", "/tmp/q.log", "1MiB", minutes(90)};
       }},
      {"log:\n  level: warn\n", [](Config& c) { c.logging.level = "warn"; }},
      // Keys are case-sensitive; unknown keys are ignored.
      {"Port: 1\nmetricspath: /x\nextra: {a: 1}\nmetricsPath: /y\n",
       [](Config& c) { c.metricsPath = "/y"; }},
      // Only the first document counts, even when a later one is broken.
      {"port: 9200\n---\nport: 9300\n", [](Config& c) { c.port = 9200; }},
      {"port: 9200\n---\nport: [\n", [](Config& c) { c.port = 9200; }},
      {"address: a\naddress: b\n", [](Config& c) { c.address = "b"; }},
      // An empty value empties its field; an empty "log" all four.
      {"port:\naddress:\nmetricsPath: ~\n",
       [](Config& c) {
         // A key with no value is not the same as a missing key: the port drops to 0 instead of
         // staying at its default.
         c.port = 0;
         c.address = "";
         c.metricsPath = "";
       }},
      {"log:\nport: 9200\n",
       [](Config& c) {
         // The empty "log" clears the whole group, while the port after it is still read.
         c.logging = {"", "", "", nanoseconds(0)};
         c.port = 9200;
       }},
      {"log:\n  level:\n", [](Config& c) { c.logging.level = ""; }},
      // Integers in the forms YAML has for them.
      {"port: 0x2400\n", [](Config& c) { c.port = 9216; }},
      {"port: 9_200\n", [](Config& c) { c.port = 9200; }},
      {"port: !!int 9200\n", [](Config& c) { c.port = 9200; }},
      {"address: 123\nmetricsPath: yes\n",
       [](Config& c) {
         // String fields take the scalar as written: 123 is not rejected as an integer, and yes
         // does not turn into true.
         c.address = "123";
         c.metricsPath = "yes";
       }},
      // A duration text or a bare count of nanoseconds.
      {"log:\n  max_age: 3600000000000\n", [](Config& c) { c.logging.maxAge = hours(1); }},
      {"log:\n  max_age: '2h'\n", [](Config& c) { c.logging.maxAge = hours(2); }},
      {"log:\n  max_age: -1s\n", [](Config& c) { c.logging.maxAge = -std::chrono::seconds(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    Config config;
    const auto decoded = DecodeConfig(c.yaml, config);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(decoded.has_value()) << decoded.error().Message();
    Config expected;
    c.expect(expected);
    ExpectSameConfig(config, expected);
  }
}

// A value of the wrong kind is reported, but decoding goes on: with "port: http" the port keeps
// its default and the address on the next line is still applied. Quoting matters too, since '9200'
// is a string and not an integer. When the top level is a sequence or a bare scalar, no field can
// be filled and all defaults stay.
TEST(DecodeConfigTest, WrongKindKeepsThatDefaultAndAppliesTheRest) {
  const struct {
    const char* yaml;
    // Only a part of the message. Rows that include "line N" also pin the line on which the bad
    // value stands.
    const char* problem;
    std::function<void(Config&)> expect;  // applied to the defaults
  } cases[] = {
      {"port: http\naddress: 0.0.0.0\n", "line 1: cannot unmarshal !!str `http` into int",
       [](Config& c) { c.address = "0.0.0.0"; }},
      {"metricsPath: /m\nport: '9200'\n", "line 2: cannot unmarshal !!str `9200` into int",
       [](Config& c) { c.metricsPath = "/m"; }},
      {"port: yes\n", "cannot unmarshal !!bool `yes` into int", [](Config&) {}},
      {"port: [1]\n", "cannot unmarshal !!seq into int", [](Config&) {}},
      {"port: 1e19\n", "cannot unmarshal !!float `1e19` into int", [](Config&) {}},
      {"port: .nan\n", "cannot unmarshal !!float `.nan` into int", [](Config&) {}},
      // A float is never cut to fill an integer field.
      {"port: 9200.9\naddress: ::1\n", "line 1: cannot unmarshal !!float `9200.9` into int",
       [](Config& c) { c.address = "::1"; }},
      {"port: 9.2e3\n", "cannot unmarshal !!float `9.2e3` into int", [](Config&) {}},
      {"port: 1e3\n", "cannot unmarshal !!float `1e3` into int", [](Config&) {}},
      {"log:\n  max_age: 1.5\n", "cannot unmarshal !!float `1.5` into duration", [](Config&) {}},
      {"address: {a: 1}\n", "cannot unmarshal !!map into string", [](Config&) {}},
      {"log: 5\nport: 1\n", "cannot unmarshal !!int `5` into LoggingConfig",
       [](Config& c) { c.port = 1; }},
      // Days are no unit of the file.
      {"log:\n  max_age: 7d\n  level: info\n", "line 2: cannot unmarshal !!str `7d` into duration",
       [](Config& c) { c.logging.level = "info"; }},
      {"- port\n- 9200\n", "cannot unmarshal !!seq into Config", [](Config&) {}},
      {"port\n", "cannot unmarshal !!str `port` into Config", [](Config&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    Config config;
    const auto decoded = DecodeConfig(c.yaml, config);
    // ASSERT, not EXPECT: the checks below call error(), which needs a failed result. It ends the
    // whole test, so later rows do not run.
    ASSERT_FALSE(decoded.has_value());
    // This header separates wrong kinds, where the rest of the document applies, from syntax
    // errors, which start with "yaml: line ".
    EXPECT_TRUE(decoded.error().Message().starts_with("yaml: unmarshal errors:\n  "))
        << decoded.error().Message();
    EXPECT_NE(decoded.error().Message().find(c.problem), std::string::npos)
        << decoded.error().Message();
    Config expected;
    c.expect(expected);
    ExpectSameConfig(config, expected);
  }
}

// Each text opens with a valid "port: 9200", yet the port must keep its default: a document that
// does not parse applies nothing, not even the keys before the fault. An alias to an anchor that
// was never defined counts as such a fault.
TEST(DecodeConfigTest, SyntaxErrorKeepsEveryDefault) {
  const char* const broken[] = {"port: 9200\nlog: [\n", "port: 9200\naddress: x: y\n",
                                "port: 9200\n- x\n", "port: 9200\naddress: *nowhere\n"};
  for (const char* yaml : broken) {
    SCOPED_TRACE(yaml);
    Config config;
    const auto decoded = DecodeConfig(yaml, config);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().Message().starts_with("yaml: line ")) << decoded.error().Message();
    ExpectSameConfig(config, Config{});
  }
}

// Unlike DecodeConfig, DecodeSettings fails with "EOF" when the text holds no document at all. A
// bare "---" does start a document, so it succeeds with nothing set. Keys that belong to Config,
// such as port, are ignored here.
TEST(DecodeSettingsTest, ReadsScrapeUriAndInsecure) {
  const struct {
    const char* yaml;
    const char* error;  // empty when none
    Settings expected;
  } cases[] = {
      {"scrape_uri: https://h/x\ninsecure: true\nport: 1\n", "", {"https://h/x", true}},
      {"insecure: on\n", "", {"", true}},
      {"---\n", "", {"", false}},
      {"", "EOF", {"", false}},
      {"# only a comment\n", "EOF", {"", false}},
      {"insecure: maybe\nscrape_uri: http://a/\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `maybe` into bool",
       {"http://a/", false}},
      {"scrape_uri: [\n", "yaml: line 2: end of sequence flow not found", {"", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    Settings settings;
    const auto decoded = DecodeSettings(c.yaml, settings);
    // The empty string in the error column selects the success branch; any other text must match
    // the message in full.
    if (*c.error == '\0') {
      EXPECT_TRUE(decoded.has_value()) << decoded.error().Message();
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().Message(), c.error);
    }
    // Compared after failures as well: the row with "insecure: maybe" must still deliver its
    // scrape_uri.
    EXPECT_EQ(settings, c.expected) << settings.scrapeUri << " " << settings.insecure;
  }
}

class ConfigFileTest : public ::testing::Test {
 protected:
  // The name is fixed, so every call within a test returns the same path.
  std::string Write(const std::string& content) {
    tree_.WriteFile("quillmon.yaml", content);
    return tree_.Path("quillmon.yaml");
  }
  // GoogleTest builds a new fixture object for each test, so no test sees files written through
  // another one's tree.
  quillmon::testing::FixtureTree tree_;
};

// A missing file is the one failure that Unpack reports as success: it logs "file not found" and
// returns no error. LoadConfig logs the failed open and says that it uses the defaults.
TEST_F(ConfigFileTest, LogsEveryOutcomeOfReadingTheFile) {
  const std::string missing = tree_.Path("missing.yaml");
  const struct {
    std::string path;
    std::vector<std::string> loadLines;
    std::vector<std::string> unpackLines;
    const char* unpackError;  // empty when none
  } cases[] = {
      {missing,
       {"Failed to read config file: open " + missing + ": no such file or directory",
        "Use default config"},
       {missing + " file not found"},
       ""},
      {Write("port: 9200\n"),
       {"Loaded config file from: " + tree_.Path("quillmon.yaml"), "CommonConfig file loaded"},
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Config config;
    ExpectLinesInOrder(LoggedBy([&] { LoadConfig(c.path, config); }), c.loadLines);
    Settings settings;
    // Declared outside the lambda because LoggedBy hands back the log text; the result of the call
    // comes out through the captured reference.
    Result<void> unpacked;
    ExpectLinesInOrder(LoggedBy([&] { unpacked = Unpack(c.path, settings); }), c.unpackLines);
    EXPECT_TRUE(unpacked.has_value());
  }
}

// The same empty file gives two outcomes: LoadConfig takes it as a config with nothing set and
// logs a normal load, while Unpack passes on the "EOF" error.
TEST_F(ConfigFileTest, EmptyFileLoadsDefaultsButHasNoSettings) {
  const std::string path = Write("");
  Config config;
  ExpectLinesInOrder(LoggedBy([&] { LoadConfig(path, config); }),
                     {"Loaded config file from: " + path, "CommonConfig file loaded"});
  ExpectSameConfig(config, Config{});
  Settings settings;
  const auto unpacked = Unpack(path, settings);
  ASSERT_FALSE(unpacked.has_value());
  EXPECT_EQ(unpacked.error().Message(), "EOF");
}

TEST_F(ConfigFileTest, BrokenFileIsLoggedAndKeepsDefaults) {
  const std::string path = Write("port: 9200\nlog: [\n");
  Config config;
  ExpectLinesInOrder(LoggedBy([&] { LoadConfig(path, config); }),
                     {"Failed to parse config file: yaml: line 3", "Use default config"});
  ExpectSameConfig(config, Config{});
  Settings settings;
  const auto unpacked = Unpack(path, settings);
  ASSERT_FALSE(unpacked.has_value());
  EXPECT_TRUE(unpacked.error().Message().starts_with("yaml: line 3")) << unpacked.error().Message();
}

// The log says "Use default config", yet only the port falls back to its default, 9124. The
// address from the file stays in effect.
TEST_F(ConfigFileTest, WrongKindPortIsLoggedAndTheRestApplies) {
  const std::string path = Write("port: http\naddress: 0.0.0.0\n");
  Config config;
  ExpectLinesInOrder(
      LoggedBy([&] { LoadConfig(path, config); }),
      {"Failed to parse config file: yaml: unmarshal errors:", "Use default config"});
  EXPECT_EQ(config.port, 9124);
  EXPECT_EQ(config.address, "0.0.0.0");
}

TEST_F(ConfigFileTest, DirectoryOrOversizedFileFailsLikeAnUndecodableOne) {
  tree_.MakeDir("config.d");
  // The file is 11 bytes over the limit. Its tail of '#' is just a comment, so the text would
  // decode to port 9200 if it were accepted; finding the default port shows that the size stopped
  // it.
  tree_.WriteFile("big.yaml", "port: 9200\n" + std::string(kConfigFileLimit, '#'));
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {tree_.Path("config.d"), "read " + tree_.Path("config.d") + ": is a directory"},
      {tree_.Path("big.yaml"),
       "read " + tree_.Path("big.yaml") + ": file too large (more than 1048576 bytes)"},
      {"/dev/zero", "read /dev/zero: file too large (more than 1048576 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Config config;
    ExpectLinesInOrder(LoggedBy([&] { LoadConfig(c.path, config); }),
                       {"Failed to read config file: " + c.error, "Use default config"});
    ExpectSameConfig(config, Config{});
    Settings settings;
    Result<void> unpacked;
    // Nothing logged here: the caller logs the failure, as for a document
    // that does not decode.
    EXPECT_EQ(LoggedBy([&] { unpacked = Unpack(c.path, settings); }), "");
    ASSERT_FALSE(unpacked.has_value());
    EXPECT_EQ(unpacked.error().Message(), c.error);
  }
}

// Unpack treats a file that exists but cannot be opened differently from a missing one: it logs
// the failure and also returns it. LoadConfig handles both alike and carries on with the defaults.
TEST_F(ConfigFileTest, UnreadableFileIsAnErrorOnlyForTheSettings) {
  const std::string path = Write("port: 9200\n");
  // Makes opening this path fail with EACCES while the object lives, so both calls below meet the
  // same error.
  ScopedFileFault fault(path, EACCES, ScopedFileFault::Stage::Open);
  const std::string denied = "open " + path + ": permission denied";
  Config config;
  ExpectLinesInOrder(LoggedBy([&] { LoadConfig(path, config); }),
                     {"Failed to read config file: " + denied, "Use default config"});
  EXPECT_EQ(config.port, 9124);
  Settings settings;
  Result<void> unpacked;
  ExpectLinesInOrder(LoggedBy([&] { unpacked = Unpack(path, settings); }),
                     {"Failed to open config file: " + denied});
  ASSERT_FALSE(unpacked.has_value());
  EXPECT_EQ(unpacked.error().Message(), denied);
}

}  // namespace
}  // namespace quillmon::service
