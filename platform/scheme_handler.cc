/*
 * Enforces the order of answers to a request: each answer must pass Accepts, which checks the
 * task's state, before it reaches the subclass's hook. SchemeTaskList holds tasks and handlers
 * weakly, so it can stop loads still waiting without keeping either alive. A stop changes the
 * task's state first and tells the handler second.
 */
#include "platform/scheme_handler.h"

#include <utility>

#include "syncer/core/base/log.h"

namespace platform {

SchemeTask::SchemeTask(WebRequest request, RequestSource source)
    : request_(std::move(request)), source_(std::move(source)) {}

SchemeTask::~SchemeTask() = default;

bool SchemeTask::Accepts(const char* answer, bool needs_response) {
  // Tested before is_done(), which is also true of a stopped task: late answers after a stop are
  // normal and must not log an error.
  if (state_ == State::kStopped) return false;
  if (is_done() || (needs_response && state_ != State::kResponded)) {
    LOG(ERROR) << "scheme task dropped " << answer << " out of order";
    return false;
  }
  return true;
}

void SchemeTask::DidReceiveResponse(const WebResponse& response) {
  if (!Accepts("a response", false)) return;
  if (state_ == State::kResponded) {
    LOG(ERROR) << "scheme task dropped a second response";
    return;
  }
  // Set before the hook runs, so that an answer given from inside OnResponse already finds the
  // response accepted.
  state_ = State::kResponded;
  OnResponse(response);
}

void SchemeTask::DidReceiveData(std::string_view data) {
  if (!Accepts("data", true)) return;
  OnData(data);
}

void SchemeTask::DidFinish() {
  if (!Accepts("the end of the load", true)) return;
  state_ = State::kFinished;
  OnFinish();
}

void SchemeTask::DidFail(const WebError& error) {
  if (!Accepts("a failure", false)) return;
  state_ = State::kFailed;
  OnFail(error);
}

void SchemeTask::Stop() {
  if (is_done()) return;
  state_ = State::kStopped;
  // A view stops its tasks as it goes: handlers told of the stop must not
  // reach it.
  source_.web_view = nullptr;
}

namespace {

void StopWaiting(const std::shared_ptr<SchemeTask>& task,
                 const std::weak_ptr<SchemeHandler>& weak_handler) {
  // Null when the task died while listed, since the list holds no strong reference.
  if (task == nullptr || task->is_done()) return;
  task->Stop();
  if (const std::shared_ptr<SchemeHandler> handler = weak_handler.lock()) {
    handler->StopTask(task);
  }
}

}  // namespace

void SchemeTaskList::Add(const std::shared_ptr<SchemeTask>& task,
                         const std::shared_ptr<SchemeHandler>& handler) {
  // Ended tasks are pruned only here; until the next Add they may stay listed, and StopWaiting
  // skips them.
  std::erase_if(tasks_, [](const auto& entry) {
    const std::shared_ptr<SchemeTask> held = entry.first.lock();
    return held == nullptr || held->is_done();
  });
  tasks_.emplace_back(task, handler);
}

void SchemeTaskList::Stop(const std::shared_ptr<SchemeTask>& task) {
  for (const auto& [weak_task, weak_handler] : tasks_) {
    if (weak_task.lock() == task) StopWaiting(task, weak_handler);
  }
}

void SchemeTaskList::StopAll() {
  // Handlers told of a stop may start or stop other tasks of this list.
  const auto tasks = std::move(tasks_);
  tasks_.clear();
  for (const auto& [weak_task, weak_handler] : tasks) StopWaiting(weak_task.lock(), weak_handler);
}

}  // namespace platform
