/*
 * Keeps one cancellable task per operation name, replacing it on every new request.
 */
#include "cocoa/Core/debouncer.h"

Debouncer::~Debouncer() {
  for (const auto& [operation, task] : pending_) task.Cancel();
}

void Debouncer::Debounce(const std::string& operation, platform::Task run,
                         double delay_seconds) {
  auto it = pending_.find(operation);
  if (it != pending_.end()) it->second.Cancel();
  pending_[operation] = loop_->PostDelayed(delay_seconds, std::move(run));
}

bool Debouncer::IsPending(const std::string& operation) const {
  auto it = pending_.find(operation);
  // Finished runs keep their map entry, so the task itself must be asked.
  return it != pending_.end() && it->second.IsPending();
}
