#include "util/file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "support/fixture_tree.h"
#include "util/unique_fd.h"

namespace quillmon {
namespace {

// Answers every read with its own fixed text, to show which reader is in use.
class FixedReader final : public FileReader {
 public:
  explicit FixedReader(std::string text) : text_(std::move(text)) {}
  Result<std::size_t> ReadOnce(const std::string&, std::span<char> buffer) const override {
    const std::size_t size = std::min(buffer.size(), text_.size());
    text_.copy(buffer.data(), size);
    return size;
  }
  Result<std::string> ReadWhole(const std::string&, std::size_t, FileEnd) const override {
    return text_;
  }

 private:
  std::string text_;
};

std::string ReadShort(const std::string& path) {
  char buffer[8];
  const auto got = ReadOnce(path, buffer);
  return got ? std::string(buffer, *got) : "error: " + got.error().Message();
}

TEST(FileReadTest, ScopedReadersNestAndRestoreTheSystemReader) {
  testing::FixtureTree tree;
  tree.WriteFile("file", "real file\n");
  const std::string path = tree.Path("file");
  const FixedReader outer("outer"), inner("inner");
  {
    const ScopedFileReader outerScope(outer);
    EXPECT_EQ(ReadWhole(path), "outer");
    {
      const ScopedFileReader innerScope(inner);
      EXPECT_EQ(ReadWhole(path), "inner");
      EXPECT_EQ(ReadShort(path), "inner");
    }
    EXPECT_EQ(ReadShort(path), "outer");
  }
  EXPECT_EQ(ReadWhole(path), "real file\n");
  EXPECT_EQ(ReadShort(path), "real fil");
}

TEST(FileReadTest, SystemReaderErrorsNameTheFile) {
  testing::FixtureTree tree;
  tree.WriteFile("big", std::string(10000, 'x'));
  tree.MakeDir("dir");
  const SystemFileReader reader;

  const auto big = reader.ReadWhole(tree.Path("big"), 9999, FileEnd::AtEmptyRead);
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(big.error().Is(EFBIG));
  EXPECT_EQ(big.error().Message(),
            "read " + tree.Path("big") + ": file too large (more than 9999 bytes)");
  EXPECT_EQ(reader.ReadWhole(tree.Path("big"), 10000, FileEnd::AtEmptyRead)->size(), 10000u);

  const auto missing = reader.ReadWhole(tree.Path("missing"), 10, FileEnd::AtEmptyRead);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "open " + tree.Path("missing") + ": no such file or directory");
  const auto directory = reader.ReadWhole(tree.Path("dir"), 10, FileEnd::AtEmptyRead);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().Message(), "read " + tree.Path("dir") + ": is a directory");
}

// A sysfs attribute comes whole in one read: reading stops at a short read
// without asking again. Shown with a FIFO whose writer keeps it open, where
// a second read would wait; longer content is still read to its end.
TEST(FileReadTest, ReadingToAShortReadStopsThere) {
  testing::FixtureTree tree;
  const std::string fifo = tree.Path("attribute");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::promise<void> read;
  std::thread writer([&] {
    const UniqueFd fd(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.Get(), "42000\n", 6), 6);
    read.get_future().wait();  // the write end stays open until the read returned
  });
  EXPECT_EQ(ReadWhole(fifo, 4096, FileEnd::AtShortRead), "42000\n");
  read.set_value();
  writer.join();

  tree.WriteFile("long", std::string(10000, 'x'));
  EXPECT_EQ(ReadWhole(tree.Path("long"), 10000, FileEnd::AtShortRead)->size(), 10000u);
}

TEST(FileReadTest, TrimSpaceRemovesTheSixSpaceCharactersAtBothEndsOnly) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\t 42\n", "42"},
      {"a b\tc", "a b\tc"},
      {"\r\nactive\v\f", "active"},
      {"\x1fx\x0e", "\x1fx\x0e"},  // neighbours of \t..\r are not space
      {"\xa0x", "\xa0x"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace quillmon
