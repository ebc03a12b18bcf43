// peekview: shows the preview of one document the program indexed.
//
//   peekview <identifier>         a window with the page
//   peekview --html <identifier>  the page on standard output
//
// Exit codes: 0 shown, 2 no such item, 1 the index could not be read, 64
// bad arguments.

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "config/deployment_config.h"
#include "desktop/mac/Desktop/Spotlight/Peekview/preview_index_reader.h"
#include "desktop/mac/Desktop/Spotlight/Peekview/preview_page.h"
#include "desktop/mac/Desktop/Spotlight/Peekview/preview_view.h"

namespace {

constexpr int kExitReadError = 1;
constexpr int kExitNotFound = 2;
constexpr int kExitUsage = 64;
// The file-not-found error of the platform's file APIs.
constexpr int kFileNotFoundCode = 260;
constexpr char kFileNotFoundMessage[] =
    "The file couldn't be opened because there is no such file.";

// The program's data folder, as its platform layer names it.
std::string DataFolder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    return std::string(data_home) + "/" + PEEKVIEW_DATA_FOLDER_NAME;
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/" +
         PEEKVIEW_DATA_FOLDER_NAME;
}

// The web folder: "Web" beside this program in the build tree, else
// share/drux/peekview/Web beside the bin folder it is installed in.
std::string WebFolder() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return "Web";
  const std::string exe(path, static_cast<size_t>(length));
  const std::string folder = exe.substr(0, exe.rfind('/'));
  struct stat beside;
  if (stat((folder + "/Web").c_str(), &beside) == 0 && S_ISDIR(beside.st_mode)) {
    return folder + "/Web";
  }
  return folder.substr(0, folder.rfind('/')) + "/share/drux/peekview/Web";
}

int ShowWindow(const std::string& page, const std::string& base_url) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "peekview: no display to show the preview on\n");
    return kExitReadError;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Peekview");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitWebView* view = peekview::NewPreviewView();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  peekview::LoadPreviewPage(view, page, base_url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool html = argc == 3 && std::string(argv[1]) == "--html";
  if (argc != 2 && !html) {
    std::fprintf(stderr, "usage: peekview [--html] <identifier>\n");
    return kExitUsage;
  }
  const std::string identifier = argv[argc - 1];
  peekview::PreviewIndexReader reader(
      peekview::PreviewIndexReader::IndexPath(DataFolder()));
  const peekview::FindResult found =
      reader.Find(identifier, deployment_config::kSpotlightContentType);
  if (std::holds_alternative<peekview::NotFound>(found)) {
    std::fprintf(stderr, "peekview: error %d: %s\n", kFileNotFoundCode,
                 kFileNotFoundMessage);
    return kExitNotFound;
  }
  if (const auto* error = std::get_if<peekview::ReadError>(&found)) {
    std::fprintf(stderr, "peekview: %s\n", error->message.c_str());
    return kExitReadError;
  }
  const auto& item = std::get<peekview::PreviewItem>(found);
  const std::string web_folder = WebFolder();
  const std::string base_url = peekview::FileUrl(web_folder + "/");
  const std::string page = peekview::BuildPreviewPage(
      item.title, item.content_description,
      peekview::FileUrl(web_folder + "/thumbnail.css"));
  if (html) {
    std::fwrite(page.data(), 1, page.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitReadError;
  }
  return ShowWindow(page, base_url);
}
