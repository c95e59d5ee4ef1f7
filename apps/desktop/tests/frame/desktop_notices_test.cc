// Desktop notices: the board's bookkeeping over a recording sink, and the
// libnotify sink against a stand-in notification server on a private session
// bus (CTest runs this binary under dbus-run-session; python3-dbusmock plays
// the server).
#include "frame/desktop_notices.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cv/platform/process.h"
#include "support/notification_server.h"

namespace cv::desktop {
namespace {

using ::testing::ElementsAre;

// Tests DesktopNotices over two sinks. RecordingSink keeps the callbacks it is given, so a test
// can play the user's click or the service's closing by calling them directly, and Board wires it
// to a list of the streams opened. The libnotify tests send real D-Bus calls to a server process
// that the NotificationServer fixture starts and stops around each of its tests, then read back
// the calls it logged. Signals from that server arrive in their own time, so effects that depend
// on them are polled with eventually().
class RecordingSink : public NoticeSink {
 public:
  // One notice as the sink received it. open tells whether it still counts as on the screen, which
  // keeps close() from reporting the same notice gone twice.
  struct Shown {
    NoticeText text;
    std::function<void()> clicked;
    std::function<void()> gone;
    bool open = true;
  };

  Result<Handle, std::string> show(const NoticeText& text, std::function<void()> clicked,
                                   std::function<void()> gone) override {
    // Refuses before anything is recorded, so a refused notice uses up no handle.
    if (refuse) return err(std::string("no notification service"));
    shown.push_back(Shown{text, std::move(clicked), std::move(gone)});
    // Handles count from 1: the first notice gets 1 and sits at index 0, which is why close()
    // subtracts one.
    return static_cast<Handle>(shown.size());
  }
  // Records the handle even when the notice is already closed, so a needless close by the board
  // shows up in closed. The gone callback runs inside this call, which means the board hears of
  // the closing while it is still in clear().
  void close(Handle handle) override {
    closed.push_back(handle);
    Shown& s = shown.at(handle - 1);
    if (s.open) {
      // Cleared before the callback runs, so a close() made from within it would not report the
      // notice gone again.
      s.open = false;
      s.gone();
    }
  }

  bool refuse = false;
  std::vector<Shown> shown;
  std::vector<Handle> closed;
};

// The members' order matters: notices is built last from sink, and destroyed first, while the
// opened list its callback writes to still exists. The callback holds this, so a Board must not be
// copied or moved.
struct Board {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::vector<std::optional<std::string>> opened;
  DesktopNotices notices{sink, [this](const std::optional<std::string>& s) { opened.push_back(s); }};
};

TEST(DesktopNoticesBoard, KeepsEachStreamsNoticesUntilClearedAndClosesOnlyThose) {
  Board b;
  ASSERT_TRUE(b.notices.show("A", "first", std::string("s1"), false));
  ASSERT_TRUE(b.notices.show("B", "", std::string("s2"), true));
  ASSERT_TRUE(b.notices.show("C", "second", std::string("s1"), false));
  ASSERT_TRUE(b.notices.show("D", "no stream", std::nullopt, false));
  EXPECT_EQ(b.notices.shown("s1"), 2u);
  // The last argument of show() reaches the sink as keep.
  EXPECT_TRUE(b.sink->shown[1].text.keep);
  EXPECT_FALSE(b.sink->shown[0].text.keep);

  b.notices.clear("s1");
  // The four notices got handles 1 to 4 in order; s1 owns the first and third, so those two are
  // closed and nothing else.
  EXPECT_THAT(b.sink->closed, ElementsAre(1u, 3u));
  EXPECT_EQ(b.notices.shown("s1"), 0u);
  EXPECT_EQ(b.notices.shown("s2"), 1u);

  // Clearing again, or a stream never shown, closes nothing more.
  b.notices.clear("s1");
  b.notices.clear("s9");
  EXPECT_EQ(b.sink->closed.size(), 2u);
}

TEST(DesktopNoticesBoard, AClickOpensItsStreamAndANoticeTheUserClosedIsForgotten) {
  Board b;
  ASSERT_TRUE(b.notices.show("A", "", std::string("s1"), false));
  ASSERT_TRUE(b.notices.show("B", "", std::nullopt, false));
  b.sink->shown[0].clicked();
  b.sink->shown[1].clicked();
  // A notice without a stream still reports its click, with an empty optional in place of a
  // stream.
  EXPECT_THAT(b.opened, ElementsAre(std::optional<std::string>("s1"), std::nullopt));

  // Plays the user closing the notice: the sink marks it closed and calls gone without close()
  // being asked for. The board must drop it then, or clear() would close a notice that no longer
  // exists.
  b.sink->shown[0].open = false;
  b.sink->shown[0].gone();
  EXPECT_EQ(b.notices.shown("s1"), 0u);
  b.notices.clear("s1");
  EXPECT_TRUE(b.sink->closed.empty());
}

TEST(DesktopNoticesBoard, AServiceThatRefusesGivesItsTextAndKeepsNothing) {
  Board b;
  b.sink->refuse = true;
  auto shown = b.notices.show("A", "b", std::string("s1"), false);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "no notification service");
  EXPECT_EQ(b.notices.shown("s1"), 0u);
  // One refusal must not stop later notices, so the same one is tried again once the service
  // accepts.
  b.sink->refuse = false;
  EXPECT_TRUE(b.notices.show("A", "b", std::string("s1"), false));
}

// --- the libnotify sink on a private session bus ---

namespace server = notification_server;

bool have_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// One session bus connection, made on the first call and kept for the rest of the process.
GDBusConnection* bus() {
  static GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return c;
}

bool server_present() { return server::present(bus()); }
std::vector<server::Call> calls() { return server::calls(bus()); }
void click(std::uint32_t id) { server::click(bus(), id); }

// Polls up to 200 times, 25 ms apart, so it waits about five seconds at most, then checks once
// more after the last sleep. The condition runs repeatedly and should change nothing.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return done();
}

class NotificationServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_bus()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    auto child = server::start();
    ASSERT_TRUE(child) << child.error();
    server_ = std::move(child).value();
    ASSERT_TRUE(eventually(server_present)) << "the stand-in notification server did not start";
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp skipped or failed, so there may be no child to
    // kill.
    if (server_.pid() > 0) server_.kill_and_wait();
    // The server's absence from the bus is waited for because the test without a server requires
    // that none is present.
    eventually([] { return !server_present(); });
  }
  platform::Child server_;
};

TEST(LibnotifySink, WithoutANotificationServerShowAnswersTheServicesError) {
  if (!have_bus()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  ASSERT_FALSE(server_present());
  // No callback for opening is needed, since no notice gets shown that could be clicked.
  DesktopNotices notices(libnotify_sink(), nullptr);
  auto shown = notices.show("Title", "Body", std::string("s1"), false);
  ASSERT_FALSE(shown);
  EXPECT_FALSE(shown.error().empty());
  EXPECT_EQ(notices.shown("s1"), 0u);
}

TEST_F(NotificationServer, ShowsTitleAloneOrEscapedBodyKeepsWithoutExpiryOpensOnClickAndClosesPerStream) {
  // Guards opened between the sink's callback and the polling below. Both are declared before
  // notices, so they outlive the callback that refers to them.
  std::mutex m;
  std::vector<std::optional<std::string>> opened;
  DesktopNotices notices(libnotify_sink(), [&](const std::optional<std::string>& s) {
    std::lock_guard l(m);
    opened.push_back(s);
  });
  ASSERT_TRUE(notices.show("Your agent finished: Fix", "", std::string("s1"), false));
  ASSERT_TRUE(notices.show("Ann commented", "use <b>x</b> & \"y\"", std::string("s1"), true));
  ASSERT_TRUE(notices.show("Checks passed", "all green", std::string("s2"), false));

  std::vector<server::Call> seen = calls();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].app, "Corvane");
  EXPECT_EQ(seen[0].icon, "io.corvane.Corvane");
  EXPECT_EQ(seen[0].entry, "io.corvane.Corvane");
  EXPECT_EQ(seen[0].summary, "Your agent finished: Fix");
  EXPECT_EQ(seen[0].body, "");
  // In the notification protocol -1 leaves the time on screen to the server, while 0, expected
  // below for the kept notice, means it does not expire.
  EXPECT_EQ(seen[0].expire, -1);
  // Actions travel as pairs of key and label; the key default is the one a click on the notice
  // itself triggers.
  EXPECT_THAT(seen[0].actions, ElementsAre("default", "Open"));
  // Servers may read the body as markup, so the text's own angle brackets, ampersand and quotes
  // have to arrive escaped to be shown as typed.
  EXPECT_EQ(seen[1].body, "use &lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;");
  EXPECT_EQ(seen[1].expire, 0);

  // The server numbers notices from 1 in the order they came.
  click(3);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(m);
    return opened.size() == 1;
  }));
  EXPECT_EQ(opened[0], std::optional<std::string>("s2"));

  notices.clear("s1");
  // The server's log also holds the three calls that showed notices, so only the closing ones are
  // picked out.
  std::vector<std::uint32_t> closed;
  for (const server::Call& c : calls())
    if (c.method == "CloseNotification") closed.push_back(c.id);
  EXPECT_THAT(closed, ElementsAre(1u, 2u));
  EXPECT_EQ(notices.shown("s1"), 0u);
  EXPECT_EQ(notices.shown("s2"), 1u);
  // The closed signals reach the sink: clearing again withdraws nothing.
  notices.clear("s1");
  // Three notices shown and two closed make five calls; a sixth would mean the second clear()
  // closed something again.
  EXPECT_EQ(calls().size(), 5u);
}

}  // namespace
}  // namespace cv::desktop
