/*
 * Carries one preview request from the file cache to the shared panel and back to the page. Open
 * starts the load, CdnFileLoaded takes its result, PlacePreviewCopy settles which path to show,
 * and ShowInPanel puts it up before Answer reports success. The folder is named by the hash of the
 * request, while the file is named by what the cache reports. The paths meet in
 * `sent_js_response_`: the first to reach Answer wins, and the destructor answers only when none
 * has.
 */
#include "desktop/mac/Desktop/PageWindows/lightbox.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "bridge.pb.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/PageWindows/lightbox_manager.h"
#include "platform/application.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

namespace {

constexpr char kPreviewFolderName[] = "Downloads";

bool MakeFolders(const std::string& path) {
  std::error_code error;
  // A folder that is already there is no error, so a repeated preview passes. The lstat below then
  // looks at the last component itself and refuses a symbolic link, even one that leads to a
  // folder.
  std::filesystem::create_directories(path, error);
  if (error) return false;
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a link to a regular file does not count as one.
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info;
  // A dangling link counts as existing, because lstat finds the link itself. That keeps
  // PlacePreviewCopy from copying onto it.
  return lstat(path.c_str(), &info) == 0;
}

// Whether `path`, written out, lies strictly inside `folder`.
bool Inside(const std::string& path, const std::string& folder) {
  // The test works on the text alone, so nothing needs to exist on disk. For the folder
  // "/c/Downloads", "/c/Downloads/ab" gives "ab" and passes; "/c/Downloads/../x" becomes "/c/x",
  // gives "../x" and fails; the folder itself gives "." and fails.
  const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  const std::filesystem::path base = std::filesystem::path(folder).lexically_normal();
  const std::filesystem::path relative = normal.lexically_relative(base);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

platform::PreviewPanel* SharedPanelIfAny() {
  platform::Application* application = platform::Application::SharedIfAny();
  return application != nullptr ? application->preview_panel() : nullptr;
}

Lightbox::Lightbox(Request request, JsNativeBridge::Responder responder,
                   platform::WeakPtr<LightboxManager> manager)
    : request_(std::move(request)), responder_(std::move(responder)),
      manager_(std::move(manager)) {}

Lightbox::~Lightbox() {
  if (platform::PreviewPanel* panel = SharedPanelIfAny()) {
    // The panel was given plain pointers to this object, so they must not outlast it. Each is
    // cleared only while it still points here, since a newer lightbox may have taken its place.
    if (panel->data_source() == this) panel->set_data_source(nullptr);
    if (panel->delegate() == this) panel->set_delegate(nullptr);
  }
  if (!sent_js_response_) Answer(false, true);
}

void Lightbox::Open() {
  LightboxManager* manager = manager_.get();
  const Application* container = Application::instance();
  const std::shared_ptr<Syncer> syncer =
      manager != nullptr && container != nullptr
          ? container->SharedSyncerForUserId(manager->user_id())
          : nullptr;
  if (syncer == nullptr || syncer->cdn() == nullptr) {
    LOG(WARN) << "Lightbox: the account is not signed in; the preview waits for its end";
    return;
  }
  // weak_from_this works only once a shared_ptr owns this object; otherwise the cache would get an
  // empty pointer and the result would reach no one.
  syncer->cdn()->LoadFileBlob(request_.hash, request_.thread_id, request_.secret_path,
                              request_.file_name.value_or(CDN::kDefaultFileName),
                              weak_from_this());
}

std::optional<std::string> Lightbox::PreviewFolder(const std::string& hash) {
  if (!CDN::IsValidHash(hash)) return std::nullopt;
  const std::string root =
      platform::Platform::Current()->folders().caches + "/" + kPreviewFolderName;
  const std::string folder = root + "/" + hash;
  if (!Inside(folder, root)) return std::nullopt;
  return folder;
}

void Lightbox::CdnFileLoaded(const std::string& path, const std::string& /*hash*/,
                             const std::string& name, const ShellError* error) {
  if (error != nullptr) {
    LOG(WARN) << "Lightbox: the file cache could not load hash " << request_.hash;
    Answer(false, false);
    return;
  }
  const std::optional<std::string> shown = PlacePreviewCopy(path, name);
  if (!shown) {
    Answer(false, false);
    return;
  }
  // The path and the name are stored before the panel is told to reload, because it reads both
  // back through PreviewItemPath and PreviewItemTitle.
  file_path_ = *shown;
  if (!name.empty()) request_.file_name = name;
  ShowInPanel();
  Answer(true, false);
}

// The panel shows the copy when it could be made, else the cached file.
std::optional<std::string> Lightbox::PlacePreviewCopy(const std::string& cached_path,
                                                      const std::string& name) {
  const std::optional<std::string> folder = PreviewFolder(request_.hash);
  // A refusal here returns none and fails the request, whereas trouble on the disk further down
  // falls back to the cached file. Only the lengths are logged, which keeps the refused text out
  // of the log.
  if (!folder || name.empty() || CDN::CleanFileName(name) != name) {
    LOG(ERROR) << "Lightbox: refused a preview whose hash or file name could leave the "
                  "preview folder (hash "
               << request_.hash.size() << " characters, name " << name.size() << " characters)";
    return std::nullopt;
  }
  const std::string target = *folder + "/" + name;
  if (!Inside(target, *folder)) {
    LOG(ERROR) << "Lightbox: refused a preview path outside the preview folder";
    return std::nullopt;
  }
  if (!MakeFolders(*folder)) {
    LOG(WARN) << "Lightbox: could not make the preview folder of hash " << request_.hash
              << "; showing the cached file";
    return cached_path;
  }
  // A regular file already at the target is taken as the copy without comparing its contents.
  // Anything else found there, such as a link or a folder, is left alone and the cached file is
  // shown.
  if (IsRegularFile(target)) return target;
  std::error_code copy_error;
  if (!Exists(target) &&
      std::filesystem::copy_file(cached_path, target, copy_error) && !copy_error) {
    return target;
  }
  LOG(WARN) << "Lightbox: could not copy hash " << request_.hash
            << " into the preview folder; showing the cached file";
  return cached_path;
}

void Lightbox::ShowInPanel() {
  platform::PreviewPanel* panel = platform::PreviewPanel::Shared();
  LightboxManager* manager = manager_.get();
  // A panel already on screen is pointed here and reloaded by hand; otherwise the manager sets the
  // same two pointers in BeginPreviewPanelControl. A lightbox that is no longer current leaves the
  // panel's source as it is.
  if (panel->is_visible() && manager != nullptr && manager->current_lightbox() == this) {
    panel->set_data_source(this);
    panel->set_delegate(this);
    panel->ReloadData();
  }
  panel->MakeKeyAndOrderFront();
}

void Lightbox::Answer(bool success, bool aborted) {
  if (sent_js_response_) return;
  // The flag is set before responding, so a call that comes back here during the response sends
  // nothing more.
  sent_js_response_ = true;
  proto::bridge::FromJsResponse response;
  response.mutable_open_lightbox()->set_success(success);
  if (aborted) response.mutable_open_lightbox()->set_aborted(true);
  responder_.Respond(response);
}

int Lightbox::NumberOfPreviewItems(platform::PreviewPanel* /*panel*/) { return 1; }

platform::PreviewItem* Lightbox::PreviewItemAt(platform::PreviewPanel* /*panel*/,
                                               int /*index*/) {
  // The lightbox is itself the single item it reports, so the index plays no part.
  return this;
}

platform::Rect Lightbox::SourceFrameOnScreen(platform::PreviewPanel* /*panel*/,
                                             platform::PreviewItem* /*item*/) {
  return request_.source_frame;
}
