#include "http/router.h"

#include "http/target.h"

namespace quillmon::http {
namespace {

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&#34;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

}  // namespace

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
