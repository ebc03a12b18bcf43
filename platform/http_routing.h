// The program's side of claiming http(s) requests (http_claims.h): the
// process-wide switch, the claims in order with the handler that serves each,
// and the data the predicates read. The web context publishes every change
// to its web processes, which rewrite claimed requests to "drux-intercept".
//
// HttpRouting also serves that scheme: it takes the original URL back out of
// the internal one, asks the claims again (a page can name the internal
// scheme itself, and only what a claim takes is served) and hands the claim's
// handler a task with the original URL, whose answers go to the web view.
// A request that no claim takes now fails.
//
// Thread contract: main thread only.

#ifndef PLATFORM_HTTP_ROUTING_H_
#define PLATFORM_HTTP_ROUTING_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_claims.h"
#include "platform/scheme_handler.h"

namespace platform {

class HttpRouting : public SchemeHandler {
 public:
  HttpRouting();
  ~HttpRouting() override;

  const RoutingState& state() const { return state_; }

  // Off at start.
  void SetClaimsHttp(bool claims_http);
  // Asks the predicate registered as `name` after the claims present; what
  // it takes, `server` serves. A name without a registered predicate, or
  // one added twice, is a fatal error.
  void AddClaim(const std::string& name, std::shared_ptr<SchemeHandler> server);
  void SetClaimData(const std::string& key, std::vector<std::string> values);

  // For the web context: called after every change of state().
  void set_changed_callback(std::function<void()> changed) {
    changed_ = std::move(changed);
  }

  // SchemeHandler, for "drux-intercept" tasks.
  void StartTask(const std::shared_ptr<SchemeTask>& task) override;
  void StopTask(const std::shared_ptr<SchemeTask>& task) override;

 private:
  class ClaimedTask;
  struct Serving {
    std::weak_ptr<SchemeTask> outer;
    std::weak_ptr<SchemeTask> inner;
    std::weak_ptr<SchemeHandler> server;
  };

  void Changed();
  void ForgetFinished();

  RoutingState state_;
  std::map<std::string, std::shared_ptr<SchemeHandler>> servers_;
  // Tasks being served, by the web view's task.
  std::map<const SchemeTask*, Serving> serving_;
  std::function<void()> changed_;
};

}  // namespace platform

#endif  // PLATFORM_HTTP_ROUTING_H_
