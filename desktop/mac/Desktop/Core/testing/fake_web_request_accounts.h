// The accounts the URL protocols see, as a test sets them: engine owners or
// bare file caches by user id, the active account, the account of each web
// view, and the host.
//
// Thread contract: the test's thread (the main thread).

#ifndef DESKTOP_MAC_DESKTOP_CORE_TESTING_FAKE_WEB_REQUEST_ACCOUNTS_H_
#define DESKTOP_MAC_DESKTOP_CORE_TESTING_FAKE_WEB_REQUEST_ACCOUNTS_H_

#include <map>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "cocoa/Core/host.h"
#include "desktop/mac/Desktop/Core/cdn.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/web_request_accounts.h"

namespace account_testing {

class FakeWebRequestAccounts : public WebRequestAccounts {
 public:
  std::optional<std::string> ActiveUserId() override {
    ++active_user_id_calls;
    if (std::this_thread::get_id() != main_thread_) asked_off_the_main_thread = true;
    return active_user_id;
  }
  std::optional<std::string> UserIdForWebView(const platform::WebView* web_view) override {
    if (std::this_thread::get_id() != main_thread_) asked_off_the_main_thread = true;
    const auto it = views.find(web_view);
    if (it == views.end()) return std::nullopt;
    return it->second;
  }
  std::shared_ptr<Syncer> SyncerForUserId(const std::string& user_id) override {
    const auto it = syncers.find(user_id);
    return it == syncers.end() ? nullptr : it->second;
  }
  std::shared_ptr<CDN> CdnForUserId(const std::string& user_id) override {
    const auto it = caches.find(user_id);
    if (it != caches.end()) return it->second;
    return WebRequestAccounts::CdnForUserId(user_id);
  }
  std::vector<std::string> SignedInUserIds() override {
    std::vector<std::string> users;
    for (const auto& [user_id, syncer] : syncers) users.push_back(user_id);
    for (const auto& [user_id, cache] : caches) users.push_back(user_id);
    return users;
  }
  Host CurrentHost() override { return host; }

  std::optional<std::string> active_user_id;
  int active_user_id_calls = 0;
  // Set when the windows were read on any thread but the one that made this.
  bool asked_off_the_main_thread = false;
  std::map<const platform::WebView*, std::string> views;
  std::map<std::string, std::shared_ptr<Syncer>> syncers;
  // Caches of accounts without an engine owner.
  std::map<std::string, std::shared_ptr<CDN>> caches;
  Host host;

 private:
  const std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace account_testing

#endif  // DESKTOP_MAC_DESKTOP_CORE_TESTING_FAKE_WEB_REQUEST_ACCOUNTS_H_
