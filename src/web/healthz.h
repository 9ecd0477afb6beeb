#pragma once

#include <string>

#include "http/request.h"

namespace quillmon::web {

// The health answer's body.
struct HealthzResponse {
  std::string status;
  std::string message;
};

// The JSON object {"status":...,"message":...} without spaces, then a line
// break.
std::string EncodeHealthz(const HealthzResponse& response);

// Answers any method with 200, "application/json" and the health body whose
// message is "<name> is running normally.".
http::HandlerFunc HealthzHandler(std::string name);

}  // namespace quillmon::web
