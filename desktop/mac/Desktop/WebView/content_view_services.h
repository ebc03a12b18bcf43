// What a window's content view asks of the rest of the program when its page
// or its menus ask for something the view cannot do itself: signing out and
// switching accounts, importing, printing and exporting documents, saving
// attachments, and CPU profiles. Each is a small interface; the program
// hands implementations to ContentViews. An interface left null makes its
// requests fail (the page gets the failure answer) instead of hanging.
//
// Callbacks are called at most once, on any thread; the content view moves
// them to the main thread. A callback dropped without a call counts as a
// failure.
//
// Thread contract: every method is called on the main thread.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEW_SERVICES_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEW_SERVICES_H_

#include <functional>
#include <optional>
#include <string>

namespace platform {
class Window;
}  // namespace platform

// The application delegate's account operations.
class ContentViewAccountActions {
 public:
  virtual ~ContentViewAccountActions() = default;
  // Signs every account out.
  virtual void Logout() = 0;
  virtual void LogoutForUser(const std::string& user_id) = 0;
  // The start screen of a signed-in account.
  virtual void OpenDefaultWindowForUserId(const std::string& user_id) = 0;
  // Stores the program's multi-account id.
  virtual void SetMultiAccountId(const std::string& multi_account_id) = 0;
  // The sign-in window for adding an account, prefilled when known.
  virtual void ShowLoginForEmail(const std::optional<std::string>& email,
                                 const std::optional<std::string>& company_id) = 0;
};

// A document to print or export through the servers' conversion.
struct DocumentConversion {
  // An ExportFileType value; printing ignores it.
  int file_type = 0;
  std::string document_id;
  std::string secret_path;
  std::string table_id;
  std::string document_html;
  std::string print_options;
  std::string print_options_binary;
  std::string blob_ids;
};

// Printing, exporting and importing files.
class ContentViewFileActions {
 public:
  // Whether the document was converted and printed or saved completely.
  using Done = std::function<void(bool success)>;
  // The new thread, or an error; neither when the user cancelled.
  using ImportDone = std::function<void(const std::optional<std::string>& thread_id,
                                        const std::optional<std::string>& error_message)>;

  virtual ~ContentViewFileActions() = default;
  virtual void PrintDocument(const std::string& user_id, const DocumentConversion& document,
                             platform::Window* window, Done done) = 0;
  virtual void ExportToFile(const std::string& user_id, const DocumentConversion& document,
                            platform::Window* window, Done done) = 0;
  virtual void ImportFileToFolder(const std::optional<std::string>& folder_id,
                                  const std::string& user_id, ImportDone done) = 0;
};

// Saving an attachment into the Downloads folder.
class ContentViewDownloads {
 public:
  virtual ~ContentViewDownloads() = default;
  virtual void DownloadBlob(const std::string& hash, const std::string& thread_id,
                            const std::optional<std::string>& secret_path,
                            const std::optional<std::string>& name,
                            const std::string& user_id) = 0;
};

// Samples a process's stacks for a while and reports the text.
class CpuProfiler {
 public:
  // The sampling tool's text; empty when it sampled nothing.
  using Done = std::function<void(const std::string& profile)>;

  virtual ~CpuProfiler() = default;
  // Whether profiles can be taken at all here.
  virtual bool Available() const = 0;
  // This process.
  virtual void ProfileCpu(double seconds, Done done) = 0;
  virtual void ProfileCpuForProcess(int pid, double seconds, Done done) = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEW_SERVICES_H_
