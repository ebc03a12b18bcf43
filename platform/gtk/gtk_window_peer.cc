/*
 * Puts the application's windows on screen as GTK widgets. Each GtkWindowPeer owns the page for
 * one window, and each GtkFrame is a toplevel whose notebook holds one or more such pages as tabs,
 * under a shared menu bar and toolbar. MoveTo creates frames and moves pages between them, and a
 * frame is deleted when its last page leaves. Sync pushes the selected window's state to GTK,
 * while the signal handlers report moves, focus, tab picks and close requests back; applied_frame_
 * and switching_ keep the two directions from answering each other.
 */
#include "platform/gtk/gtk_window_peer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/application.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_events.h"
#include "platform/menu.h"
#include "platform/toolbar.h"

namespace platform {
namespace {

// Object data on each GTK menu item: the MenuItem it stands for and the menu generation it was
// built in. FillMenuShell writes both and ItemOf reads them.
constexpr char kItemKey[] = "drux-menu-item";
constexpr char kGenerationKey[] = "drux-menu-generation";

double ScreenHeight() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor, so the first one stands in. With no monitor the height
  // is 0, and converted positions are then plain negatives.
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return 0;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  return area.height;
}

// The item behind a GTK menu item, unless the menus were rebuilt since.
MenuItem* ItemOf(GtkWidget* widget, GtkDesktop* desktop) {
  auto* item = static_cast<MenuItem*>(g_object_get_data(G_OBJECT(widget), kItemKey));
  const auto generation = reinterpret_cast<uintptr_t>(
      g_object_get_data(G_OBJECT(widget), kGenerationKey));
  // A widget can outlive the menu it was built from, which leaves its item pointer stale. The
  // generation is therefore compared before anyone dereferences the pointer.
  if (item == nullptr || generation != desktop->menu_generation()) return nullptr;
  return item;
}

void OnMenuItemActivate(GtkMenuItem* widget, gpointer desktop_pointer) {
  auto* desktop = static_cast<GtkDesktop*>(desktop_pointer);
  MenuItem* item = ItemOf(GTK_WIDGET(widget), desktop);
  if (item == nullptr || item->action().empty()) return;
  Application* application = Application::Shared();
  // Validated again at the click, since the state may have changed after the menu was shown and
  // its items were enabled.
  if (application->ValidateItem(item)) application->SendAction(item->action(), item);
}

void ValidateChild(GtkWidget* child, gpointer desktop_pointer) {
  auto* desktop = static_cast<GtkDesktop*>(desktop_pointer);
  MenuItem* item = ItemOf(child, desktop);
  // Stale widgets are left as they are. Items without an action keep their sensitivity, but their
  // visibility is still brought up to date.
  if (item == nullptr) return;
  if (!item->action().empty()) {
    gtk_widget_set_sensitive(child, Application::Shared()->ValidateItem(item));
  }
  gtk_widget_set_visible(child, !item->hidden());
}

void OnMenuShow(GtkWidget* menu, gpointer desktop) {
  // Runs as a submenu appears, so enabled and hidden states are worked out then instead of being
  // tracked while the menu is closed.
  gtk_container_foreach(GTK_CONTAINER(menu), ValidateChild, desktop);
}

void FillMenuShell(GtkDesktop* desktop, Menu* menu, GtkWidget* shell) {
  Application* application = Application::Shared();
  for (size_t i = 0; i < menu->size(); ++i) {
    MenuItem* item = menu->item(i);
    // GTK menus have no Option-held variants; the Services menu has nothing
    // to offer here.
    if (item->is_alternate()) continue;
    if (item->submenu() != nullptr && item->submenu() == application->services_menu()) continue;
    GtkWidget* widget;
    if (item->is_separator()) {
      widget = gtk_separator_menu_item_new();
    } else if (item->state() != ControlState::kOff) {
      widget = gtk_check_menu_item_new_with_label(item->title().c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget),
                                     item->state() == ControlState::kOn);
      gtk_check_menu_item_set_inconsistent(GTK_CHECK_MENU_ITEM(widget),
                                           item->state() == ControlState::kMixed);
    } else {
      widget = gtk_menu_item_new_with_label(item->title().c_str());
    }
    g_object_set_data(G_OBJECT(widget), kItemKey, item);
    g_object_set_data(G_OBJECT(widget), kGenerationKey,
                      reinterpret_cast<gpointer>(static_cast<uintptr_t>(desktop->menu_generation())));
    if (!item->is_separator() && !item->key_equivalent().empty()) {
      const std::string& key = item->key_equivalent();
      guint keyval = KeyvalForKeyEquivalent(key);
      ModifierFlags mask = item->modifier_mask();
      // An upper-case letter implies Shift: "S" is shown as Shift plus s along with the item's
      // other modifiers, while "s" adds nothing. The key itself is then lowered, so both name the
      // same key.
      if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') mask |= kShiftModifier;
      keyval = gdk_keyval_to_lower(keyval);
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
      if (keyval != 0 && GTK_IS_ACCEL_LABEL(label)) {
        // This only draws the shortcut in the label; it does not bind the key.
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval,
                                  GdkModifiersFromFlags(mask));
      }
    }
    if (Menu* submenu = item->submenu()) {
      GtkWidget* child = gtk_menu_new();
      FillMenuShell(desktop, submenu, child);
      g_signal_connect(child, "show", G_CALLBACK(OnMenuShow), desktop);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), child);
    } else if (!item->is_separator()) {
      // Connected after gtk_check_menu_item_set_active above, which emits "activate" itself when
      // it changes the mark; the other order would send the action while the menu is being built.
      // Items with a submenu only open it and send nothing.
      g_signal_connect(widget, "activate", G_CALLBACK(OnMenuItemActivate), desktop);
    }
    // RebuildMenuBar ends with gtk_widget_show_all, which would otherwise reveal hidden items.
    gtk_widget_set_no_show_all(widget, item->hidden());
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
}

