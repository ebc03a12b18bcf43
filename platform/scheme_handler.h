// Custom URL schemes of web views, in place of the platform's URL scheme
// handlers: the web view hands each request of a scheme to the handler
// installed for it as a task; the handler answers through the task with a
// response, data and the end of the load, or a failure.
//
// Each task tells where its request comes from: the view whose page asked
// and, where the back end knows it, the frame (RequestSource). The page's
// URL travels in the request (WebRequest::main_document_url).
//
// A handler holds each task it answers later: a back end's task that every
// holder lets go unanswered fails its load.
//
// A task ends with DidFinish or DidFail. The web view may stop it first (the
// page went away or cancelled the load); the handler is then told through
// StopTask, and whatever it answers after that is dropped, so a handler that
// answers later from a callback needs no check of its own. Answers out of
// order (data before the response, anything after the end) are dropped with
// an ERROR line: the page sees the load fail or stall, never half a protocol.
//
// Thread contract: main thread only; tasks are started, stopped and answered
// there.

#ifndef PLATFORM_SCHEME_HANDLER_H_
#define PLATFORM_SCHEME_HANDLER_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/frame_facts.h"
#include "platform/weak_ptr.h"
#include "platform/web_request.h"

namespace platform {

class WebView;

struct WebResponse {
  std::string url;
  int status = 200;
  std::string mime_type;
  HttpHeaders headers;
};

struct WebError {
  std::string domain;
  int code = 0;
  std::string description;
};

// Where a request comes from, as far as the back end tells it.
struct RequestSource {
  // The view whose page asked; null when no view of the program did.
  WeakPtr<WebView> web_view;
  // The frame that asked.
  FrameFacts frame;
};

class SchemeTask {
 public:
  SchemeTask(WebRequest request, RequestSource source);
  virtual ~SchemeTask();

  SchemeTask(const SchemeTask&) = delete;
  SchemeTask& operator=(const SchemeTask&) = delete;

  const WebRequest& request() const { return request_; }
  const RequestSource& source() const { return source_; }
  // The view that asked; null when none did, once the view is gone, and
  // once the task is stopped (the view may be going).
  WebView* web_view() const { return source_.web_view.get(); }
  const FrameFacts& frame() const { return source_.frame; }

  void DidReceiveResponse(const WebResponse& response);
  void DidReceiveData(std::string_view data);
  void DidFinish();
  void DidFail(const WebError& error);

  bool is_stopped() const { return state_ == State::kStopped; }
  // Finished, failed or stopped.
  bool is_done() const { return state_ >= State::kFinished; }

  // For the web view: the load was stopped; later answers are dropped.
  void Stop();

 protected:
  // Where the answers go: the back end's request, or another task.
  virtual void OnResponse(const WebResponse& response) = 0;
  virtual void OnData(std::string_view data) = 0;
  virtual void OnFinish() = 0;
  virtual void OnFail(const WebError& error) = 0;

 private:
  enum class State { kStarted, kResponded, kFinished, kFailed, kStopped };

  // False, logging the misuse, when `answer` may not come in this state.
  bool Accepts(const char* answer, bool needs_response);

  const WebRequest request_;
  RequestSource source_;
  State state_ = State::kStarted;
};

class SchemeHandler {
 public:
  virtual ~SchemeHandler() = default;

  // Starts serving `task`; it may be answered at once or later.
  virtual void StartTask(const std::shared_ptr<SchemeTask>& task) = 0;
  // The web view stopped `task`; its answers are dropped from now on.
  virtual void StopTask(const std::shared_ptr<SchemeTask>& /*task*/) {}
};

// The tasks one web view started, each with its handler, for a back end: a
// task still waiting when the page stops it, or when the view goes, is
// stopped and its handler told. Finished tasks are not held.
class SchemeTaskList {
 public:
  SchemeTaskList() = default;
  SchemeTaskList(const SchemeTaskList&) = delete;
  SchemeTaskList& operator=(const SchemeTaskList&) = delete;
  ~SchemeTaskList() { StopAll(); }

  void Add(const std::shared_ptr<SchemeTask>& task,
           const std::shared_ptr<SchemeHandler>& handler);
  void Stop(const std::shared_ptr<SchemeTask>& task);
  void StopAll();

 private:
  std::vector<std::pair<std::weak_ptr<SchemeTask>, std::weak_ptr<SchemeHandler>>> tasks_;
};

}  // namespace platform

#endif  // PLATFORM_SCHEME_HANDLER_H_
