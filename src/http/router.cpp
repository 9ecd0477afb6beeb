/*
 * Takes a request through the middleware steps and then to the route for its path, on one thread
 * or two. Serve leaves the place to resume in the request, and ServeOnWorker goes on from there.
 * Both read the lists of steps and routes without a lock, so fill them before serving starts.
 */
#include "http/router.h"

#include "http/error_answer.h"
#include "http/html_escape.h"
#include "http/target.h"

namespace quillmon::http {

void Router::Use(HandlerFunc step) {
  steps_.push_back(std::move(step));
}

void Router::Handle(std::string path, HandlerFunc handler, Dispatch dispatch) {
  routes_.push_back({std::move(path), std::move(handler), dispatch});
}

const Router::Route* Router::match(Request& request) const {
  if (const std::string clean = CleanPath(request.path); clean != request.path) {
    RedirectPermanently(request, PathReference(clean, request.rawQuery));
    return nullptr;
  }
  for (const auto& route : routes_) {
    if (route.path == request.path) return &route;
  }
  NotFound(request.writer);
  return nullptr;
}

Router::Routed Router::Serve(Request& request) const {
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    steps_[i](request);
    if (request.error) return Routed::Answered;
    if (request.needsWorker) {
      // The step that asked must run again on the worker, hence i and not i + 1.
      request.resumeStep = i;
      return Routed::NeedsWorker;
    }
  }
  const Route* route = match(request);
  if (route == nullptr) return Routed::Answered;
  if (route->dispatch == Dispatch::Blocking) {
    // Past the last index: the worker's loop then repeats no step and goes straight to match.
    request.resumeStep = steps_.size();
    return Routed::NeedsWorker;
  }
  route->handler(request);
  return Routed::Answered;
}

void Router::ServeOnWorker(Request& request) const {
  request.needsWorker = false;
  request.onWorker = true;
  for (std::size_t i = request.resumeStep; i < steps_.size(); ++i) {
    steps_[i](request);
    if (request.error) return;
  }
  if (const Route* route = match(request)) route->handler(request);
}

void RedirectPermanently(Request& request, std::string_view location) {
  auto& writer = request.writer;
  // Read before the header is set below, because a type chosen earlier also suppresses the HTML
  // body.
  const bool hadContentType = writer.Header("Content-Type").has_value();
  writer.SetHeader("Location", location);
  if (!hadContentType && (request.method == "GET" || request.method == "HEAD")) {
    writer.SetHeader("Content-Type", "text/html; charset=utf-8");
  }
  writer.WriteHeader(301);
  if (!hadContentType && request.method == "GET") {
    writer.Write("<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n");
  }
}

}  // namespace quillmon::http
