// The platform's standard panels: open and save panels, printing a PDF
// document, the About panel and the identity chooser. Each runs modally or
// as a sheet on a window, and answers once.
//
// Allowed types are file-name extensions ("pdf") and content types; content
// types with a "/" are taken as MIME types, others only by back ends that
// know them.
//
// Thread contract: main thread only.

#ifndef PLATFORM_PANELS_H_
#define PLATFORM_PANELS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/modal.h"

namespace platform {

class Window;

struct FilePanelRequest {
  enum class Kind { kOpen, kSave };
  Kind kind = Kind::kOpen;
  std::string title;
  std::string message;
  // Save: the suggested file name.
  std::string name_field;
  // Where it starts; empty: the back end's choice.
  std::string directory;
  // Empty: any file.
  std::vector<std::string> allowed_types;
  bool allows_multiple_selection = false;
  bool can_choose_directories = false;
};

// Open and save panels. The answer is kModalResponseOK with the chosen paths,
// or kModalResponseCancel with none.
class FilePanel {
 public:
  explicit FilePanel(FilePanelRequest request);
  ~FilePanel();

  FilePanel(const FilePanel&) = delete;
  FilePanel& operator=(const FilePanel&) = delete;

  static std::unique_ptr<FilePanel> OpenPanel();
  static std::unique_ptr<FilePanel> SavePanel();

  FilePanelRequest& request() { return request_; }

  int RunModal();
  void BeginSheetModal(Window* window, std::function<void(int response)> completion);

  const std::vector<std::string>& paths() const { return paths_; }

 private:
  FilePanelRequest request_;
  std::vector<std::string> paths_;
  std::unique_ptr<Presentation> presentation_;
};

struct PrintRequest {
  std::string pdf_bytes;
  std::string title;
  // Turn each page to the paper's orientation.
  bool auto_rotate = true;
};

struct AboutPanelOptions {
  // The rights line under the version. Name, version and icon come from
  // the bundle.
  std::string copyright;
};

// A certificate and key the user holds, by the name the user knows it by.
struct Identity {
  std::string label;
  // Where the back end finds it again (a file, a token URI).
  std::string reference;
};

struct IdentityRequest {
  std::string message;
  std::vector<Identity> identities;
};

}  // namespace platform

#endif  // PLATFORM_PANELS_H_
