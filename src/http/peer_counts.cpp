/*
 * Keeps one map entry for each peer whose count is above zero, so the map shrinks again as peers
 * let go of what they hold.
 */
#include "http/peer_counts.h"

namespace quillmon::http {

bool PeerCounts::TryAdd(std::string_view peer, std::size_t most) {
  auto found = counts_.find(peer);
  if (found == counts_.end()) {
    // With a limit of 0, even a peer's first one must be refused.
    if (most == 0) return false;
    counts_.emplace(std::string(peer), 1);
    return true;
  }
  if (found->second >= most) return false;
  ++found->second;
  return true;
}

void PeerCounts::Remove(std::string_view peer) {
  const auto found = counts_.find(peer);
  if (found == counts_.end()) return;
  if (--found->second == 0) counts_.erase(found);
}

std::size_t PeerCounts::Of(std::string_view peer) const {
  const auto found = counts_.find(peer);
  return found == counts_.end() ? 0 : found->second;
}

}  // namespace quillmon::http
