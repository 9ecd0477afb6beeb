#pragma once

#include <memory>
#include <string>

#include "http/request.h"

namespace quillmon::web {

// The service's icon: one 32x32 image at 32 bits per pixel in the Windows
// icon format, 4286 bytes.
class Favicon {
 public:
  explicit Favicon(std::shared_ptr<const std::string> body) : body_(std::move(body)) {}

  // Answers any method with 200, "image/x-icon" and the icon's bytes.
  void ServeHTTP(http::Request& request) const;
  const std::string& Body() const { return *body_; }

 private:
  std::shared_ptr<const std::string> body_;
};

Favicon NewFavicon();

}  // namespace quillmon::web