const char* IconNameFor(const std::string& image_name) {
  if (image_name == "NSGoBackTemplate") return "go-previous-symbolic";
  if (image_name == "NSGoForwardTemplate") return "go-next-symbolic";
  if (image_name == "NSAddTemplate") return "list-add-symbolic";
  // Null makes ToolbarButton fall back to a text button.
  return nullptr;
}

// Where a toolbar click goes: found again by window number and identifier,
// since the toolbar may change under the button.
struct ToolbarTarget {
  int window_number;
  std::string identifier;
  // The index of the clicked segment, or -1 for a plain button.
  int segment;
};

void OnToolbarClicked(GtkButton*, gpointer data) {
  const auto* target = static_cast<ToolbarTarget*>(data);
  Application* application = Application::Shared();
  Window* window = application->WindowWithNumber(target->window_number);
  if (window == nullptr || window->toolbar() == nullptr) return;
  ToolbarItem* item = window->toolbar()->ItemWithIdentifier(target->identifier);
  if (item == nullptr || !item->enabled) return;
  // Set before validation and the action, so that both can read which segment was clicked. The
  // target is not touched after this, because the action may lead to RebuildToolbar, which
  // destroys the button and the target with it.
  item->selected_segment = target->segment;
  if (application->ValidateItem(item)) application->SendAction(item->action(), item);
}

GtkWidget* ToolbarButton(Window* window, ToolbarItem* item, const std::string& image,
                         int segment, bool enabled) {
  const char* icon = IconNameFor(image);
  GtkWidget* button = icon != nullptr
                          ? gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON)
                          : gtk_button_new_with_label(item->label.empty()
                                                          ? item->identifier().c_str()
                                                          : item->label.c_str());
  gtk_widget_set_sensitive(button, enabled);
  auto* target = new ToolbarTarget{window->window_number(), item->identifier(), segment};
  // The button owns the target and frees it at its end, which matches the lifetime of the handler
  // that uses it.
  g_object_set_data_full(G_OBJECT(button), "drux-target", target,
                         [](gpointer p) { delete static_cast<ToolbarTarget*>(p); });
  g_signal_connect(button, "clicked", G_CALLBACK(OnToolbarClicked), target);
  return button;
}

