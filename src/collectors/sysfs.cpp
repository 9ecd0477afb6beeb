#include "collectors/sysfs.h"

#include <algorithm>
#include <array>

#include "util/file_read.h"
#include "util/number_parse.h"

namespace quillmon::sysfs {

Result<std::string_view> ReadAttributeInto(const std::string& path,
                                           std::span<char, kAttributeSize> buffer) {
  auto got = ReadOnce(path, buffer);
  if (!got) return Fail(got.error());
  return std::string_view(buffer.data(), *got);
}

namespace {

using AttributeBuffer = std::array<char, kAttributeSize>;

Result<std::string_view> ReadTrimmed(const std::string& path, AttributeBuffer& buffer) {
  auto content = ReadAttributeInto(path, buffer);
  if (!content) return Fail(content.error());
  return TrimSpace(*content);
}

}  // namespace

Result<std::string> ReadAttribute(const std::string& path) {
  AttributeBuffer buffer;
  auto text = ReadTrimmed(path, buffer);
  if (!text) return Fail(text.error());
  return std::string(*text);
}

Result<std::int64_t> ReadIntAttribute(const std::string& path, NumberBase base) {
  AttributeBuffer buffer;
  auto text = ReadTrimmed(path, buffer);
  if (!text) return Fail(text.error());
  return base == NumberBase::Decimal ? ParseDecimalInt(*text) : ParseIntAnyBase(*text);
}

Result<std::uint64_t> ReadUintAttribute(const std::string& path, NumberBase base) {
  AttributeBuffer buffer;
  auto text = ReadTrimmed(path, buffer);
  if (!text) return Fail(text.error());
  return base == NumberBase::Decimal ? ParseDecimalUint(*text) : ParseUintAnyBase(*text);
}

Result<std::string> ReadFile(const std::string& path) {
  return ReadWhole(path);
}

Result<std::int64_t> ReadIntFile(const std::string& path) {
  auto content = ReadWhole(path);
  if (!content) return Fail(content.error());
  return ParseDecimalInt(TrimSpace(*content));
}

Result<std::uint64_t> ReadUintFile(const std::string& path) {
  auto content = ReadWhole(path);
  if (!content) return Fail(content.error());
  return ParseDecimalUint(TrimSpace(*content));
}

bool IsAbsent(const Error& error, std::span<const int> absentWhen) {
  return std::any_of(absentWhen.begin(), absentWhen.end(),
                     [&](int errnum) { return error.Is(errnum); });
}

Result<std::optional<std::string>> ReadOptionalAttribute(const std::string& path,
                                                         std::span<const int> absentWhen) {
  return Optional(ReadAttribute(path), absentWhen);
}

}  // namespace quillmon::sysfs
