#pragma once

#include <string>

#include "http/request.h"

namespace quillmon::http {

// The health answer's body.
struct healthzResponse {
  std::string Status;
  std::string Message;
};

// The JSON object {"status":...,"message":...} without spaces, then a line
// break.
std::string EncodeHealthz(const healthzResponse& response);

// Answers any method with 200, "application/json" and the health body whose
// message is "<name> is running normally.".
HandlerFunc HealthzHandler(std::string name);

}  // namespace quillmon::http
