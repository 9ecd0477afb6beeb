#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quillmon::http {

// How many of something each client address holds (connections not yet
// past their TLS set-up), so that no one address can take all of a shared
// limit. Used on the I/O thread only.
class PeerCounts {
 public:
  // Counts one more for `peer`; false, counting nothing, when it already
  // holds `most`.
  bool TryAdd(std::string_view peer, std::size_t most);
  // Counts one less for `peer`, which must hold one.
  void Remove(std::string_view peer);

  std::size_t Of(std::string_view peer) const;

 private:
  std::map<std::string, std::size_t, std::less<>> counts_;
};

}  // namespace quillmon::http
