// Windows on GTK: a GtkFrame is one GtkApplicationWindow with the menu
// bar, the toolbar of its selected page's window and a GtkNotebook of
// pages; each platform window is one page (GtkWindowPeer). A window alone
// is a frame of one page with the tabs hidden; joining a tab group moves its
// page into the group's frame. A page is a GtkOverlay: the window's content
// box, and above it, while the window has one, the loading overlay.
//
// Only the platform window puts a frame on screen: a page that GTK selects
// on its own (the first page added, one shown later) brings nothing
// forward; a tab the user picks does.
//
// Thread contract: main thread only.

#ifndef PLATFORM_GTK_GTK_WINDOW_PEER_H_
#define PLATFORM_GTK_GTK_WINDOW_PEER_H_

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace platform {

class GtkDesktop;
class GtkWindowPeer;
class Menu;

class GtkFrame {
 public:
  explicit GtkFrame(GtkDesktop* desktop);
  ~GtkFrame();

  GtkFrame(const GtkFrame&) = delete;
  GtkFrame& operator=(const GtkFrame&) = delete;

  GtkWidget* toplevel() const { return toplevel_; }
  const std::vector<GtkWindowPeer*>& pages() const { return pages_; }
  GtkWindowPeer* selected() const;

  void AddPage(GtkWindowPeer* page, int position);
  void RemovePage(GtkWindowPeer* page);
  void Select(GtkWindowPeer* page);
  // Title, geometry, toolbar and sheet state from the selected page.
  void Sync();
  void RebuildMenuBar(Menu* main_menu);
  // Shown while any page's window is visible.
  void UpdateVisibility(bool make_key);

 private:
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer frame);
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer frame);
  static gboolean OnFocusIn(GtkWidget*, GdkEventFocus*, gpointer frame);
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState*, gpointer frame);
  static void OnSwitchPage(GtkNotebook*, GtkWidget*, guint, gpointer frame);
  void RebuildToolbar();

  GtkDesktop* const desktop_;
  GtkWidget* toplevel_;
  GtkWidget* box_;
  GtkWidget* menubar_ = nullptr;
  GtkWidget* toolbar_box_;
  GtkWidget* notebook_;
  std::vector<GtkWindowPeer*> pages_;
  bool switching_ = false;
  Rect applied_frame_;
};

class GtkWindowPeer : public WindowPeer {
 public:
  GtkWindowPeer(GtkDesktop* desktop, Window* window);
  ~GtkWindowPeer() override;

  void PropertiesChanged() override;
  void OrderFront(bool make_key) override;
  void OrderOut() override;
  void Miniaturize() override;
  void Deminiaturize() override;
  void SetFullScreen(bool full_screen) override;
  void TabGroupChanged() override;
  void OverlayChanged() override;
  std::optional<std::string> ViewHierarchyDescription() const override;

  Window* window() const { return window_; }
  // The notebook's page.
  GtkWidget* page() const { return page_; }
  // Where the window's views go.
  GtkWidget* content() const { return content_; }
  GtkWidget* tab_label() const { return tab_label_; }
  GtkFrame* frame() const { return frame_; }
  void set_frame(GtkFrame* frame) { frame_ = frame; }

 private:
  // Moves the page into `frame` (a new one when null) at `position`.
  void MoveTo(GtkFrame* frame, int position);
  void RemoveOverlay();
  // The overlay's turning spinner, over the page.
  void AddSpinner(const WindowOverlay& overlay);
  static gboolean DrawOverlayBackground(GtkWidget*, cairo_t* cr, gpointer peer);
  static gboolean PlaceOverlayChild(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                    gpointer peer);

  GtkDesktop* const desktop_;
  Window* const window_;
  GtkWidget* page_;
  GtkWidget* content_;
  GtkWidget* tab_label_;
  // The overlay's widgets while shown; the image only when it has one.
  GtkWidget* cover_ = nullptr;
  GtkWidget* image_ = nullptr;
  GtkWidget* spinner_ = nullptr;
  // The overlay the widgets were made for.
  std::optional<WindowOverlay> built_;
  GtkFrame* frame_ = nullptr;
};

}  // namespace platform

#endif  // PLATFORM_GTK_GTK_WINDOW_PEER_H_
