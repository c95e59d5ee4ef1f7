#include "frame/desktop_notices.h"

#include <future>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <gio/gio.h>
#include <glib.h>
#include <libnotify/notify.h>

#include "frame/app_context.h"
#include "cv/platform/thread.h"

namespace cv::desktop {
namespace {

inline constexpr const char* kAppName = "Corvane";
inline constexpr const char* kDefaultAction = "default";
// The icon by its name in the theme (installed with the desktop entry), and
// the entry itself, by which the desktop shows and groups the program's
// notices.
inline constexpr const char* kAppId = kAppIdentifier.data();
inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";

// libnotify delivers its signals (the click, the close) on the main context
// that was the thread's default when it first reached the bus, so every call
// into it runs on one thread that owns such a context and runs its loop.
class LibnotifySink final : public NoticeSink {
 public:
  ~LibnotifySink() override {
    if (!thread_.joinable()) return;
    on_loop([this] {
      for (auto& [handle, shown] : shown_) g_object_unref(shown->notification);
      shown_.clear();
      g_main_loop_quit(loop_);
    });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Asked on a connection of its own: libnotify's is bound to its loop.
  bool available() override {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return false;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (bus == nullptr) return false;
    // A service that runs, or one the bus starts when a notice is sent.
    bool found = false;
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
      const bool has_owner = std::string_view(method) == "NameHasOwner";
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
          has_owner ? g_variant_new("(s)", kNotificationsName) : nullptr,
          has_owner ? G_VARIANT_TYPE("(b)") : G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
          nullptr);
      if (reply == nullptr) continue;
      if (has_owner) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        found = owned;
      } else {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar* name = nullptr;
        while (g_variant_iter_next(names, "&s", &name))
          if (std::string_view(name) == kNotificationsName) found = true;
        g_variant_iter_free(names);
      }
      g_variant_unref(reply);
      if (found) break;
    }
    g_object_unref(bus);
    return found;
  }

  Result<Handle, std::string> show(const NoticeText& text, std::function<void()> clicked,
                                   std::function<void()> gone) override {
    start();
    return on_loop([&]() -> Result<Handle, std::string> {
      // Servers that read markup in the body would take a teammate's "<b>"
      // as formatting: the text is escaped so it shows as written.
      gchar* body = text.body.empty() ? nullptr : g_markup_escape_text(text.body.c_str(), -1);
      NotifyNotification* n = notify_notification_new(text.title.c_str(), body, kAppId);
      g_free(body);
      notify_notification_set_app_name(n, kAppName);
      notify_notification_set_hint_string(n, "desktop-entry", kAppId);
      notify_notification_set_timeout(n, text.keep ? NOTIFY_EXPIRES_NEVER : NOTIFY_EXPIRES_DEFAULT);
      Handle handle = next_++;
      auto shown = std::make_unique<Shown>(Shown{this, handle, n, std::move(clicked), std::move(gone)});
      notify_notification_add_action(n, kDefaultAction, "Open", &LibnotifySink::on_action, shown.get(),
                                     nullptr);
      g_signal_connect(n, "closed", G_CALLBACK(&LibnotifySink::on_closed), shown.get());
      GError* error = nullptr;
      if (!notify_notification_show(n, &error)) {
        std::string message = error ? error->message : "the desktop notice could not be shown";
        if (error) g_error_free(error);
        g_object_unref(n);
        return err(std::move(message));
      }
      shown_.emplace(handle, std::move(shown));
      return handle;
    });
  }

  void close(Handle handle) override {
    if (!thread_.joinable()) return;
    on_loop([&] {
      auto it = shown_.find(handle);
      if (it == shown_.end()) return;
      // The server answers with its closed signal, which forgets the notice.
      (void)notify_notification_close(it->second->notification, nullptr);
    });
  }

 private:
  struct Shown {
    LibnotifySink* sink;
    Handle handle;
    NotifyNotification* notification;
    std::function<void()> clicked;
    std::function<void()> gone;
  };

  void start() {
    std::call_once(started_, [this] {
      context_ = g_main_context_new();
      loop_ = g_main_loop_new(context_, FALSE);
      thread_ = std::thread([this] {
        platform::set_thread_name("desktop notices");
        g_main_context_push_thread_default(context_);
        notify_init(kAppName);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
      });
    });
  }

  // Runs `fn` on the loop's thread and waits for its answer.
  template <class F>
  auto on_loop(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    std::packaged_task<R()> task(std::move(fn));
    std::future<R> answer = task.get_future();
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          (*static_cast<std::packaged_task<R()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        &task);
    return answer.get();
  }

  static void on_action(NotifyNotification*, char*, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    if (shown->clicked) shown->clicked();
  }

  static void on_closed(NotifyNotification*, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    LibnotifySink* sink = shown->sink;
    auto it = sink->shown_.find(shown->handle);
    if (it == sink->shown_.end()) return;
    std::unique_ptr<Shown> held = std::move(it->second);
    sink->shown_.erase(it);
    if (held->gone) held->gone();
    g_object_unref(held->notification);
  }

  std::once_flag started_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  // Loop thread only.
  Handle next_ = 1;
  std::unordered_map<Handle, std::unique_ptr<Shown>> shown_;
};

}  // namespace

std::shared_ptr<NoticeSink> libnotify_sink() {
  // libnotify keeps one bus connection for the process, bound to the loop
  // that first reached it: one sink serves every caller.
  static const std::shared_ptr<NoticeSink> sink = std::make_shared<LibnotifySink>();
  return sink;
}

DesktopNotices::DesktopNotices(std::shared_ptr<NoticeSink> sink, Open open)
    : sink_(std::move(sink)), open_(std::move(open)) {}

Result<void, std::string> DesktopNotices::show(const std::string& title, const std::string& body,
                                               const std::optional<std::string>& stream, bool keep) {
  auto handle = std::make_shared<NoticeSink::Handle>(0);
  std::weak_ptr<Held> held = held_;
  std::string key = stream.value_or("");
  auto clicked = [open = open_, stream] {
    if (open) open(stream);
  };
  auto gone = [held, key, handle] {
    auto h = held.lock();
    if (!h) return;
    std::lock_guard lock(h->mutex);
    auto it = h->by_stream.find(key);
    if (it == h->by_stream.end()) return;
    std::erase(it->second, *handle);
    if (it->second.empty()) h->by_stream.erase(it);
  };
  auto shown = sink_->show(NoticeText{title, body, keep}, std::move(clicked), std::move(gone));
  if (!shown) return err(std::move(shown).error());
  *handle = *shown;
  // A notice without a stream is never cleared: nothing is kept for it.
  if (stream) {
    std::lock_guard lock(held_->mutex);
    held_->by_stream[key].push_back(*shown);
  }
  return Ok{};
}

void DesktopNotices::clear(const std::string& stream) {
  std::vector<NoticeSink::Handle> handles;
  {
    std::lock_guard lock(held_->mutex);
    auto it = held_->by_stream.find(stream);
    if (it == held_->by_stream.end()) return;
    handles = std::move(it->second);
    held_->by_stream.erase(it);
  }
  for (NoticeSink::Handle h : handles) sink_->close(h);
}

std::size_t DesktopNotices::shown(const std::string& stream) const {
  std::lock_guard lock(held_->mutex);
  auto it = held_->by_stream.find(stream);
  return it == held_->by_stream.end() ? 0 : it->second.size();
}

}  // namespace cv::desktop
