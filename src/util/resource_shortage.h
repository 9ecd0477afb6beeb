#pragma once

#include <optional>
#include <string>

namespace quillmon {

// Notes, for the calling thread, the first system call that failed for lack
// of resources (EMFILE, ENFILE, ENOMEM) while a watch is open. A scrape opens
// one: collectors leave out a device whose read fails, and without the watch
// a process out of descriptors would answer a thin page as if it were whole.
// Errors made with Error::System and Error::Path report here themselves.
class ResourceShortageWatch {
 public:
  ResourceShortageWatch();
  ~ResourceShortageWatch();
  ResourceShortageWatch(const ResourceShortageWatch&) = delete;
  ResourceShortageWatch& operator=(const ResourceShortageWatch&) = delete;

  // The message of the first such failure since the watch opened.
  const std::optional<std::string>& First() const { return first_; }

 private:
  friend void NoteSystemFailure(int errnum, const std::string& message);
  ResourceShortageWatch* outer_;
  std::optional<std::string> first_;
};

// Records `message` in this thread's open watch when `errnum` says that a
// resource ran out; does nothing otherwise.
void NoteSystemFailure(int errnum, const std::string& message);

}  // namespace quillmon
