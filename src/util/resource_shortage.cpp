/*
 * Keeps a per-thread stack of watches linked through outer_: opening one makes it current and
 * closing it restores the one before, so watches must close in reverse order.
 */
#include "util/resource_shortage.h"

#include <cerrno>

namespace quillmon {
namespace {

thread_local ResourceShortageWatch* openWatch = nullptr;

}  // namespace

ResourceShortageWatch::ResourceShortageWatch() : outer_(openWatch) {
  openWatch = this;
}

ResourceShortageWatch::~ResourceShortageWatch() {
  openWatch = outer_;
}

void NoteSystemFailure(int errnum, const std::string& message) {
  // Only the innermost watch is told.
  if (openWatch == nullptr || openWatch->first_) return;
  if (errnum == EMFILE || errnum == ENFILE || errnum == ENOMEM) openWatch->first_ = message;
}

}  // namespace quillmon
