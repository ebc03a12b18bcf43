// One preview the page asked for: it has the account's file cache fetch the
// file, copies it into the preview folder under the name the cache reports
// ("<caches>/Downloads/<hash>/<name>"), shows it in the shared preview
// panel and answers the page's request.
//
// Each request is answered exactly once: when the file has loaded or
// failed, or, when the lightbox goes before that (a newer request replaced
// it, the panel's control ended), as aborted from its destructor. The file
// cache holds it weakly, so a lightbox that went is not told of its file.
//
// The hash and the reported name name a path: they must pass the file
// cache's own checks (hash alphabet, a clean last component) and the joined
// path must stay inside the preview folder, else the request fails.
//
// Thread contract: main thread only (the file cache tells it on the main
// loop).

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_LIGHTBOX_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_LIGHTBOX_H_

#include <memory>
#include <optional>
#include <string>

#include "cocoa/Core/js_native_bridge.h"
#include "desktop/mac/Desktop/Core/cdn.h"
#include "platform/geometry.h"
#include "platform/preview_panel.h"
#include "platform/weak_ptr.h"

class LightboxManager;

// The application's preview panel; null when no application is installed
// (at the end of the program).
platform::PreviewPanel* SharedPanelIfAny();

class Lightbox : public CDNDelegate,
                 public platform::PreviewPanelDataSource,
                 public platform::PreviewPanelDelegate,
                 public platform::PreviewItem,
                 public std::enable_shared_from_this<Lightbox> {
 public:
  struct Request {
    std::string hash;
    std::string thread_id;
    std::optional<std::string> secret_path;
    std::optional<std::string> file_name;
    // On the screen; zero when the page gave none.
    platform::Rect source_frame;
  };

  Lightbox(Request request, JsNativeBridge::Responder responder,
           platform::WeakPtr<LightboxManager> manager);
  ~Lightbox() override;

  Lightbox(const Lightbox&) = delete;
  Lightbox& operator=(const Lightbox&) = delete;

  // Asks the account's file cache for the file; nothing when the account
  // is not signed in (the request is then answered as aborted on release).
  void Open();

  const std::optional<std::string>& file_name() const { return request_.file_name; }
  const platform::Rect& source_frame() const { return request_.source_frame; }
  const std::optional<std::string>& file_path() const { return file_path_; }
  bool sent_js_response() const { return sent_js_response_; }

  // The preview folder of `hash`, or none when the hash could name
  // something else.
  static std::optional<std::string> PreviewFolder(const std::string& hash);

  // CDNDelegate.
  void CdnFileLoaded(const std::string& path, const std::string& hash, const std::string& name,
                     const ShellError* error) override;

  // platform::PreviewPanelDataSource, PreviewPanelDelegate, PreviewItem.
  int NumberOfPreviewItems(platform::PreviewPanel* panel) override;
  platform::PreviewItem* PreviewItemAt(platform::PreviewPanel* panel, int index) override;
  platform::Rect SourceFrameOnScreen(platform::PreviewPanel* panel,
                                     platform::PreviewItem* item) override;
  std::optional<std::string> PreviewItemPath() const override { return file_path_; }
  std::string PreviewItemTitle() const override { return request_.file_name.value_or(""); }

 private:
  // The copy in the preview folder; none when the name or hash is refused.
  std::optional<std::string> PlacePreviewCopy(const std::string& cached_path,
                                              const std::string& name);
  void ShowInPanel();
  void Answer(bool success, bool aborted);

  Request request_;
  JsNativeBridge::Responder responder_;
  const platform::WeakPtr<LightboxManager> manager_;
  std::optional<std::string> file_path_;
  bool sent_js_response_ = false;
};

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_LIGHTBOX_H_
