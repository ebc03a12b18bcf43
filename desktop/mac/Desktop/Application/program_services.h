// The program's wiring in one place: what each layer left for the program to
// supply (the content views' account, file, download and profile services,
// the page's windows, incoming links and files, notifications, the watchers'
// profile uploads, the menus' importer and restarter, the engine owners'
// files and Spotlight) connected to the application delegate, the account
// container (Application::instance()) and the download manager
// (DownloadManager::instance()). It registers the web views' URL protocols
// on the installed web context, whose routing keeps them: the context must
// outlive it, and serves no request once it is gone. main.cc makes one for
// the life of the process; it owns the content views' registry and the
// delegate.
//
// A request whose target is missing (no container, no engine owner for the
// user, no download manager, no sign-in window) fails with an ERROR line
// naming ids only, and its callback hears failure.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_PROGRAM_SERVICES_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_PROGRAM_SERVICES_H_

#include <memory>

#include "desktop/mac/Desktop/Application/document_index_holder.h"

class ApplicationDelegate;
class AutomaticCpuProfileUploader;
class ContentViews;
class DownloadNotifier;
class DruxSpotlightIndexers;
class URLProtocols;
class WebViewAccounts;

class ProgramServices : public DocumentIndexHolder {
 public:
  // Opens the Spotlight index under Application::Directory() and makes the
  // content views and the delegate with every service set.
  ProgramServices();
  ~ProgramServices() override;

  ProgramServices(const ProgramServices&) = delete;
  ProgramServices& operator=(const ProgramServices&) = delete;

  ContentViews* content_views() const { return content_views_.get(); }
  // The accounts the web views' requests are served for.
  WebViewAccounts* web_view_accounts() const { return web_view_accounts_.get(); }
  ApplicationDelegate* delegate() const { return delegate_.get(); }
  // For the download manager: its notices go through the delegate's
  // notifications manager.
  DownloadNotifier* download_notifier() const;
  // For the watchers: profiles go through the main window's page.
  AutomaticCpuProfileUploader* cpu_profile_uploader() const;

  // DocumentIndexHolder: the engine owners the delegate starts index into
  // whichever index is open.
  void CloseDocumentIndex() override;
  void ReopenDocumentIndex() override;

 private:
  class Adapters;

  // Makes the data folder when missing (a first run, a wipe) and opens the
  // index in it.
  void OpenDocumentIndex();
  void GiveDelegateDocumentIndex();

  // Declared first: the delegate and the views refer to them until the end.
  std::unique_ptr<Adapters> adapters_;
  std::unique_ptr<WebViewAccounts> web_view_accounts_;
  std::unique_ptr<URLProtocols> url_protocols_;
  std::unique_ptr<DruxSpotlightIndexers> spotlight_;
  std::unique_ptr<ContentViews> content_views_;
  std::unique_ptr<ApplicationDelegate> delegate_;
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_PROGRAM_SERVICES_H_
