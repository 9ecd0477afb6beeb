#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace quillmon::http {

// Where every request enters, whatever its path and method: the middleware
// steps in the order they were added, then exact-path routing. Every method
// reaches every route; a path that is not in clean form is redirected to
// its clean form, and a path that no route takes is answered 404.
class Router {
 public:
  // Fixed answers run on the I/O thread; a handler that may block (a scrape
  // reads the hardware) runs on a worker.
  enum class Dispatch { Inline, Blocking };
  enum class Routed { Answered, NeedsWorker, Deferred };
  // Where routing of one request stopped. The caller keeps it while a
  // deferred step works and hands it back to Resume.
  struct Routing {
    Routed outcome;
    std::size_t nextStep = 0;  // for Deferred: the step after the deferred one
  };

  // Adds a middleware step. A step that refuses a request answers it and
  // sets the request's error.
  void Use(HandlerFunc step);
  void Handle(std::string path, HandlerFunc handler, Dispatch dispatch = Dispatch::Inline);

  // On the I/O thread: answers the request; or returns NeedsWorker when its
  // route is a blocking one, whose handler must run on a worker through
  // RunBlockingRoute; or Deferred when a step set Request::deferred.
  Routing Serve(Request& request) const;
  // On the I/O thread, once a deferred step has decided and its completion
  // has been applied: goes on from the step after it, as Serve does.
  Routing Resume(Request& request, const Routing& deferredAt) const;
  // On a worker: the blocking route's handler.
  void RunBlockingRoute(Request& request) const;

 private:
  struct Route {
    std::string path;
    HandlerFunc handler;
    Dispatch dispatch;
  };
  // The route for the request's path, or nullptr with the request answered
  // (a redirect or 404).
  const Route* match(Request& request) const;
  Routing serveFrom(Request& request, std::size_t firstStep) const;

  std::vector<HandlerFunc> steps_;
  std::vector<Route> routes_;
};

// A permanent redirect (301) to `location`, with the short HTML body that
// browsers show for a GET.
void RedirectPermanently(Request& request, std::string_view location);

}  // namespace quillmon::http
