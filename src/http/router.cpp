#include "http/router.h"

#include "http/html_escape.h"
#include "http/target.h"

namespace quillmon::http {

void Router::Handle(std::string path, HandlerFunc handler, Dispatch dispatch) {
  routes_.push_back({std::move(path), std::move(handler), dispatch});
}

const Router::RouteEntry* Router::find(std::string_view path) const {
  const RouteEntry* catchAll = nullptr;
  for (const auto& route : routes_) {
    if (route.path == path) return &route;
    if (route.path == "/") catchAll = &route;
  }
  return catchAll;
}

const HandlerFunc* Router::Route(Request& request) const {
  const std::string& path = request.request.path;
  if (const std::string clean = CleanPath(path); clean != path) {
    RedirectPermanently(request, PathReference(clean, request.request.rawQuery));
    return nullptr;
  }
  const auto* route = find(path);
  if (route == nullptr) {
    NotFound(request.writer);
    return nullptr;
  }
  if (route->dispatch == Dispatch::Blocking) return &route->handler;
  route->handler(request);
  return nullptr;
}

void RedirectPermanently(Request& request, std::string_view location) {
  auto& writer = request.writer;
  const bool hadContentType = writer.Header("Content-Type").has_value();
  const std::string& method = request.request.method;
  writer.SetHeader("Location", location);
  if (!hadContentType && (method == "GET" || method == "HEAD")) {
    writer.SetHeader("Content-Type", "text/html; charset=utf-8");
  }
  writer.WriteHeader(301);
  if (!hadContentType && method == "GET") {
    writer.Write("<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n");
  }
}

}  // namespace quillmon::http
