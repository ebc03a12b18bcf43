// The program's side of claiming http(s) requests (http_claims.h): the
// process-wide switch, the claims in order with the handler that serves each,
// and the data the predicates read. The web context publishes every change
// to its web processes, which rewrite claimed requests to "drux-intercept".
//
// HttpRouting also serves that scheme: it takes the original URL back out of
// the internal one, asks the claims again (a page can name the internal
// scheme itself, and only what a claim takes is served) and hands the claim's
// handler a task with the original URL, whose answers go to the web view.
// A request that no claim takes now fails. The claim's task comes from the
// same view and frame as the web view's, and holds the web view's task for
// as long as the claim's handler holds it.
//
// Claiming is on while it is switched on and no hold exists: pages that
// must reach the network as they are (a sign-in page, a web dialog whose
// forms post bodies) each keep a hold while they run, and claiming comes
// back only when the last hold goes.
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
#include "platform/weak_ptr.h"

namespace platform {

class HttpRouting : public SchemeHandler {
 public:
  // Keeps claiming off while it lives. It may outlive the routing.
  class Hold {
   public:
    ~Hold();

    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    friend class HttpRouting;
    explicit Hold(WeakPtr<HttpRouting> routing);

    const WeakPtr<HttpRouting> routing_;
  };

  HttpRouting();
  ~HttpRouting() override;

  // What the web processes go by; claims_http there is on while switched
  // on here and no hold is taken.
  const RoutingState& state() const { return state_; }

  // Off at start.
  void SetClaimsHttp(bool claims_http);
  // Claiming stays off until the hold goes.
  [[nodiscard]] std::unique_ptr<Hold> TakeHold();
  int hold_count() const { return holds_; }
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

  void ReleaseHold();
  // Brings state_.claims_http in line with the switch and the holds.
  void UpdateClaimsHttp();
  void Changed();
  void ForgetFinished();

  bool switched_on_ = false;
  int holds_ = 0;
  RoutingState state_;
  std::map<std::string, std::shared_ptr<SchemeHandler>> servers_;
  // Tasks being served, by the web view's task.
  std::map<const SchemeTask*, Serving> serving_;
  std::function<void()> changed_;
  WeakPtrFactory<HttpRouting> weak_factory_{this};
};

}  // namespace platform

#endif  // PLATFORM_HTTP_ROUTING_H_
