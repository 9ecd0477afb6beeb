// Command lines: the input is split into arguments at NUL bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "service/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    args.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const auto parsed = quillmon::service::ParseCommandLine("quillmon", args);
  if (const auto* exit = std::get_if<quillmon::service::EarlyExit>(&parsed)) {
    if (exit->status != 0 && exit->status != 1) std::abort();
    // Every failure is one line in the fixed frame.
    if (exit->status == 1 &&
        (!exit->text.starts_with("quillmon: error: ") || !exit->text.ends_with(", try --help\n"))) {
      std::abort();
    }
  }
  return 0;
}
