// The "drux-elements" scheme of a content web view: its live-app requests,
// served with the engine of the account whose window owns the view (its
// delegate tells which). Without an account the task fails at once with
// "Could not get user ID ". One handler per content web view.
//
// A task the web view stopped gets no answer (the platform drops it); its
// load still runs to its end in the background.
//
// Thread contract: main thread; the loading runs on the global queue
// (ElementResourceLoader).

#ifndef DESKTOP_MAC_DESKTOP_CORE_ELEMENT_RESOURCE_URL_SCHEME_HANDLER_H_
#define DESKTOP_MAC_DESKTOP_CORE_ELEMENT_RESOURCE_URL_SCHEME_HANDLER_H_

#include <memory>
#include <optional>
#include <string>

#include "platform/scheme_handler.h"
#include "platform/weak_ptr.h"

class ElementResourceUrlSchemeHandler;
class WebRequestAccounts;

class ElementResourceUrlSchemeHandlerDelegate {
 public:
  virtual ~ElementResourceUrlSchemeHandlerDelegate() = default;
  // The account of the window that owns the handler's web view, or none.
  virtual std::optional<std::string> UserIdForElementResourceUrlSchemeHandler(
      ElementResourceUrlSchemeHandler* handler) = 0;
};

class ElementResourceUrlSchemeHandler : public platform::SchemeHandler {
 public:
  static constexpr char kScheme[] = "drux-elements";

  // `accounts` is not owned and outlives the handler.
  explicit ElementResourceUrlSchemeHandler(WebRequestAccounts* accounts);

  // Held weakly; a delegate that is gone answers no account.
  void set_delegate(platform::WeakPtr<ElementResourceUrlSchemeHandlerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  void StartTask(const std::shared_ptr<platform::SchemeTask>& task) override;
  void StopTask(const std::shared_ptr<platform::SchemeTask>& /*task*/) override {}

 private:
  WebRequestAccounts* const accounts_;
  platform::WeakPtr<ElementResourceUrlSchemeHandlerDelegate> delegate_;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_ELEMENT_RESOURCE_URL_SCHEME_HANDLER_H_
