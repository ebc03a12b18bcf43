/*
 * Serves the intercepted requests: StartTask restores the original URL, picks the claim and hands
 * a wrapping task to that claim's handler, whose answers flow back to the web view's task. The
 * same object owns the routing state and calls changed_ when a setter alters it. serving_ links
 * each outer task to its inner one so that StopTask can pass a stop on, and ForgetFinished clears
 * old links at the next start.
 */
#include "platform/http_routing.h"

#include <algorithm>
#include <utility>

#include "syncer/core/base/log.h"

namespace platform {

// The task the claim's handler sees: the original URL, answers passed on to
// the web view's task. It holds that task, as a handler holds its own: a
// back end's task lives only while its handler keeps it, and the claim's
// handler keeps this one until it has answered.
class HttpRouting::ClaimedTask : public SchemeTask {
 public:
  ClaimedTask(WebRequest request, RequestSource source, std::shared_ptr<SchemeTask> outer)
      : SchemeTask(std::move(request), std::move(source)), outer_(std::move(outer)) {}

 protected:
  void OnResponse(const WebResponse& response) override { outer_->DidReceiveResponse(response); }
  void OnData(std::string_view data) override { outer_->DidReceiveData(data); }
  void OnFinish() override { outer_->DidFinish(); }
  void OnFail(const WebError& error) override { outer_->DidFail(error); }

 private:
  const std::shared_ptr<SchemeTask> outer_;
};

namespace {

WebError InterceptError(int code, std::string description) {
  return WebError{kInterceptScheme, code, std::move(description)};
}

}  // namespace

HttpRouting::Hold::Hold(WeakPtr<HttpRouting> routing) : routing_(std::move(routing)) {}

HttpRouting::Hold::~Hold() {
  // The pointer is weak, so a hold may outlive the routing and then releases nothing.
  if (HttpRouting* routing = routing_.get()) routing->ReleaseHold();
}

HttpRouting::HttpRouting() = default;
HttpRouting::~HttpRouting() = default;

void HttpRouting::SetClaimsHttp(bool claims_http) {
  switched_on_ = claims_http;
  UpdateClaimsHttp();
}

std::unique_ptr<HttpRouting::Hold> HttpRouting::TakeHold() {
  ++holds_;
  UpdateClaimsHttp();
  return std::unique_ptr<Hold>(new Hold(weak_factory_.GetWeakPtr()));
}

void HttpRouting::ReleaseHold() {
  CHECK(holds_ > 0);
  --holds_;
  UpdateClaimsHttp();
}

void HttpRouting::UpdateClaimsHttp() {
  // With the switch on and two holds taken, claiming goes off at the first and returns only when
  // both are released. changed_ then runs twice, not four times.
  const bool claims_http = switched_on_ && holds_ == 0;
  if (state_.claims_http == claims_http) return;
  state_.claims_http = claims_http;
  Changed();
}

void HttpRouting::AddClaim(const std::string& name,
                           std::shared_ptr<SchemeHandler> server) {
  CHECK(FindHttpClaim(name) != nullptr);
  CHECK(servers_.count(name) == 0);
  CHECK(server != nullptr);
  // Claims are asked in the order they were added. Name and handler are both stored before
  // Changed(), and StartTask relies on every listed name having a handler.
  state_.claims.push_back(name);
  servers_[name] = std::move(server);
  Changed();
}

void HttpRouting::SetClaimData(const std::string& key,
                               std::vector<std::string> values) {
  std::vector<std::string>& current = state_.data[key];
  // An equal list, order included, is not announced again.
  if (current == values) return;
  current = std::move(values);
  Changed();
}

void HttpRouting::Changed() {
  if (changed_) changed_();
}

void HttpRouting::StartTask(const std::shared_ptr<SchemeTask>& task) {
  ForgetFinished();
  const std::optional<std::string> original = OriginalUrl(task->request().url);
  if (!original) {
    LOG(WARN) << "refused a malformed intercepted request";
    task->DidFail(InterceptError(1, "not an intercepted URL"));
    return;
  }
  WebRequest request = task->request();
  request.url = *original;
  // The claim is chosen afresh from the current state, with the original URL in place, since
  // predicates expect that one. If claiming was switched off or the data changed after the request
  // was rewritten, this can find none and the task fails with code 2.
  const std::optional<std::string> claim = FindClaim(state_, request);
  if (!claim) {
    LOG(WARN) << "refused an intercepted request that no claim takes";
    task->DidFail(InterceptError(2, "no claim takes this request"));
    return;
  }
  const std::shared_ptr<SchemeHandler> server = servers_.at(*claim);
  auto claimed = std::make_shared<ClaimedTask>(std::move(request), task->source(), task);
  // Recorded before the handler starts, so a stop that arrives during that call finds the entry.
  // The links are weak and keep neither task alive. Assignment replaces a stale entry if a new
  // task has the address of an old one.
  serving_[task.get()] = Serving{task, claimed, server};
  server->StartTask(claimed);
}

void HttpRouting::StopTask(const std::shared_ptr<SchemeTask>& task) {
  const auto it = serving_.find(task.get());
  if (it == serving_.end()) return;
  const std::shared_ptr<SchemeTask> inner = it->second.inner.lock();
  const std::shared_ptr<SchemeHandler> server = it->second.server.lock();
  // Both pointers are locked before this, as erasing invalidates the iterator. Erasing before the
  // calls below means a repeated stop for the same task finds nothing.
  serving_.erase(it);
  if (inner == nullptr || inner->is_done()) return;
  inner->Stop();
  if (server != nullptr) server->StopTask(inner);
}

void HttpRouting::ForgetFinished() {
  std::erase_if(serving_, [](const auto& entry) {
    // An entry goes once either task is gone or the inner one is done.
    const std::shared_ptr<SchemeTask> inner = entry.second.inner.lock();
    return entry.second.outer.expired() || inner == nullptr || inner->is_done();
  });
}

}  // namespace platform
