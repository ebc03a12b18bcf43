/*
 * Shows a file panel on the current desktop, either blocking in a modal run or as a sheet that
 * answers through a callback. Both ways first clear the paths of an earlier run, and only an OK
 * answer leaves paths behind.
 */
#include "platform/panels.h"

#include <utility>

#include "platform/application.h"
#include "platform/desktop.h"
#include "platform/main_loop.h"
#include "platform/platform.h"

namespace platform {

FilePanel::FilePanel(FilePanelRequest request) : request_(std::move(request)) {}

FilePanel::~FilePanel() = default;

std::unique_ptr<FilePanel> FilePanel::OpenPanel() {
  return std::make_unique<FilePanel>(FilePanelRequest{});
}

std::unique_ptr<FilePanel> FilePanel::SavePanel() {
  FilePanelRequest request;
  request.kind = FilePanelRequest::Kind::kSave;
  return std::make_unique<FilePanel>(std::move(request));
}

int FilePanel::RunModal() {
  Application* application = Application::Shared();
  paths_.clear();
  presentation_ = Desktop::Current()->ShowFilePanel(
      request_, nullptr,
      [this, application](int response, std::vector<std::string> paths) {
        paths_ = std::move(paths);
        application->StopModal(response);
      });
  // Blocks until the callback above passes its response to StopModal, which ends this run and
  // becomes the result.
  const int response = application->RunModal();
  presentation_.reset();
  if (response != kModalResponseOK) paths_.clear();
  return response;
}

void FilePanel::BeginSheetModal(Window* window,
                                std::function<void(int response)> completion) {
  paths_.clear();
  presentation_ = Desktop::Current()->ShowFilePanel(
      request_, window,
      [this, completion = std::move(completion)](int response,
                                                 std::vector<std::string> paths) {
        paths_ = response == kModalResponseOK ? std::move(paths)
                                              : std::vector<std::string>();
        // The presentation may still be calling this code, so it is not destroyed here but handed
        // to a posted block that releases it later. The member is thus empty before the completion
        // runs, which may begin another sheet.
        std::shared_ptr<Presentation> done(std::move(presentation_));
        Platform::Current()->main_loop()->Post([done] {});
        if (completion) completion(response);
      });
}

}  // namespace platform
