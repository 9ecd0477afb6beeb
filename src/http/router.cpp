/*
 * Takes a request through the middleware steps and then to a route. Serve and Resume share one
 * loop and differ only in the step they start from; a step ends the loop by setting the request's
 * error or its deferred work. A blocking route is only reported, and RunBlockingRoute looks it up
 * again.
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
  // If a path was added twice, the route added first wins.
  for (const auto& route : routes_) {
    if (route.path == request.path) return &route;
  }
  NotFound(request.writer);
  return nullptr;
}

Router::Routing Router::Serve(Request& request) const {
  return serveFrom(request, 0);
}

Router::Routing Router::Resume(Request& request, const Routing& deferredAt) const {
  if (request.error) return {Routed::Answered};
  return serveFrom(request, deferredAt.nextStep);
}

Router::Routing Router::serveFrom(Request& request, std::size_t firstStep) const {
  for (std::size_t i = firstStep; i < steps_.size(); ++i) {
    steps_[i](request);
    if (request.error) return {Routed::Answered};
    // The deferred step is not run again: step 1 deferring gives nextStep 2. `deferred` must be
    // empty by then, or the next step would seem to defer too.
    if (request.deferred) return {Routed::Deferred, i + 1};
  }
  const Route* route = match(request);
  if (route == nullptr) return {Routed::Answered};
  if (route->dispatch == Dispatch::Blocking) return {Routed::NeedsWorker};
  route->handler(request);
  return {Routed::Answered};
}

void Router::RunBlockingRoute(Request& request) const {
  if (const Route* route = match(request)) route->handler(request);
}

void RedirectPermanently(Request& request, std::string_view location) {
  auto& writer = request.writer;
  // Read before the type is set below; read later, it would suppress the body.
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
