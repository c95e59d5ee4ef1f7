#include "frame/window.h"

#include <sched.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "frame/data_dir.h"
#include "cv/platform/process.h"

namespace cv::desktop::window {
namespace {

struct State {
  Options options;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  gint64 stopped_at_us = 0;  // when the view's web process last ended
  // Where the last click in the view was, while its tooltips are held.
  std::optional<std::pair<int, int>> pressed_at;
  bool tabbing_again = false;  // while the view takes a Tab the window sent
};

State* g_state = nullptr;
std::atomic<bool> g_showing{false};

// The window's storage is the user's alone, as its data folder is: the
// main thread keeps a umask of its own, which the web view's processes,
// started from this thread, inherit; the program's other threads keep the
// process's. What this thread does for the user (the folder dialog, the
// browser it starts) runs under the process's umask.
std::optional<mode_t> g_user_umask;  // the process's, once this thread has its own

void keep_private_umask() {
  if (::unshare(CLONE_FS) != 0) return;  // the window's folder stays 0700 all the same
  g_user_umask = ::umask(077);
}

void end_private_umask() {
  if (g_user_umask) ::umask(*g_user_umask);
}

struct UserUmask {
  bool own = g_user_umask.has_value();
  mode_t kept = own ? ::umask(*g_user_umask) : 0;
  UserUmask() = default;
  UserUmask(const UserUmask&) = delete;
  UserUmask& operator=(const UserUmask&) = delete;
  ~UserUmask() {
    if (own) ::umask(kept);
  }
};

bool is_web_link(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

// The page's own origin, with either loopback name.
bool same_origin(const State& s, std::string_view uri) {
  std::string alt = s.options.origin;
  if (auto at = alt.find("127.0.0.1"); at != std::string::npos) alt.replace(at, 9, "localhost");
  for (const std::string& o : {s.options.origin, alt}) {
    if (uri == o || (uri.starts_with(o) && uri.size() > o.size() &&
                     (uri[o.size()] == '/' || uri[o.size()] == '?' || uri[o.size()] == '#')))
      return true;
  }
  return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && same_origin(*g_state, uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else leaves the app: web links go to the browser, the rest
  // goes nowhere.
  webkit_policy_decision_ignore(decision);
  if (is_web_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
    UserUmask user;
    (void)open_in_browser(uri);
  }
  return TRUE;
}

std::string page_url(const State& s) { return s.options.origin + "/" + s.options.config.content; }

// The page read again after its web process ended (killed, crashed, out of
// memory): the fragment tells it to say so, once.
void load_after_stop() {
  if (!g_state || !g_state->view) return;
  std::string url = page_url(*g_state) + "#view-stopped";
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(g_state->view), url.c_str());
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
  if (!g_state || !g_state->window) return;
  // A page that ends its process as soon as it loads would be loaded in a
  // loop: a second end within a while waits that long.
  constexpr gint64 kSoonUs = 10 * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  const bool soon = g_state->stopped_at_us != 0 && now - g_state->stopped_at_us < kSoonUs;
  g_state->stopped_at_us = now;
  auto reload = [](gpointer) -> gboolean {
    load_after_stop();
    return G_SOURCE_REMOVE;
  };
  if (soon)
    g_timeout_add(static_cast<guint>(kSoonUs / 1000), reload, nullptr);
  else
    g_idle_add(reload, nullptr);
}

// A click hides the tooltip, and it stays hidden while the pointer stays
// there: a dialog the click opened would have it drawn over itself, its
// words about the control under the dialog. Moved on, the pointer gets
// tooltips again.
gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer) {
  if (g_state) g_state->pressed_at = std::pair{static_cast<int>(event->x), static_cast<int>(event->y)};
  return FALSE;
}

gboolean on_query_tooltip(GtkWidget* view, gint x, gint y, gboolean keyboard, GtkTooltip*, gpointer) {
  if (!g_state || !g_state->pressed_at || keyboard) return FALSE;
  constexpr int kStill = 4;  // pixels a hand moves while clicking
  auto [px, py] = *g_state->pressed_at;
  if (std::abs(x - px) <= kStill && std::abs(y - py) <= kStill) {
    g_signal_stop_emission_by_name(view, "query-tooltip");
    return FALSE;
  }
  g_state->pressed_at.reset();
  return FALSE;
}

// Zoom as a browser does it: Ctrl with plus or minus steps through the
// same levels, Ctrl+0 goes back to 100%.
constexpr std::array<double, 17> kZoomLevels{0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                             1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 5.0};

double next_zoom(double now, int step) {
  if (step == 0) return 1.0;
  if (step > 0) {
    for (double z : kZoomLevels)
      if (z > now + 0.001) return z;
    return kZoomLevels.back();
  }
  for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it)
    if (*it < now - 0.001) return *it;
  return kZoomLevels.front();
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (!g_state || !g_state->view) return FALSE;
  const GdkModifierType mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if ((mods & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
  int step = 0;
  switch (event->keyval) {
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add: step = 1; break;
    case GDK_KEY_minus: case GDK_KEY_underscore: case GDK_KEY_KP_Subtract: step = -1; break;
    case GDK_KEY_0: case GDK_KEY_KP_0: case GDK_KEY_KP_Insert: step = 0; break;
    default: return FALSE;
  }
  auto* view = WEBKIT_WEB_VIEW(g_state->view);
  webkit_web_view_set_zoom_level(view, next_zoom(webkit_web_view_get_zoom_level(view), step));
  return TRUE;
}

// Tab past the page's last control (or Shift+Tab before its first) would
// take the focus out of the page to the window, which has nothing else to
// focus: the page keeps it and goes on from its start (or its end), as the
// same key pressed again in the page does. Once for each key: a page with
// nothing to focus lets it go.
gboolean tab_again(gpointer data) {
  if (!g_state || !g_state->view || !g_state->window) return G_SOURCE_REMOVE;
  GdkWindow* target = gtk_widget_get_window(g_state->view);
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (!target || !seat ||
      !gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &n) || n == 0)
    return G_SOURCE_REMOVE;
  const bool backward = GPOINTER_TO_INT(data) != 0;
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = backward ? GDK_SHIFT_MASK : 0;
    event->key.keyval = backward ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    g_state->tabbing_again = true;
    gtk_widget_event(g_state->view, event);
    g_state->tabbing_again = false;
    gdk_event_free(event);
  }
  g_free(keys);
  return G_SOURCE_REMOVE;
}

gboolean on_window_focus(GtkWidget*, GtkDirectionType direction, gpointer) {
  if (!g_state || !g_state->view) return FALSE;
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
  if (!gtk_widget_has_focus(g_state->view)) return FALSE;
  if (g_state->tabbing_again) return FALSE;
  // WebKit asks twice for one key: once as the page gives the focus up, and
  // again with the key itself, which comes back to the window unused. The
  // first sends the Tab again; the key only keeps the focus where it is.
  GdkEvent* current = gtk_get_current_event();
  const bool key = current && current->type == GDK_KEY_PRESS;
  if (current) gdk_event_free(current);
  if (!key) g_idle_add(tab_again, GINT_TO_POINTER(direction == GTK_DIR_TAB_BACKWARD ? 1 : 0));
  return TRUE;
}

gboolean on_stop_signal(gpointer) {
  if (g_state && g_state->window) gtk_widget_destroy(g_state->window);
  return G_SOURCE_REMOVE;
}

void on_destroy(GtkWidget*, gpointer) {
  g_showing = false;
  if (g_state) {
    g_state->window = nullptr;
    g_state->view = nullptr;
  }
  gtk_main_quit();
}

std::string token_script(const std::string& token) {
  return fmt::format("window.__CORVANE_TOKEN__ = \"{}\";", token);
}

// The icon's PNG bytes as a pixbuf, or none when they do not read.
GdkPixbuf* pixbuf_of(std::span<const unsigned char> png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

void present_now() {
  if (g_state && g_state->window) gtk_window_present(GTK_WINDOW(g_state->window));
}

}  // namespace

bool init(std::string_view identifier) {
  // The desktop entry and the icons are named by the program's id: the
  // window carries it as its class (X11) and app id (Wayland), so that
  // launchers and docks match the window with its entry.
  const std::string id(identifier);
  g_set_prgname(id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return false;
  // Set after GTK's start, which makes the class from the name otherwise
  // (with its first letter in upper case).
  gdk_set_program_class(id.c_str());
  return true;
}

bool showing() { return g_showing; }

// The web view kept its storage in WebKit's own place before, which for the
// default data folder is the data folder itself: the first start with the
// folder "window" moves it there, made private, so that the window's
// settings (its theme, the open stream, what was seen) stay.
void adopt_former_storage(const std::filesystem::path& data, const std::filesystem::path& base) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(base, ec) || !fs::is_directory(data / "localstorage", ec)) return;
  if (!create_private_dir(base)) return;
  for (const char* name : {"localstorage", "storage", "mediakeys", "databases", "indexeddb"})
    if (fs::exists(data / name, ec)) fs::rename(data / name, base / name, ec);
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const bool folder = it->is_directory(ec) && !it->is_symlink(ec);
    ::chmod(it->path().c_str(), folder ? 0700 : 0600);
  }
}

