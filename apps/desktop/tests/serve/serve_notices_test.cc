// show_notice of the real program in serve mode, on a session bus of the
// test's own: without a notification service it answers the service's
// error (the page then shows the notice itself), and once the desktop has
// one (python3-dbusmock plays it), the program shows the notice there, with
// its name, its icon and its desktop entry.
#include <chrono>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/temp_dir.h"

namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

constexpr const char* kServer = "org.freedesktop.Notifications";

struct Bus {
  Bus() {
    cv::platform::SpawnOptions o;
    o.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=unix:tmpdir=/tmp"};
    o.out = cv::platform::Stdio::Pipe;
    o.err = cv::platform::Stdio::Null;
    auto child = cv::platform::spawn(o);
    if (!child) return;
    daemon = std::move(child).value();
    std::string pending;
    address = read_line(daemon.stdout_fd(), pending, std::chrono::seconds(10)).value_or("");
    if (address.empty()) return;
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~Bus() {
    if (server.pid() > 0) server.kill_and_wait();
    if (connection) g_object_unref(connection);
    if (daemon.pid() > 0) daemon.kill_and_wait();
  }

  bool serving() const {
    GVariant* r = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kServer),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!r) return false;
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
    return has;
  }

  bool start_server() {
    cv::platform::SpawnOptions o;
    o.argv = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"};
    o.env = {{"DBUS_SESSION_BUS_ADDRESS", address}};
    o.out = cv::platform::Stdio::Null;
    o.err = cv::platform::Stdio::Null;
    auto child = cv::platform::spawn(o);
    if (!child) return false;
    server = std::move(child).value();
    return holds_within(std::chrono::seconds(20), [&] { return serving(); }, std::chrono::milliseconds(50));
  }

  // The notices the server was asked to show: summary, app name, icon and
  // desktop-entry hint of each.
  std::vector<std::vector<std::string>> notices() const {
    std::vector<std::vector<std::string>> out;
    GVariant* r = g_dbus_connection_call_sync(connection, kServer, "/org/freedesktop/Notifications",
                                              "org.freedesktop.DBus.Mock", "GetCalls", nullptr,
                                              G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                              nullptr);
    if (!r) return out;
    GVariant* calls = g_variant_get_child_value(r, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
      GVariant* call = g_variant_get_child_value(calls, i);
      const char* method = nullptr;
      g_variant_get_child(call, 1, "&s", &method);
      if (std::string(method) == "Notify") {
        GVariant* args = g_variant_get_child_value(call, 2);
        auto arg = [&](gsize k) { return g_variant_get_variant(g_variant_get_child_value(args, k)); };
        std::string entry;
        if (GVariant* e = g_variant_lookup_value(arg(6), "desktop-entry", G_VARIANT_TYPE_STRING))
          entry = g_variant_get_string(e, nullptr);
        out.push_back({g_variant_get_string(arg(3), nullptr), g_variant_get_string(arg(0), nullptr),
                       g_variant_get_string(arg(2), nullptr), entry});
      }
    }
    g_variant_unref(r);
    return out;
  }

  cv::platform::Child daemon;
  cv::platform::Child server;
  std::string address;
  GDBusConnection* connection = nullptr;
};

TEST(ServeNotices, WithoutAServiceTheCallFailsAndOnADesktopWithOneTheNoticeShowsThere) {
  Bus bus;
  if (!bus.connection) GTEST_SKIP() << "no dbus-daemon to start a session bus with";
  TempDir tmp;
  ProgramPage p(tmp.path() / "data", {{"DBUS_SESSION_BUS_ADDRESS", bus.address}});
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  const json notice = {{"title", "Your agent finished: Fix"}, {"body", "all done"}, {"stream", "s1"}, {"keep", false}};

  json refused = p.calls->call("show_notice", notice);
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_FALSE(refused["err"].get<std::string>().empty());

  ASSERT_TRUE(bus.start_server()) << "the stand-in notification server did not start";
  json shown = p.calls->call("show_notice", notice);
  EXPECT_EQ(shown["ok"], nullptr) << shown.dump();
  EXPECT_EQ(bus.notices(), (std::vector<std::vector<std::string>>{
                               {"Your agent finished: Fix", "Corvane", "io.corvane.Corvane", "io.corvane.Corvane"}}));
}

}  // namespace
