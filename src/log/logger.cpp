#include "log/logger.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace quillmon::log {
namespace {

std::mutex writeMutex;
std::atomic<Level> threshold{Level::Info};

const char* LevelName(Level level) {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
  }
  return "unknown";
}

}  // namespace

bool Enabled(Level level) { return level <= threshold.load(std::memory_order_relaxed); }

// Stand-in until the full logger lands: one plain line on standard error.
void Write(Level level, const Fields&, std::string message, const std::source_location&) {
  std::lock_guard lock(writeMutex);
  std::fprintf(stderr, "level=%s msg=\"%s\"\n", LevelName(level), message.c_str());
}

void InitDefaultLog() { threshold.store(Level::Info); }

}  // namespace quillmon::log