// The web view's storage (local storage, caches, HSTS, media keys) in the
// folder "window" of the data folder, private as that folder is; without a
// data folder, WebKit's own places.
WebKitWebContext* web_context(const std::optional<std::filesystem::path>& data) {
  if (!data) return webkit_web_context_new();
  const std::filesystem::path base = *data / "window";
  adopt_former_storage(*data, base);
  (void)create_private_dir(base);
  ::chmod(base.c_str(), 0700);
  const std::string cache = (base / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

int run(const Options& options) {
  State state{options};
  g_state = &state;
  keep_private_umask();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // WebKit's patterns have no port: the host alone limits the token to the
  // loopback pages, and the view never shows another origin's page anyway.
  std::string pattern = options.origin.substr(0, options.origin.rfind(':')) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  std::string script = token_script(options.token);
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitWebContext* context = web_context(options.data_dir);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  state.view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_press), nullptr);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state.window = window;
  gtk_window_set_title(GTK_WINDOW(window), options.config.title.c_str());
  if (GdkPixbuf* icon = pixbuf_of(options.icon_png)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), options.config.width, options.config.height);
  GdkGeometry hints{};
  hints.min_width = options.config.min_width;
  hints.min_height = options.config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(window, "focus", G_CALLBACK(on_window_focus), nullptr);
  g_unix_signal_add(SIGINT, on_stop_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_stop_signal, nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_url(state).c_str());
  gtk_widget_show_all(window);
  g_showing = true;
  gtk_main();
  g_showing = false;
  g_state = nullptr;
  g_object_unref(content);
  g_object_unref(context);
  end_private_umask();  // what this thread does after the window is the program's again
  return 0;
}

