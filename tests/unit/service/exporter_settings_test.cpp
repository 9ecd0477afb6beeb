/*
 * Checks how the scrape URI and the configuration file named in the options are settled, mostly by
 * what is logged on the way. Each case fills an Options, runs the function inside LoggedBy and
 * compares the captured text with the expected lines.
 */
#include "service/exporter_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture_tree.h"
#include "unit/service/captured_log.h"

namespace quillmon::service {
namespace {

// The function corrects the options in place, so the URI is read back after the call. An empty URI
// is the default and passes silently; example.com fails as a format, while /server-status parses
// but has an empty scheme.
TEST(CheckScrapeUriOptionTest, KeepsGoodUrisAndResetsBadOnes) {
  const struct {
    std::string uri;
    std::string kept;
    std::vector<std::string> warnings;
  } cases[] = {
      {"", "", {}},
      {"https://example.com/server-status?auto", "https://example.com/server-status?auto", {}},
      {"http://127.0.0.1:8080/stats", "http://127.0.0.1:8080/stats", {}},
      {"ftp://example.com/file",
       "",
       {"Invalid scrape uri: unsupported scheme: ftp", "Use default scrape uri: "}},
      {"/server-status",
       "",
       {"Invalid scrape uri: unsupported scheme: ", "Use default scrape uri: "}},
      {"example.com",
       "",
       {"Invalid scrape uri: invalid URI format: parse ", "Use default scrape uri: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    Options options;
    options.scrapeUri = c.uri;
    const std::string log = LoggedBy([&] { CheckScrapeUriOption(options); });
    EXPECT_EQ(options.scrapeUri, c.kept);
    ExpectLinesInOrder(log, c.warnings);
    // A good URI must log nothing, so the whole text is compared with an empty string.
    if (c.warnings.empty()) {
      EXPECT_EQ(log, "");
    }
  }
}

TEST(CheckScrapeUriOptionTest, WarnsAboutInsecureMode) {
  Options options;
  options.insecure = true;
  ExpectLinesInOrder(LoggedBy([&] { CheckScrapeUriOption(options); }),
                     {"Insecure mode enabled, this is not recommended for production use."});
}

TEST(ReadExporterSettingsTest, CommandLineUriOverridesTheFile) {
  quillmon::testing::FixtureTree tree;
  tree.WriteFile("full.yaml", "scrape_uri: http://file/status\ninsecure: true\n");
  tree.WriteFile("empty.yaml", "");
  const struct {
    std::string file;
    std::string option;
    std::vector<std::string> lines;
  } cases[] = {
      {"full.yaml", "", {}},
      {"full.yaml",
       "https://cli/x",
       {"Using command-line parameters to override configuration parameters"}},
      {"empty.yaml", "", {"Failed to unpack config: EOF", "Use default config"}},
      {"empty.yaml",
       "https://cli/x",
       {"Failed to unpack config: EOF", "Use default config",
        "Using command-line parameters to override configuration parameters"}},
      {"missing.yaml", "", {"missing.yaml file not found"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.option);
    Options options;
    // missing.yaml is never written to the tree, which makes its case the one for a file that does
    // not exist; empty.yaml exists but ends before any content, hence EOF.
    options.config = tree.Path(c.file);
    options.scrapeUri = c.option;
    const std::string log = LoggedBy([&] { ReadExporterSettings(options); });
    ExpectLinesInOrder(log, c.lines);
    if (c.lines.empty()) {
      EXPECT_EQ(log, "");
    }
  }
}

}  // namespace
}  // namespace quillmon::service
