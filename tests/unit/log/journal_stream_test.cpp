/*
 * Checks how standard error is recognised as the systemd journal and what that changes in the
 * log's lines. Standard error is first redirected into a capture file, and the device and inode of
 * that file are put into JOURNAL_STREAM, so an ordinary file takes the journal's place. The
 * capture therefore has to exist before the name is taken, and the variable is set before
 * InitDefaultLog runs.
 */
#include "log/journal_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "log/logger.h"
#include "log_test_support.h"

namespace quillmon::log {
namespace {

// "<device>:<inode>" of `fd`, as systemd writes $JOURNAL_STREAM.
std::string StreamName(int fd) {
  // Zeroed, so that a failed fstat is reported and then yields "0:0" instead of unset memory.
  struct stat status {};
  EXPECT_EQ(::fstat(fd, &status), 0);
  return fmt::format("{}:{}", static_cast<std::uintmax_t>(status.st_dev),
                     static_cast<std::uintmax_t>(status.st_ino));
}

// Sets JOURNAL_STREAM while it lives.
class ScopedJournalStream {
 public:
  explicit ScopedJournalStream(const std::string& value) {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("JOURNAL_STREAM")) saved_ = old;
    ::setenv("JOURNAL_STREAM", value.c_str(), 1);
  }
  ~ScopedJournalStream() {
    if (saved_) {
      ::setenv("JOURNAL_STREAM", saved_->c_str(), 1);
    } else {
      ::unsetenv("JOURNAL_STREAM");
    }
  }
  ScopedJournalStream(const ScopedJournalStream&) = delete;
  ScopedJournalStream& operator=(const ScopedJournalStream&) = delete;

 private:
  // Empty when the variable was unset, so that the destructor removes it again.
  std::optional<std::string> saved_;
};

TEST(JournalStreamTest, OnlyTheStreamTheVariableNamesIsTheJournal) {
  testing::ScopedFdCapture capture(STDERR_FILENO);
  const std::string own = StreamName(STDERR_FILENO);
  const std::string device = own.substr(0, own.find(':'));
  // If the capture were "2049:77", the first rows would be "2049:77", unset, "2049:1" and "0:77".
  // Later ones lack a part, such as "2049:" and ":77", or have a device number that does not fit
  // in 64 bits.
  const struct {
    const char* name;
    std::optional<std::string> value;
    bool journal;
  } cases[] = {
      {"this stream", own, true},
      {"unset", std::nullopt, false},
      {"another inode", device + ":1", false},
      {"another stream's device", "0:" + own.substr(own.find(':') + 1), false},
      {"empty", "", false},
      {"no colon", device, false},
      {"no inode", device + ":", false},
      {"no device", own.substr(own.find(':')), false},
      {"trailing text", own + "x", false},
      {"negative", "-" + own, false},
      {"too large", "99999999999999999999999:1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsJournalStream(STDERR_FILENO, c.value ? c.value->c_str() : nullptr), c.journal)
        << c.name;
  }
  // The name still matches the captured stream, so the refusal comes from the descriptor alone.
  EXPECT_FALSE(IsJournalStream(-1, own.c_str())) << "a closed descriptor";
}

// With standard error connected to the journal, every line starts with its
// syslog priority, which the journal strips and keeps as the entry's level;
// anywhere else lines are as they were.
TEST(JournalStreamTest, LinesToTheJournalCarryTheirPriority) {
  for (const bool journal : {true, false}) {
    testing::ScopedFdCapture capture(STDERR_FILENO);
    testing::DefaultLogOnExit restore;
    // "0:0" is well formed but names another stream. This object is destroyed before `restore`, so
    // the default log comes back with the old variable in place.
    const ScopedJournalStream stream(journal ? StreamName(STDERR_FILENO) : "0:0");
    InitDefaultLog();
    SetThreshold(Level::Debug);
    Errorf("e");
    Warnf("w");
    Infof("i");
    Debugf("d");
    const std::string expected = journal ? "<3>level=error msg=e\n"
                                           "<4>level=warning msg=w\n"
                                           "<6>level=info msg=i\n"
                                           "<7>level=debug msg=d\n"
                                         : "level=error msg=e\n"
                                           "level=warning msg=w\n"
                                           "level=info msg=i\n"
                                           "level=debug msg=d\n";
    EXPECT_EQ(capture.Text(), expected) << (journal ? "journal" : "elsewhere");
  }
}

}  // namespace
}  // namespace quillmon::log
