#include "frame/window.h"

#include <atomic>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "cv/platform/process.h"

namespace cv::desktop::window {
namespace {

struct State {
  Options options;
  GtkWidget* window = nullptr;
};

State* g_state = nullptr;
std::atomic<bool> g_showing{false};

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
  if (is_web_link(uri) && webkit_navigation_action_is_user_gesture(action)) (void)open_in_browser(uri);
  return TRUE;
}

gboolean on_stop_signal(gpointer) {
  if (g_state && g_state->window) gtk_widget_destroy(g_state->window);
  return G_SOURCE_REMOVE;
}

void on_destroy(GtkWidget*, gpointer) {
  g_showing = false;
  if (g_state) g_state->window = nullptr;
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

int run(const Options& options) {
  State state{options, nullptr};
  g_state = &state;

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

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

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
  g_unix_signal_add(SIGINT, on_stop_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_stop_signal, nullptr);

  std::string url = options.origin + "/" + options.config.content;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  g_showing = true;
  gtk_main();
  g_showing = false;
  g_state = nullptr;
  g_object_unref(content);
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