// One line per widget: its type, place and size in its parent, and
// whether it is hidden; children indented below it.
void DescribeWidget(GtkWidget* widget, int depth, std::string* text) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  // Two spaces for each level, so a grandchild of the first widget starts after four.
  text->append(static_cast<size_t>(depth) * 2, ' ');
  *text += G_OBJECT_TYPE_NAME(widget);
  *text += " (" + std::to_string(allocation.x) + ", " + std::to_string(allocation.y) + ", " +
           std::to_string(allocation.width) + "x" + std::to_string(allocation.height) + ")";
  if (!gtk_widget_get_visible(widget)) *text += " hidden";
  *text += "\n";
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr; it = it->next) {
    DescribeWidget(GTK_WIDGET(it->data), depth + 1, text);
  }
  // The list was made for this call, but the widgets in it still belong to the container, so only
  // the list is freed.
  g_list_free(children);
}

}  // namespace

GtkFrame::GtkFrame(GtkDesktop* desktop) : desktop_(desktop) {
  toplevel_ = gtk_application_window_new(desktop->gtk_application());
  // Holding a reference of its own keeps toplevel_ valid through gtk_widget_destroy in the
  // destructor, until the final unref there.
  g_object_ref_sink(toplevel_);
  // The menu bar is built by hand in RebuildMenuBar and packed into box_, so GTK's own one stays
  // off.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(toplevel_), FALSE);
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  toolbar_box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  notebook_ = gtk_notebook_new();
  gtk_notebook_set_show_border(GTK_NOTEBOOK(notebook_), FALSE);
  gtk_notebook_set_scrollable(GTK_NOTEBOOK(notebook_), TRUE);
  gtk_box_pack_start(GTK_BOX(box_), toolbar_box_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box_), notebook_, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(toplevel_), box_);
  // The toplevel and the toolbar box stay hidden here: UpdateVisibility shows the first when one
  // of its windows is visible, and RebuildToolbar the second when there is a toolbar.
  gtk_widget_show(box_);
  gtk_widget_show(notebook_);
  g_signal_connect(toplevel_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(toplevel_, "configure-event", G_CALLBACK(OnConfigure), this);
  g_signal_connect(toplevel_, "focus-in-event", G_CALLBACK(OnFocusIn), this);
  g_signal_connect(toplevel_, "window-state-event", G_CALLBACK(OnWindowState), this);
  g_signal_connect(notebook_, "switch-page", G_CALLBACK(OnSwitchPage), this);
  desktop_->AddFrame(this);
  RebuildMenuBar(Application::Shared()->main_menu());
}

GtkFrame::~GtkFrame() {
  desktop_->RemoveFrame(this);
  // Destroying the widgets can emit signals such as "switch-page", and those must not reach a
  // frame that is being taken apart.
  g_signal_handlers_disconnect_by_data(toplevel_, this);
  g_signal_handlers_disconnect_by_data(notebook_, this);
  gtk_widget_destroy(toplevel_);
  g_object_unref(toplevel_);
}

GtkWindowPeer* GtkFrame::selected() const {
  const int current = gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook_));
  GtkWidget* page = current >= 0
                        ? gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook_), current)
                        : nullptr;
  // The notebook knows only widgets, so the current one is matched to its peer. If nothing
  // matches, as when the notebook has no current page, the first peer stands in; null comes back
  // only for a frame without pages.
  for (GtkWindowPeer* peer : pages_) {
    if (peer->page() == page) return peer;
  }
  return pages_.empty() ? nullptr : pages_.front();
}

void GtkFrame::AddPage(GtkWindowPeer* page, int position) {
  // A negative position, or one past the end, appends: position 5 with two pages inserts at 2. GTK
  // reads the same position in the same way below.
  const size_t at = position < 0 || static_cast<size_t>(position) > pages_.size()
                        ? pages_.size()
                        : static_cast<size_t>(position);
  pages_.insert(pages_.begin() + static_cast<ptrdiff_t>(at), page);
  page->set_frame(this);
  // Showing the first page selects it; that is no pick of the user's.
  switching_ = true;
  gtk_notebook_insert_page(GTK_NOTEBOOK(notebook_), page->page(), page->tab_label(), position);
  gtk_widget_show(page->page());
  switching_ = false;
  // The tab strip appears from the second page on; a lone window shows no tabs.
  gtk_notebook_set_show_tabs(GTK_NOTEBOOK(notebook_), pages_.size() > 1);
}

