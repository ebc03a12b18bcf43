#include "syncer/app/testing/log_capture.h"

#include <algorithm>
#include <memory>

#include "syncer.pb.h"

namespace syncer::testing {
namespace {

// Registered once with the process logger (channels are never removed); it
// hands each line to the captures alive at that moment.
class CaptureChannel : public Log::Channel {
 public:
  void AddMessage(const LogMessage& message) override {
    MutexLock lock(&mu_);
    for (LogCapture* capture : captures_) {
      capture->Add({static_cast<LogLevel>(message.level()), message.message()});
    }
  }

  void Register(LogCapture* capture) {
    MutexLock lock(&mu_);
    captures_.push_back(capture);
  }

  void Unregister(LogCapture* capture) {
    MutexLock lock(&mu_);
    captures_.erase(std::remove(captures_.begin(), captures_.end(), capture),
                    captures_.end());
  }

 private:
  Mutex mu_;
  std::vector<LogCapture*> captures_;  // guarded by mu_
};

CaptureChannel* Channel() {
  static CaptureChannel* const channel = [] {
    // The logger adds its standard-error channel only while it has none;
    // logging once first keeps that channel (death tests read it).
    LOG(LOCAL_DEBUG) << "log capture installed";
    auto shared = std::make_shared<CaptureChannel>();
    Log::instance()->AddChannel(shared);
    return shared.get();  // the logger keeps it alive for good
  }();
  return channel;
}

}  // namespace

LogCapture::LogCapture() { Channel()->Register(this); }

LogCapture::~LogCapture() { Channel()->Unregister(this); }

void LogCapture::Add(Line line) {
  MutexLock lock(&mu_);
  lines_.push_back(std::move(line));
}

std::vector<LogCapture::Line> LogCapture::lines() {
  MutexLock lock(&mu_);
  return lines_;
}

bool LogCapture::Contains(LogLevel level, const std::string& text) {
  for (const Line& line : lines()) {
    if (line.level == level && line.text.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool LogCapture::ContainsAnywhere(const std::string& text) {
  for (const Line& line : lines()) {
    if (line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace syncer::testing
