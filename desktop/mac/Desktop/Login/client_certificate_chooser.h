// The sheet that lets the user pick a client certificate when a sign-in
// site asks for one. The user's identities are PEM files, each holding a
// certificate and its private key, in the folder "client-certificates" of
// the program's settings folder. A file that others may read is skipped
// with a WARN line: its key is no longer the user's alone.
//
// The completion is called exactly once: with the chosen identity, or with
// none when the folder holds no usable identity, the user cancels, the
// window closes, or the chooser goes away first.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_LOGIN_CLIENT_CERTIFICATE_CHOOSER_H_
#define DESKTOP_MAC_DESKTOP_LOGIN_CLIENT_CERTIFICATE_CHOOSER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/modal.h"
#include "platform/panels.h"
#include "platform/web_view.h"

namespace platform {
class Window;
}  // namespace platform

class ClientCertificateChooser {
 public:
  using Completion = std::function<void(std::optional<platform::Identity>)>;

  ClientCertificateChooser(platform::ClientCertificateChallenge challenge,
                           Completion completion);
  // Answers none when nothing was answered yet.
  ~ClientCertificateChooser();

  ClientCertificateChooser(const ClientCertificateChooser&) = delete;
  ClientCertificateChooser& operator=(const ClientCertificateChooser&) = delete;

  // "<settings folder>/client-certificates".
  static std::string IdentityFolder();
  // The usable identities in `folder`, by file name. An errno value when the
  // folder cannot be read (ENOENT when it is missing or holds none).
  static int ReadIdentities(const std::string& folder,
                            std::vector<platform::Identity>* identities);
  // The sheet's message for the challenge's host.
  static std::string MessageForHost(const std::string& host);

  // Reads the identities and shows the chooser as a sheet on `window`; with
  // none, logs WARN and answers none without a sheet.
  void RunSheetForWindow(platform::Window* window);
  // The window closes: the sheet ends and answers none.
  void WindowWillClose(platform::Window* window);

 private:
  void Answer(std::optional<platform::Identity> identity);

  const platform::ClientCertificateChallenge challenge_;
  Completion completion_;
  std::vector<platform::Identity> identities_;
  std::unique_ptr<platform::Presentation> panel_;
};

#endif  // DESKTOP_MAC_DESKTOP_LOGIN_CLIENT_CERTIFICATE_CHOOSER_H_