void GtkFrame::RemovePage(GtkWindowPeer* page) {
  const int number = gtk_notebook_page_num(GTK_NOTEBOOK(notebook_), page->page());
  // Removing the current page makes GTK select another one, which must not count as the user's
  // pick. The page widget survives, because its peer holds a reference.
  switching_ = true;
  if (number >= 0) gtk_notebook_remove_page(GTK_NOTEBOOK(notebook_), number);
  switching_ = false;
  std::erase(pages_, page);
  // The peer has no frame from here until AddPage gives it one, so methods that use frame_ must
  // not run on it in between.
  page->set_frame(nullptr);
  gtk_notebook_set_show_tabs(GTK_NOTEBOOK(notebook_), pages_.size() > 1);
}

void GtkFrame::Select(GtkWindowPeer* page) {
  const int number = gtk_notebook_page_num(GTK_NOTEBOOK(notebook_), page->page());
  if (number >= 0 && number != gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook_))) {
    switching_ = true;
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook_), number);
    switching_ = false;
  }
  // Runs even if the page was already current, so selecting also refreshes the title, size limits
  // and toolbar.
  Sync();
}

void GtkFrame::Sync() {
  // The toplevel takes its title, style, place and sheet parent from the selected window alone;
  // the other tabs contribute just their labels.
  GtkWindowPeer* peer = selected();
  if (peer == nullptr) return;
  Window* window = peer->window();
  GtkWindow* gtk_window = GTK_WINDOW(toplevel_);
  gtk_window_set_title(gtk_window, window->title().c_str());
  gtk_window_set_decorated(gtk_window, (window->style_mask() & kTitledWindowMask) != 0);
  gtk_window_set_resizable(gtk_window, (window->style_mask() & kResizableWindowMask) != 0);
  for (GtkWindowPeer* page : pages_) {
    gtk_label_set_text(GTK_LABEL(page->tab_label()), page->window()->title().c_str());
  }
  const Size minimum = window->content_min_size();
  gtk_widget_set_size_request(notebook_, static_cast<int>(minimum.width),
                              static_cast<int>(minimum.height));
  const Rect frame = window->frame();
  // applied_frame_ holds the last frame sent to GTK or reported by it. Comparing with it stops a
  // move that came from the user in OnConfigure from being sent back as a new request.
  if (frame != applied_frame_) {
    applied_frame_ = frame;
    const Rect content = window->ContentRectForFrameRect(frame);
    // Window frames count y upwards from the bottom of the screen and GTK counts downwards from
    // the top. On a screen 1080 high, a frame whose max_y is 500 goes to y 580.
    gtk_window_move(gtk_window, static_cast<int>(frame.x()),
                    static_cast<int>(ScreenHeight() - frame.max_y()));
    // GTK accepts only positive sizes, so an empty content rectangle moves the window but leaves
    // its size alone.
    if (!content.IsEmpty()) {
      gtk_window_resize(gtk_window, static_cast<int>(content.width()),
                        static_cast<int>(content.height()));
    }
  }
  Window* parent = window->sheet_parent();
  // A sheet stays above its parent's toplevel and blocks input while it is attached. Without a
  // parent both settings are cleared again.
  gtk_window_set_transient_for(
      gtk_window, parent != nullptr ? GTK_WINDOW(GtkDesktop::ToplevelOf(parent)) : nullptr);
  gtk_window_set_modal(gtk_window, parent != nullptr);
  RebuildToolbar();
}

