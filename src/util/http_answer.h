#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmon {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One HTTP answer on its way out. The metrics page makes a whole one, a
// handler builds one through its ResponseWriter, and the connection sends
// it as it is: the same value all the way, moved and never converted.
struct HttpAnswer {
  unsigned status = 200;
  HeaderList headers;  // in sending order
  std::string body;
  // Fixed bytes that outlive the answer (the icon, the landing page), sent
  // instead of `body` without copying them.
  std::shared_ptr<const std::string> sharedBody;

  std::string_view Body() const { return sharedBody ? std::string_view(*sharedBody) : body; }
};

}  // namespace quillmon