void choose_folder(std::string title, std::function<void(std::optional<std::string>)> done) {
  struct Ask {
    std::string title;
    std::function<void(std::optional<std::string>)> done;
  };
  auto* ask = new Ask{std::move(title), std::move(done)};
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<Ask> a(static_cast<Ask*>(data));
        if (!g_state || !g_state->window) {
          a->done(std::nullopt);
          return G_SOURCE_REMOVE;
        }
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            a->title.c_str(), GTK_WINDOW(g_state->window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
            nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        UserUmask user;  // a folder made in the dialog is the user's, as anywhere
        std::optional<std::string> chosen;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
          if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = path;
            g_free(path);
          }
        }
        g_object_unref(dialog);
        a->done(std::move(chosen));
        return G_SOURCE_REMOVE;
      },
      ask);
}

Result<void, std::string> open_in_browser(const std::string& url) {
  platform::SpawnOptions o;
  o.argv = {"xdg-open", url};
  o.out = platform::Stdio::Null;
  o.err = platform::Stdio::Null;
  auto child = platform::spawn(o);
  if (!child) return err(child.error());
  // Reap it without making the caller wait for the browser.
  std::thread([c = std::move(child).value()]() mutable { c.wait(); }).detach();
  return Ok{};
}

void present() {
  g_main_context_invoke(
      nullptr,
      [](gpointer) -> gboolean {
        present_now();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void present_on_signal(int signal) {
  g_unix_signal_add(
      signal,
      [](gpointer) -> gboolean {
        present_now();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

}  // namespace cv::desktop::window