void GtkFrame::RebuildMenuBar(Menu* main_menu) {
  if (menubar_ != nullptr) gtk_widget_destroy(menubar_);
  // Cleared at once so that a null menu leaves no pointer to the destroyed bar.
  menubar_ = nullptr;
  if (main_menu == nullptr) return;
  menubar_ = gtk_menu_bar_new();
  FillMenuShell(desktop_, main_menu, menubar_);
  gtk_box_pack_start(GTK_BOX(box_), menubar_, FALSE, FALSE, 0);
  // Packing adds the bar after the toolbar and the notebook, so it is moved back to the top.
  gtk_box_reorder_child(GTK_BOX(box_), menubar_, 0);
  gtk_widget_show_all(menubar_);
}

void GtkFrame::RebuildToolbar() {
  // The buttons are made anew on each call, and Sync calls this every time, so no one should keep
  // a pointer to a toolbar widget.
  gtk_container_foreach(GTK_CONTAINER(toolbar_box_),
                        [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
  GtkWindowPeer* peer = selected();
  Window* window = peer != nullptr ? peer->window() : nullptr;
  Toolbar* toolbar = window != nullptr ? window->toolbar() : nullptr;
  if (toolbar == nullptr || !toolbar->visible) {
    gtk_widget_hide(toolbar_box_);
    return;
  }
  Application* application = Application::Shared();
  for (const auto& item : toolbar->items()) {
    // An item without an action has nothing to validate, so its own flag decides.
    const bool enabled = item->enabled && (item->action().empty() ||
                                           application->ValidateItem(item.get()));
    switch (item->kind()) {
      case ToolbarItemKind::kFlexibleSpace:
        // An empty label that expands takes up the spare width and pushes the items after it to
        // the far end.
        gtk_box_pack_start(GTK_BOX(toolbar_box_), gtk_label_new(nullptr), TRUE, TRUE, 0);
        break;
      case ToolbarItemKind::kLabel:
        gtk_box_pack_start(GTK_BOX(toolbar_box_),
                           gtk_label_new(item->label.empty() ? window->title().c_str()
                                                             : item->label.c_str()),
                           FALSE, FALSE, 0);
        break;
      case ToolbarItemKind::kButton:
        gtk_box_pack_start(GTK_BOX(toolbar_box_),
                           ToolbarButton(window, item.get(), item->image_name, -1, enabled),
                           FALSE, FALSE, 0);
        break;
      case ToolbarItemKind::kSegmented: {
        GtkWidget* linked = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_style_context_add_class(gtk_widget_get_style_context(linked), "linked");
        for (size_t i = 0; i < item->segments.size(); ++i) {
          const ToolbarSegment& segment = item->segments[i];
          gtk_box_pack_start(GTK_BOX(linked),
                             ToolbarButton(window, item.get(), segment.image_name,
                                           static_cast<int>(i), enabled && segment.enabled),
                             FALSE, FALSE, 0);
        }
        gtk_box_pack_start(GTK_BOX(toolbar_box_), linked, FALSE, FALSE, 0);
        break;
      }
    }
  }
  gtk_widget_show_all(toolbar_box_);
}

void GtkFrame::UpdateVisibility(bool make_key) {
  // The toplevel is shared by all the tabs, so it hides only when none of their windows is
  // visible.
  const bool visible = std::any_of(pages_.begin(), pages_.end(), [](GtkWindowPeer* page) {
    return page->window()->is_visible();
  });
  if (!visible) {
    gtk_widget_hide(toplevel_);
    return;
  }
  if (make_key) {
    // Presenting raises the window and asks for focus, which comes back through OnFocusIn; showing
    // it alone does not request focus for the window.
    gtk_window_present(GTK_WINDOW(toplevel_));
  } else {
    gtk_widget_show(toplevel_);
  }
}

gboolean GtkFrame::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* frame = static_cast<GtkFrame*>(data);
  if (GtkWindowPeer* peer = frame->selected()) peer->window()->PeerAskedToClose();
  // TRUE keeps GTK from destroying the toplevel. The window decides whether it closes, and the
  // widgets go when its peer is destroyed.
  return TRUE;
}

gboolean GtkFrame::OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* frame = static_cast<GtkFrame*>(data);
  // The inverse of the conversion in Sync, with the title bar added to the content. For a screen
  // of 1080, an event y of 580 and a height of 400, the bottom is at 100 minus the bar and the
  // height is 400 plus the bar. The top is thus 500 whatever the bar's height, which Sync maps
  // back to 580.
  const Rect moved = MakeRect(event->x, ScreenHeight() - event->y - event->height - kTitleBarHeight,
                              event->width, event->height + kTitleBarHeight);
  // Recorded before the windows are told, so that a Sync they trigger finds the frame already
  // applied.
  frame->applied_frame_ = moved;
  // A copy, because a window's reaction to the move may add or remove pages.
  const std::vector<GtkWindowPeer*> pages = frame->pages_;
  for (GtkWindowPeer* page : pages) page->window()->PeerDidMove(moved);
  return FALSE;
}

