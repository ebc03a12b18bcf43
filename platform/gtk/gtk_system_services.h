// The desktop's services through GIO and GTK: default programs for URLs,
// the file manager's ShowItems call (else the folder opens), the clipboard,
// and starting programs without a shell, whose end a GLib child watch hears.
//
// Thread contract: main thread only.

#ifndef PLATFORM_GTK_GTK_SYSTEM_SERVICES_H_
#define PLATFORM_GTK_GTK_SYSTEM_SERVICES_H_

#include "platform/system_services.h"

namespace platform {

class GtkPasteboard : public Pasteboard {
 public:
  void Clear() override;
  void SetString(const std::string& text) override;
  void SetContents(const std::optional<std::string>& text,
                   const std::optional<std::string>& html) override;
  std::optional<std::string> GetString() override;
};

class GtkSystemServices : public SystemServices {
 public:
  std::optional<std::string> DefaultApplicationForScheme(const std::string& scheme) override;
  bool RevealFile(const std::string& path) override;
  Pasteboard* general_pasteboard() override { return &pasteboard_; }
  void LaunchProcess(const std::vector<std::string>& argv,
                     std::function<void(bool succeeded)> ended) override;

 protected:
  bool OpenAllowedUrl(const std::string& url) override;

 private:
  GtkPasteboard pasteboard_;
};

}  // namespace platform

#endif  // PLATFORM_GTK_GTK_SYSTEM_SERVICES_H_
