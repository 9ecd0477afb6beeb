#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace quillmon::web {

struct LandingPageLink {
  std::string address;
  std::string text;
};

// The page a person sees at "/": the service name, the host's name, its
// links and version, rendered once and then served as fixed bytes.
class LandingPageHandler {
 public:
  explicit LandingPageHandler(std::string landingPage)
      : landingPage_(std::make_shared<const std::string>(std::move(landingPage))) {}

  // Answers any method with 200 and the page.
  void ServeHTTP(http::Request& request) const;
  const std::string& Page() const { return *landingPage_; }

 private:
  std::shared_ptr<const std::string> landingPage_;
};

// Renders the page. An empty stylesheet selects the built-in one. Values are
// inserted as given, without HTML escaping: they come from the operator's
// configuration, never from a request. The host's name is the kernel's and
// is escaped; an empty one is left out.
LandingPageHandler NewLandingPage(std::string_view css, std::string_view name,
                                  const std::vector<LandingPageLink>& links,
                                  std::string_view version, std::string_view hostname = {});

// The built-in stylesheet.
std::string_view LandingPageCss();

}  // namespace quillmon::web