gboolean GtkFrame::OnFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* frame = static_cast<GtkFrame*>(data);
  GtkWindowPeer* peer = frame->selected();
  if (peer != nullptr && peer->window()->is_visible()) {
    Application::Shared()->PeerWindowDidBecomeKey(peer->window());
  }
  return FALSE;
}

gboolean GtkFrame::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* frame = static_cast<GtkFrame*>(data);
  // Only a change of the iconified bit matters here. Maximizing, for example, also raises this
  // event and is ignored.
  if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  if (GtkWindowPeer* peer = frame->selected()) {
    peer->window()->PeerDidMiniaturize(
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  }
  return FALSE;
}

void GtkFrame::OnSwitchPage(GtkNotebook*, GtkWidget* page, guint, gpointer data) {
  auto* frame = static_cast<GtkFrame*>(data);
  // Only a frame on screen has tabs to pick.
  if (frame->switching_ || !gtk_widget_get_visible(frame->toplevel_)) return;
  for (GtkWindowPeer* peer : frame->pages_) {
    if (peer->page() != page) continue;
    // The user picked the tab; the window comes forward once GTK is done.
    const int number = peer->window()->window_number();
    // The number travels instead of a pointer, since the window, or even the application, may be
    // gone when the idle call runs; both are looked up again then.
    g_idle_add(
        [](gpointer n) -> gboolean {
          Application* application = Application::SharedIfAny();
          Window* window = application != nullptr
                               ? application->WindowWithNumber(GPOINTER_TO_INT(n))
                               : nullptr;
          if (window != nullptr) window->PeerSelectedTab();
          return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER(number));
    return;
  }
}

GtkWindowPeer::GtkWindowPeer(GtkDesktop* desktop, Window* window)
    : desktop_(desktop), window_(window) {
  page_ = gtk_overlay_new();
  // The page and the label are referenced here because they move between notebooks, and leaving
  // one would otherwise destroy them.
  g_object_ref_sink(page_);
  content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(page_), content_);
  gtk_widget_show(content_);
  g_signal_connect(page_, "get-child-position", G_CALLBACK(PlaceOverlayChild), this);
  tab_label_ = gtk_label_new(window->title().c_str());
  g_object_ref_sink(tab_label_);
  gtk_widget_show(tab_label_);
  // Gives the window a frame of its own. This must come last, as AddPage needs both the page and
  // the label.
  MoveTo(nullptr, -1);
}

GtkWindowPeer::~GtkWindowPeer() {
  RemoveOverlay();
  g_signal_handlers_disconnect_by_data(page_, this);
  // RemovePage clears frame_, so the pointer is kept for the steps after it. An emptied frame is
  // deleted here; a shared one shows its remaining tabs.
  GtkFrame* frame = frame_;
  frame->RemovePage(this);
  if (frame->pages().empty()) {
    delete frame;
  } else {
    frame->Sync();
    frame->UpdateVisibility(false);
  }
  g_object_unref(tab_label_);
  g_object_unref(page_);
}

void GtkWindowPeer::PropertiesChanged() {
  gtk_label_set_text(GTK_LABEL(tab_label_), window_->title().c_str());
  // A tab in the background changes only its label; Sync applies the rest when it is selected.
  if (frame_->selected() == this) frame_->Sync();
}

void GtkWindowPeer::OrderFront(bool make_key) {
  // Selected first, so that the toplevel appears with this window's page, title and size already
  // in place.
  frame_->Select(this);
  frame_->UpdateVisibility(make_key);
}

