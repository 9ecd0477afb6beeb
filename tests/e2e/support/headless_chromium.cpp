/*
 * Runs a browser found on PATH as a bounded child process and returns what it prints, and reads
 * the size of a PNG from its first bytes. The constructor looks the binary up once, while DumpDom
 * starts a new process on each call, over the same profile directory. A browser that does not
 * start or does not exit with 0 is recorded as a gtest failure, and DumpDom still returns a
 * string.
 */
#include "support/headless_chromium.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/exporter_process.h"

namespace quillmon::testing {
namespace {

namespace fs = std::filesystem;

std::string FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Takes the highest byte first: 00 00 05 00 gives 5 * 256 = 1280. The cast keeps bytes from 0x80
// up from being sign-extended into the bits above them.
std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

}  // namespace

HeadlessChromium::HeadlessChromium() : binary_(FindInPath("chromium")) {}

std::string HeadlessChromium::DumpDom(const std::string& url,
                                      const std::vector<std::string>& extra) const {
  std::vector<std::string> args = {"--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--hide-scrollbars",
                                   "--user-data-dir=" + dir_.Path("profile"),
                                   "--dump-dom"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  ExporterProcess browser({.binary = binary_, .args = args, .workDir = dir_.Root(), .mounts = {}});
  if (!browser.Start()) {
    ADD_FAILURE() << "chromium did not start";
    return "";
  }
  const auto end = browser.WaitExit(kBound);
  // A timeout leaves end empty and so fails here too; the output so far is still returned, and the
  // destructor kills the browser.
  EXPECT_TRUE(end.has_value() && end->exitStatus == 0) << browser.Stderr();
  return browser.Stdout();
}

std::optional<PngSize> ReadPngSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // 24 bytes reach just far enough: signature at 0 to 7, chunk length at 8, chunk type at 12,
  // width at 16, height at 20.
  std::string head(24, '\0');
  if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) return std::nullopt;
  if (head.substr(0, 8) != "\x89PNG\r\n\x1a\n" || head.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  return PngSize{BigEndian32(head, 16), BigEndian32(head, 20)};
}

}  // namespace quillmon::testing
