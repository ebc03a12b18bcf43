#include "syncer/core/base/testing/log_capture.h"

#include <algorithm>
#include <memory>

namespace syncer::testing {

// Hands each record to the captures alive when it is posted.
class CaptureChannel : public Log::Channel {
 public:
  static CaptureChannel* Get() {
    static CaptureChannel* const channel = [] {
      // The logger registers its standard-error channel only while it has no
      // channel; post one record first so death tests still see fatal checks.
      LOG(LOCAL_DEBUG) << "Capturing log messages";
      auto shared = std::make_shared<CaptureChannel>();
      Log::instance()->AddChannel(shared);
      return shared.get();  // the logger keeps it alive for good
    }();
    return channel;
  }

  void AddMessage(const LogMessage& message) override {
    MutexLock lock(&mu_);
    for (ScopedLogCapture* capture : captures_) capture->Add(message);
  }

  void Attach(ScopedLogCapture* capture) {
    MutexLock lock(&mu_);
    captures_.push_back(capture);
  }

  void Detach(ScopedLogCapture* capture) {
    MutexLock lock(&mu_);
    captures_.erase(std::remove(captures_.begin(), captures_.end(), capture),
                    captures_.end());
  }

 private:
  Mutex mu_;
  std::vector<ScopedLogCapture*> captures_;  // guarded by mu_
};

ScopedLogCapture::ScopedLogCapture() { CaptureChannel::Get()->Attach(this); }

ScopedLogCapture::~ScopedLogCapture() { CaptureChannel::Get()->Detach(this); }

std::vector<LogMessage> ScopedLogCapture::messages() const {
  MutexLock lock(&mu_);
  return messages_;
}

std::vector<std::string> ScopedLogCapture::Texts(LogLevel level) const {
  MutexLock lock(&mu_);
  std::vector<std::string> texts;
  for (const LogMessage& message : messages_) {
    if (static_cast<int>(message.level()) == static_cast<int>(level)) {
      texts.push_back(message.message());
    }
  }
  return texts;
}

bool ScopedLogCapture::Contains(LogLevel level,
                                const std::string& text) const {
  for (const std::string& logged : Texts(level)) {
    if (logged.find(text) != std::string::npos) return true;
  }
  return false;
}

bool ScopedLogCapture::ContainsAnywhere(const std::string& text) const {
  for (const LogMessage& message : messages()) {
    if (message.message().find(text) != std::string::npos) return true;
  }
  return false;
}

void ScopedLogCapture::Add(const LogMessage& message) {
  MutexLock lock(&mu_);
  messages_.push_back(message);
}

}  // namespace syncer::testing
