// A window of an account as the engine's broadcasts reach it: it registers
// with a WindowRegistry for its life and records what it was sent.
//
// Thread contract: main thread (the test's) only.

#ifndef DESKTOP_MAC_DESKTOP_CORE_TESTING_RECORDING_WINDOW_H_
#define DESKTOP_MAC_DESKTOP_CORE_TESTING_RECORDING_WINDOW_H_

#include <string>
#include <vector>

#include "desktop/mac/Desktop/Core/window_registry.h"
#include "syncer.pb.h"

namespace account_testing {

class RecordingWindow : public AccountWindow {
 public:
  RecordingWindow(WindowRegistry* registry, std::string user_id,
                  std::string presence_session_id = "",
                  bool page_initialized = true)
      : registry_(registry),
        user_id_(std::move(user_id)),
        session_(std::move(presence_session_id)),
        initialized_(page_initialized) {
    registry_->Add(this);
  }
  ~RecordingWindow() override { registry_->Remove(this); }

  const std::string& user_id() const override { return user_id_; }
  bool page_initialized() const override { return initialized_; }
  std::string presence_session_id() const override { return session_; }
  void UpdateFromNetwork(const syncer::ChangesData& changes) override {
    changes_.push_back(changes);
  }
  void UpdateWithTransientSections(
      const syncer::TransientSections& sections) override {
    sections_.push_back(sections);
  }
  void UpdateUnsavedChanges(const syncer::UnsavedChanges& summary) override {
    unsaved_.push_back(summary);
  }
  void UpdateLinkedAccountData(const std::string& user_id) override {
    linked_.push_back(user_id);
  }

  // Every id the window was told of, in order, over all change sets.
  std::vector<std::string> ChangedIds() const {
    std::vector<std::string> ids;
    for (const syncer::ChangesData& data : changes_) {
      ids.insert(ids.end(), data.ids().begin(), data.ids().end());
    }
    return ids;
  }

  const std::vector<syncer::ChangesData>& changes() const { return changes_; }
  const std::vector<syncer::TransientSections>& sections() const {
    return sections_;
  }
  const std::vector<syncer::UnsavedChanges>& unsaved() const { return unsaved_; }
  const std::vector<std::string>& linked() const { return linked_; }

 private:
  WindowRegistry* const registry_;
  const std::string user_id_;
  const std::string session_;
  const bool initialized_;
  std::vector<syncer::ChangesData> changes_;
  std::vector<syncer::TransientSections> sections_;
  std::vector<syncer::UnsavedChanges> unsaved_;
  std::vector<std::string> linked_;
};

}  // namespace account_testing

#endif  // DESKTOP_MAC_DESKTOP_CORE_TESTING_RECORDING_WINDOW_H_
