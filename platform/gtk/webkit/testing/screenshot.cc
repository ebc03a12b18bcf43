/*
 * Grabs the root window through GDK into a pixbuf, which is released right after the save, whether
 * or not that worked.
 */
#include "platform/gtk/webkit/testing/screenshot.h"

#include <gtk/gtk.h>
#include <stdlib.h>

#include "syncer/core/base/log.h"

namespace platform::testing {

std::string SaveScreenshot(const std::string& name) {
  const char* folder = getenv("DRUX_SCREENSHOT_DIR");
  if (folder == nullptr) return "";
  // GDK must have a display open by now, or there is no root window to read.
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (shot == nullptr) {
    LOG(ERROR) << "could not take a screenshot";
    return "";
  }
  // The folder is not created here: a missing one makes the save fail.
  const std::string path = std::string(folder) + "/" + name + ".png";
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
  g_object_unref(shot);
  if (!saved) {
    LOG(ERROR) << "could not write " << path << ": " << error->message;
    g_error_free(error);
    return "";
  }
  return path;
}

}  // namespace platform::testing
