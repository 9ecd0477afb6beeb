/*
 * Compares whole output lines of the log's layouts with expected text: the file template, the
 * key=value lines, the coloured terminal lines, and the structured logfmt and JSON records. Each
 * test builds an Entry from a table row and the same fixed time and passes it straight to the
 * formatter, so no logger or file takes part. The plain key=value and terminal lines carry neither
 * the entry's time nor its caller. Time fields depend on the process's time zone, so the tests
 * that use them fix TZ first.
 */
#include <gtest/gtest.h>

#include "log/file_layout.h"
#include "log/stderr_layout.h"
#include "log/structured_layout.h"
#include "log_test_support.h"

namespace quillmon::log {
namespace {

using std::chrono::system_clock;

// 2024-05-01 12:30:05.12 UTC
const system_clock::time_point kTime =
    system_clock::time_point(std::chrono::seconds(1714566605) + std::chrono::milliseconds(120));
const Caller kCaller{"/src/service/server.cpp", 42};

// The fields have their place between the colon and the message, with a space on either side, so a
// line without fields shows two spaces there. A field adds "key=value " at that place, which again
// leaves two spaces before the message. The 120 ms are written as .12, without the trailing zero.
TEST(FileLayoutTest, FillsTheTemplateByteForByte) {
  // In the row with a placeholder inside a field, the first field gives "a=x%extends%y %extends%
  // m". The second goes into the first placeholder, giving "a=xb=2 %extends%y %extends% m", and
  // removing that placeholder leaves "a=xb=2 y %extends% m".
  const struct {
    const char* name;
    Level level;
    std::string message;
    Fields fields;
    // Without a caller the brackets go, but the two spaces before them and the colon after them
    // stay.
    std::optional<Caller> caller;
    std::string expected;
  } cases[] = {
      {"plain",
       Level::Info,
       "Server is running on 127.0.0.1:9124",
       {},
       kCaller,
       "[INFO] 2024-05-01T12:30:05.12Z  [/src/service/server.cpp:42]:  "
       "Server is running on 127.0.0.1:9124\n"},
      {"text fields before the message, error field left out",
       Level::Error,
       "Failed to write healthz response to client",
       {{"method", std::string("GET")},
        {"error", Error("write: broken pipe")},
        {"path", std::string("/healthz")}},
       kCaller,
       "[ERROR] 2024-05-01T12:30:05.12Z  [/src/service/server.cpp:42]: method=GET path=/healthz  "
       "Failed to write healthz response to client\n"},
      {"bool, integer and time fields",
       Level::Debug,
       "tick",
       {{"ok", true}, {"count", std::int64_t{-7}}, {"at", kTime}},
       kCaller,
       "[DEBUG] 2024-05-01T12:30:05.12Z  [/src/service/server.cpp:42]: ok=true count=-7 "
       "at=2024-05-01 12:30:05.12 +0000 UTC  tick\n"},
      {"message ending in a line break leaves an empty line",
       Level::Error,
       "ListenAndServe Error: listen tcp 127.0.0.1:9124: bind: address already in use\n",
       {},
       kCaller,
       "[ERROR] 2024-05-01T12:30:05.12Z  [/src/service/server.cpp:42]:  ListenAndServe Error: "
       "listen tcp 127.0.0.1:9124: bind: address already in use\n\n"},
      {"placeholders in the message stay as written",
       Level::Warning,
       "%time% %message% %levelname% %filename%:%lineno% %extends%",
       {{"k", std::string("v")}},
       kCaller,
       "[WARNING] 2024-05-01T12:30:05.12Z  [/src/service/server.cpp:42]: k=v  "
       "%time% %message% %levelname% %filename%:%lineno% %extends%\n"},
      {"a field holding the fields placeholder receives the next field",
       Level::Info,
       "m",
       {{"a", std::string("x%extends%y")}, {"b", std::string("2")}},
       kCaller,
       "[INFO] 2024-05-01T12:30:05.12Z  [/src/service/server.cpp:42]: a=xb=2 y %extends% m\n"},
      {"no caller drops the bracketed position",
       Level::Info,
       "detail",
       {},
       std::nullopt,
       "[INFO] 2024-05-01T12:30:05.12Z  :  detail\n"},
  };
  // The row with a time field expects "+0000 UTC", the offset and name of this zone, so the
  // machine's own setting must not show through.
  testing::ScopedTimeZone zone("UTC0");
  for (const auto& c : cases) {
    const Entry entry{c.level, kTime, c.message, c.fields, c.caller};
    EXPECT_EQ(FormatFileLine(entry), c.expected) << c.name;
  }
}

// Letters, digits and + - . / @ ^ _ stay bare, while a space, "=" or a non-ASCII letter puts the
// value in quotes. Inside them line breaks, tabs and quotes are escaped, but UTF-8 letters are
// kept. An empty message drops msg altogether, whereas an empty field stays as "empty=".
TEST(LogfmtLayoutTest, QuotesOnlyValuesThatNeedIt) {
  const struct {
    Level level;
    std::string message;
    // The last row passes path, method, error, ok, n, empty and expects them back sorted by key.
    Fields fields;
    std::string expected;
  } cases[] = {
      {Level::Info, "", {}, "level=info\n"},
      {Level::Info, "started", {}, "level=info msg=started\n"},
      {Level::Info, "Use default config", {}, "level=info msg=\"Use default config\"\n"},
      {Level::Info,
       "quillmon version: 1.0.0\n",
       {},
       "level=info msg=\"quillmon version: 1.0.0\\n\"\n"},
      {Level::Debug, "azAZ09+-./@^_", {}, "level=debug msg=azAZ09+-./@^_\n"},
      {Level::Warning, "a=b", {}, "level=warning msg=\"a=b\"\n"},
      {Level::Warning, "say \"hi\"\tnow", {}, "level=warning msg=\"say \\\"hi\\\"\\tnow\"\n"},
      {Level::Info, "caf\xc3\xa9", {}, "level=info msg=\"caf\xc3\xa9\"\n"},
      {Level::Error,
       "failed",
       {{"path", std::string("/healthz")},
        {"method", std::string("GET")},
        {"error", Error("write: broken pipe")},
        {"ok", false},
        {"n", std::int64_t{-3}},
        {"empty", std::string()}},
       "level=error msg=failed empty= error=\"write: broken pipe\" method=GET n=-3 ok=false "
       "path=/healthz\n"},
  };
  for (const auto& c : cases) {
    const Entry entry{c.level, kTime, c.message, c.fields, kCaller};
    EXPECT_EQ(FormatLogfmtLine(entry), c.expected) << c.message;
  }
}

// The message is padded to 44 characters, not bytes: "hello" gets 39 spaces, the 12 characters of
// "café au lait" get 32 although they take 13 bytes, and 50 x's get none. One trailing line break
// is removed first, so "two\n\n" keeps one, which counts as a fourth character and leaves 40
// spaces to add.
TEST(TerminalLayoutTest, ColoursLevelAndKeysAndPadsTheMessage) {
  const struct {
    Level level;
    std::string message;
    Fields fields;
    // The level is cut to four letters, and its colour is used again for the field keys: 36 is
    // cyan, 33 yellow, 31 red and 37 white. One space follows the padded message and another
    // precedes the field, so a line without fields ends in a space.
    std::string expected;
  } cases[] = {
      {Level::Info,
       "hello\n",
       {{"port", std::int64_t{9124}}},
       "\x1b[36mINFO\x1b[0m hello" + std::string(39, ' ') + "  \x1b[36mport\x1b[0m=9124\n"},
      {Level::Warning,
       "caf\xc3\xa9 au lait",
       {{"k", std::string("two words")}},
       "\x1b[33mWARN\x1b[0m caf\xc3\xa9 au lait" + std::string(32, ' ') +
           "  \x1b[33mk\x1b[0m=\"two words\"\n"},
      {Level::Error,
       std::string(50, 'x'),
       {},
       "\x1b[31mERRO\x1b[0m " + std::string(50, 'x') + " \n"},
      {Level::Debug, "two\n\n", {}, "\x1b[37mDEBU\x1b[0m two\n" + std::string(40, ' ') + " \n"},
  };
  for (const auto& c : cases) {
    const Entry entry{c.level, kTime, c.message, c.fields, kCaller};
    EXPECT_EQ(FormatTerminalLine(entry), c.expected) << c.message;
  }
}

// The structured layouts of --log.format: time in UTC with milliseconds
// whatever the zone, the caller relative to the source tree, fields in the
// order of the call.
TEST(StructuredLayoutTest, LogfmtAndJsonCarryTimeLevelCallerMessageAndFields) {
  // Already relative to the source tree, unlike the absolute path in kCaller; the expected records
  // repeat it as given.
  const Caller caller{"src/service/server.cpp", 42};
  const struct {
    const char* name;
    Level level;
    std::string message;
    Fields fields;
    std::optional<Caller> caller;
    // Unlike FormatLogfmtLine, this layout keeps an empty message as "msg=" and does not sort the
    // fields. The invalid byte comes out as the four characters \xff.
    std::string logfmt;
    std::string json;
  } cases[] = {
      {"plain",
       Level::Info,
       "Server is running on 127.0.0.1:9124",
       {},
       caller,
       "ts=2024-05-01T12:30:05.120Z level=info caller=src/service/server.cpp:42 "
       "msg=\"Server is running on 127.0.0.1:9124\"\n",
       R"({"ts":"2024-05-01T12:30:05.120Z","level":"info","caller":"src/service/server.cpp:42",)"
       R"("msg":"Server is running on 127.0.0.1:9124"})"
       "\n"},
      {"fields of every kind, in call order",
       Level::Error,
       "failed",
       {{"path", std::string("/healthz")},
        {"ok", false},
        {"n", std::int64_t{-3}},
        {"error", Error("write: broken pipe")},
        {"at", kTime}},
       caller,
       "ts=2024-05-01T12:30:05.120Z level=error caller=src/service/server.cpp:42 msg=failed "
       "path=/healthz ok=false n=-3 error=\"write: broken pipe\" "
       "at=\"2024-05-01 18:00:05.12 +0530 IST\"\n",
       R"({"ts":"2024-05-01T12:30:05.120Z","level":"error","caller":"src/service/server.cpp:42",)"
       R"("msg":"failed","path":"/healthz","ok":false,"n":-3,"error":"write: broken pipe",)"
       R"("at":"2024-05-01 18:00:05.12 +0530 IST"})"
       "\n"},
      {"a message with a line break, quotes and bad UTF-8 stays one line",
       Level::Warning,
       "say \"hi\"\n\xff",
       {},
       caller,
       "ts=2024-05-01T12:30:05.120Z level=warning caller=src/service/server.cpp:42 "
       "msg=\"say \\\"hi\\\"\\n\\xff\"\n",
       R"({"ts":"2024-05-01T12:30:05.120Z","level":"warning","caller":"src/service/server.cpp:42",)"
       R"("msg":"say \"hi\"\n\ufffd"})"
       "\n"},
      {"no caller, empty message",
       Level::Debug,
       "",
       {},
       std::nullopt,
       "ts=2024-05-01T12:30:05.120Z level=debug msg=\n",
       R"({"ts":"2024-05-01T12:30:05.120Z","level":"debug","msg":""})"
       "\n"},
  };
  // A POSIX zone text gives what is added to local time to reach UTC, so IST-5:30 lies east of it:
  // 12:30:05 UTC becomes 18:00:05 +0530 in the "at" field, while ts must still read 12:30:05.
  testing::ScopedTimeZone zone("IST-5:30");
  for (const auto& c : cases) {
    const Entry entry{c.level, kTime, c.message, c.fields, c.caller};
    EXPECT_EQ(FormatLogfmtRecord(entry), c.logfmt) << c.name;
    EXPECT_EQ(FormatJsonRecord(entry), c.json) << c.name;
  }
}

}  // namespace
}  // namespace quillmon::log
