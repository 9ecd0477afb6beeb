#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace quillmon::http {

// Exact-path routing with "/" as the catch-all. Every method reaches every
// route; a path that is not in clean form is redirected to its clean form.
class Router {
 public:
  // Fixed answers run on the I/O thread; a handler that may block (a scrape
  // reads the hardware) runs on a thread of its own.
  enum class Dispatch { Inline, Blocking };

  void Handle(std::string path, HandlerFunc handler, Dispatch dispatch = Dispatch::Inline);

  // Answers the request, or returns the blocking handler that must still run
  // for it (nullptr once the request is answered).
  const HandlerFunc* Route(Request& request) const;

 private:
  struct RouteEntry {
    std::string path;
    HandlerFunc handler;
    Dispatch dispatch;
  };
  const RouteEntry* find(std::string_view path) const;

  std::vector<RouteEntry> routes_;
};

// A permanent redirect (301) to `location`, with the short HTML body that
// browsers show for a GET.
void RedirectPermanently(Request& request, std::string_view location);

}  // namespace quillmon::http