// The window has to report itself as not visible by now, since the frame only asks its windows. It
// stays on screen while another tab is visible.
void GtkWindowPeer::OrderOut() { frame_->UpdateVisibility(false); }

// Acts on the toplevel and so on all the tabs in it, like the methods for restoring and full
// screen below.
void GtkWindowPeer::Miniaturize() { gtk_window_iconify(GTK_WINDOW(frame_->toplevel())); }

void GtkWindowPeer::Deminiaturize() { gtk_window_deiconify(GTK_WINDOW(frame_->toplevel())); }

void GtkWindowPeer::SetFullScreen(bool full_screen) {
  if (full_screen) {
    gtk_window_fullscreen(GTK_WINDOW(frame_->toplevel()));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(frame_->toplevel()));
  }
}

void GtkWindowPeer::TabGroupChanged() {
  const std::vector<Window*> group = window_->tabbed_windows();
  if (group.empty()) {
    // A window that left its group gets a new frame, but one that is already alone keeps the frame
    // it has, which avoids a needless new toplevel.
    if (frame_->pages().size() > 1) MoveTo(nullptr, -1);
    return;
  }
  auto* host = static_cast<GtkWindowPeer*>(group.front()->peer());
  // The group's order decides the tab's place. In a group of A and B, a call on B moves it into
  // A's frame at position 1, and a call on A only reorders it to 0 there.
  const int position =
      static_cast<int>(std::find(group.begin(), group.end(), window_) - group.begin());
  MoveTo(host->frame_, position);
}

void GtkWindowPeer::OverlayChanged() {
  const std::optional<WindowOverlay>& overlay = window_->overlay();
  // A new layout of the same elements (the window resized) only moves them.
  if (overlay && built_ && overlay->image_path == built_->image_path &&
      overlay->dark == built_->dark &&
      overlay->spinner_frame.size == built_->spinner_frame.size) {
    built_ = overlay;
    gtk_widget_queue_resize(page_);
    // The background colour is read while drawing, so a redraw is enough to pick up a change.
    gtk_widget_queue_draw(cover_);
    return;
  }
  RemoveOverlay();
  if (!overlay) return;
  built_ = overlay;
  GtkOverlay* page = GTK_OVERLAY(page_);
  // An event box: the page underneath takes no clicks. Without a window
  // of its own to paint, which would lie over the image and spinner.
  cover_ = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(cover_), FALSE);
  g_signal_connect(cover_, "draw", G_CALLBACK(DrawOverlayBackground), this);
  // Later overlays are stacked on top, so the cover is added before the image and the spinner.
  gtk_overlay_add_overlay(page, cover_);
  if (!overlay->image_path.empty() && !overlay->image_frame.IsEmpty()) {
    image_ = gtk_image_new_from_file(overlay->image_path.c_str());
    gtk_overlay_add_overlay(page, image_);
  }
  if (!overlay->spinner_frame.IsEmpty()) AddSpinner(*overlay);
  gtk_widget_show(cover_);
  if (image_ != nullptr) gtk_widget_show(image_);
  if (spinner_ != nullptr) gtk_widget_show(spinner_);
}

void GtkWindowPeer::AddSpinner(const WindowOverlay& overlay) {
  spinner_ = gtk_spinner_new();
  gtk_widget_set_size_request(spinner_, static_cast<int>(overlay.spinner_frame.width()),
                              static_cast<int>(overlay.spinner_frame.height()));
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css, overlay.dark ? "spinner { color: #e6e6e6; }" : "spinner { color: #5a5a5a; }", -1,
      nullptr);
  // The style context keeps its own reference to the provider, so the local one can be dropped
  // below.
  gtk_style_context_add_provider(gtk_widget_get_style_context(spinner_),
                                 GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_spinner_start(GTK_SPINNER(spinner_));
  gtk_overlay_add_overlay(GTK_OVERLAY(page_), spinner_);
}

