// A stand-in notification server on a session bus (python3-dbusmock's
// notification daemon) and what it was asked: whether it is there, the
// Notify and CloseNotification calls it took, and its click on a notice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "cv/platform/process.h"

namespace cv::desktop::notification_server {

inline constexpr const char* kServer = "org.freedesktop.Notifications";
inline constexpr const char* kPath = "/org/freedesktop/Notifications";
inline constexpr const char* kMock = "org.freedesktop.DBus.Mock";

// Whether the server holds its name on `bus`.
inline bool present(GDBusConnection* bus) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kServer),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return false;
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  return has;
}

// Starts the server on the bus of `address`, or on the session bus of the
// environment when it is empty.
inline Result<platform::Child, std::string> start(const std::string& address = "") {
  platform::SpawnOptions o;
  o.argv = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"};
  if (!address.empty()) o.env = {{"DBUS_SESSION_BUS_ADDRESS", address}};
  o.out = platform::Stdio::Null;
  o.err = platform::Stdio::Null;
  return platform::spawn(o);
}

// One Notify or CloseNotification call as the server saw it.
struct Call {
  std::string method;
  std::string app;
  std::string icon;
  std::string entry;  // the desktop-entry hint
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  int expire = 0;
  std::uint32_t id = 0;  // CloseNotification's argument
};

// Those calls, in the order the server took them.
inline std::vector<Call> calls(GDBusConnection* bus) {
  std::vector<Call> out;
  GVariant* r = g_dbus_connection_call_sync(bus, kServer, kPath, kMock, "GetCalls", nullptr,
                                            G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                            nullptr);
  if (!r) return out;
  GVariant* list = g_variant_get_child_value(r, 0);
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    GVariant* call = g_variant_get_child_value(list, i);
    Call c;
    const char* method = nullptr;
    g_variant_get_child(call, 1, "&s", &method);
    c.method = method;
    GVariant* args = g_variant_get_child_value(call, 2);
    auto arg = [&](gsize k) { return g_variant_get_variant(g_variant_get_child_value(args, k)); };
    if (c.method == "Notify") {
      c.app = g_variant_get_string(arg(0), nullptr);
      c.icon = g_variant_get_string(arg(2), nullptr);
      c.summary = g_variant_get_string(arg(3), nullptr);
      c.body = g_variant_get_string(arg(4), nullptr);
      GVariant* actions = arg(5);
      for (gsize k = 0; k < g_variant_n_children(actions); ++k) {
        GVariant* a = g_variant_get_child_value(actions, k);
        c.actions.emplace_back(g_variant_get_string(a, nullptr));
      }
      if (GVariant* entry = g_variant_lookup_value(arg(6), "desktop-entry", G_VARIANT_TYPE_STRING))
        c.entry = g_variant_get_string(entry, nullptr);
      c.expire = g_variant_get_int32(arg(7));
    } else if (c.method == "CloseNotification") {
      c.id = static_cast<std::uint32_t>(g_variant_get_int32(arg(0)));
    } else {
      continue;  // libnotify's questions about the server
    }
    out.push_back(std::move(c));
  }
  g_variant_unref(r);
  return out;
}

// The server's click on notice `id`.
inline void click(GDBusConnection* bus, std::uint32_t id) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&b, "v", g_variant_new_uint32(id));
  g_variant_builder_add(&b, "v", g_variant_new_string("default"));
  GVariant* r = g_dbus_connection_call_sync(
      bus, kServer, kPath, kMock, "EmitSignal", g_variant_new("(sssav)", kServer, "ActionInvoked", "us", &b),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

}  // namespace cv::desktop::notification_server
