// show_notice of the real program in serve mode, on a session bus of the
// test's own: without a notification service can_show_notices says so (the
// page then shows the notice itself) and show_notice answers the service's
// error, and once the desktop has
// one (python3-dbusmock plays it), the program shows the notice there, with
// its name, its icon and its desktop entry.
#include <chrono>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/notification_server.h"
#include "support/temp_dir.h"

namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

namespace server = cv::desktop::notification_server;

// A session bus of the test's own, and the stand-in server once started on it.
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
    if (notices.pid() > 0) notices.kill_and_wait();
    if (connection) g_object_unref(connection);
    if (daemon.pid() > 0) daemon.kill_and_wait();
  }

  bool start_server() {
    auto child = server::start(address);
    if (!child) return false;
    notices = std::move(child).value();
    return holds_within(std::chrono::seconds(20), [&] { return server::present(connection); },
                        std::chrono::milliseconds(50));
  }

  cv::platform::Child daemon;
  cv::platform::Child notices;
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

  // The page asks first, and leaves the notice to itself while there is none.
  EXPECT_EQ(p.calls->call("can_show_notices")["ok"], false);
  json refused = p.calls->call("show_notice", notice);
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_FALSE(refused["err"].get<std::string>().empty());

  ASSERT_TRUE(bus.start_server()) << "the stand-in notification server did not start";
  EXPECT_EQ(p.calls->call("can_show_notices")["ok"], true);
  json shown = p.calls->call("show_notice", notice);
  EXPECT_EQ(shown["ok"], nullptr) << shown.dump();
  std::vector<server::Call> seen = server::calls(bus.connection);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].summary, "Your agent finished: Fix");
  EXPECT_EQ(seen[0].body, "all done");
  EXPECT_EQ(seen[0].app, "Corvane");
  EXPECT_EQ(seen[0].icon, "io.corvane.Corvane");
  EXPECT_EQ(seen[0].entry, "io.corvane.Corvane");
}

// Serve mode with no session bus at all, as on a server or in a container:
// there is no notification service to ask, and nothing fails.
TEST(ServeNotices, WithoutASessionBusNoNoticeCanBeShown) {
  TempDir tmp;
  ProgramPage p(tmp.path() / "data", without_session_bus());
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  EXPECT_EQ(p.calls->call("can_show_notices")["ok"], false);
}

}  // namespace