void GtkWindowPeer::RemoveOverlay() {
  // Forgetting the old layout makes the next OverlayChanged build from scratch. The pointers are
  // nulled too, so a second call finds nothing to destroy and PlaceOverlayChild matches no stale
  // child.
  built_.reset();
  if (spinner_ != nullptr) gtk_spinner_stop(GTK_SPINNER(spinner_));
  for (GtkWidget** widget : {&spinner_, &image_, &cover_}) {
    if (*widget != nullptr) gtk_widget_destroy(*widget);
    *widget = nullptr;
  }
}

gboolean GtkWindowPeer::DrawOverlayBackground(GtkWidget*, cairo_t* cr, gpointer data) {
  const std::optional<WindowOverlay>& overlay =
      static_cast<GtkWindowPeer*>(data)->window_->overlay();
  // A draw can still come between the window dropping its overlay and the cover being removed.
  // FALSE lets GTK go on drawing in both cases.
  if (!overlay) return FALSE;
  const Color& color = overlay->background;
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
  cairo_paint(cr);
  return FALSE;
}

gboolean GtkWindowPeer::PlaceOverlayChild(GtkOverlay* overlay, GtkWidget* child,
                                          GdkRectangle* allocation, gpointer data) {
  auto* peer = static_cast<GtkWindowPeer*>(data);
  const std::optional<WindowOverlay>& cover = peer->window_->overlay();
  // FALSE leaves the child to the overlay's default placement, by which the cover fills the page.
  if (!cover || (child != peer->image_ && child != peer->spinner_)) return FALSE;
  const Rect& frame = child == peer->image_ ? cover->image_frame : cover->spinner_frame;
  // The offset of the element's centre from the content's centre, upwards,
  // as laid out; GTK's y grows downwards.
  const double dx = frame.x() + frame.width() / 2 - cover->layout_size.width / 2;
  const double dy = frame.y() + frame.height() / 2 - cover->layout_size.height / 2;
  const double width = gtk_widget_get_allocated_width(GTK_WIDGET(overlay));
  const double height = gtk_widget_get_allocated_height(GTK_WIDGET(overlay));
  allocation->width = static_cast<int>(frame.width());
  allocation->height = static_cast<int>(frame.height());
  // Keeps the offset from the centre as the page grows. In an 800x600 layout, a 100x50 element at
  // x 350, y 400 has its centre 0 across and 125 up. On a page of 1000x700 it lands at x 500 + 0 -
  // 50 = 450 and y 350 - 125 - 25 = 200.
  allocation->x = static_cast<int>(std::lround(width / 2 + dx - frame.width() / 2));
  allocation->y = static_cast<int>(std::lround(height / 2 - dy - frame.height() / 2));
  return TRUE;
}

std::optional<std::string> GtkWindowPeer::ViewHierarchyDescription() const {
  std::string text;
  // Starts at this window's page, so the frame's menu bar, toolbar and other tabs are left out.
  DescribeWidget(page_, 0, &text);
  return text;
}

void GtkWindowPeer::MoveTo(GtkFrame* frame, int position) {
  GtkFrame* old = frame_;
  if (old != nullptr && old == frame) {
    // The page is already in this notebook, so only its tab moves; removing and adding it again
    // would change the selection.
    gtk_notebook_reorder_child(GTK_NOTEBOOK(gtk_widget_get_parent(page_)), page_, position);
    return;
  }
  // Asked before RemovePage, after which the old frame already shows another page.
  const bool was_selected = old != nullptr && old->selected() == this;
  // A GTK widget has one parent at a time, so the page must leave the old notebook before the new
  // one takes it.
  if (old != nullptr) old->RemovePage(this);
  GtkFrame* target = frame != nullptr ? frame : new GtkFrame(desktop_);
  target->AddPage(this, position);
  // A window that is not visible joins without taking the selection from the tab in front.
  if (window_->is_visible()) target->Select(this);
  target->Sync();
  target->UpdateVisibility(false);
  if (old != nullptr) {
    // The old frame goes last, once the page has a new home. If it keeps other pages and lost its
    // selected one, its first page is selected, which also brings its title and toolbar up to
    // date.
    if (old->pages().empty()) {
      delete old;
    } else {
      if (was_selected) old->Select(old->pages().front());
      old->UpdateVisibility(false);
    }
  }
}

}  // namespace platform
