// What an engine owner asks of the application delegate once the server has
// converted a document: printing the PDF from a window, and offering the
// exported file in a save panel.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_CORE_DOCUMENT_FILES_DELEGATE_H_
#define DESKTOP_MAC_DESKTOP_CORE_DOCUMENT_FILES_DELEGATE_H_

#include <functional>
#include <string>

namespace platform {
class Window;
}  // namespace platform

class DocumentFilesDelegate {
 public:
  enum class SaveOutcome { kSaved, kCancelled, kFailed };

  virtual ~DocumentFilesDelegate() = default;

  // Hands the document to the print panel of `window` (null: no window).
  virtual void PrintPdfData(std::string pdf, std::string title,
                            platform::Window* window) = 0;
  // Lets the user choose where `data` goes; `done` runs once, after the
  // file was written whole or the user cancelled or the write failed.
  virtual void SaveFile(std::string file_name, std::string data,
                        std::function<void(SaveOutcome)> done) = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_DOCUMENT_FILES_DELEGATE_H_
