// A check's poll command through the real program, as a hostile repository
// would write it: one that prints far more than its answer, one that leaves
// a daemon of its own session behind, and one still running when the
// program is killed. The program's memory stays where it was, and nothing
// the command started outlives the poll or the program.
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "policy_origin.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using namespace cv::desktop::serve;

class ServePolls : public PolicyOriginTest {
 protected:
  std::string policy() const override {
    const std::string dir = tmp_.path().string();
    auto check = [](const std::string& name, const std::string& poll) {
      return "[[check]]\nname = \"" + name + "\"\nrun = \"manual\"\nrequired = false\ninstructions = \"Look.\"\n" +
             "poll = '''" + poll + "'''\n\n";
    };
    return "[review]\napprovals = 0\n\n" +
           check("loud", R"(head -c 600000000 /dev/zero | tr '\000' x; echo; echo '{"verdict":"pass","summary":"loud"}';)") +
           check("daemon", "setsid sh -c 'echo $$ > " + dir + "/daemon.pid; exec sleep 300' & while [ ! -s " + dir +
                               "/daemon.pid ]; do sleep 0.05; done; echo '{\"verdict\":\"pass\",\"summary\":\"left one\"}';") +
           check("slow", "echo $$ > " + dir + "/slow.pid; sleep 300;");
  }

  // A stream on the branch whose check `name` stands pending, in a program
  // started again so that its checks thread rechecks it at once.
  void recheck(const std::string& name) {
    json started =
        call("start_stream", {{"workspace", work_.string()}, {"title", "Feat"}, {"start", "current-branch"}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    stream_ = started["ok"]["id"];
    ASSERT_TRUE(eventually([&] { return call("review_status", {{"stream", stream_}})["ok"]["head"].is_object(); }));
    const std::string head = call("review_status", {{"stream", stream_}})["ok"]["head"]["head"];
    served_.reset();
    {
      ForeignWriter w(data_ / "corvane.sqlite3");
      w.put(stream_, cv::model::KnownKind::GateResult,
            cv::model::GateResult{name, head, "pending", "queued", std::nullopt, now_ms() - 1000, std::nullopt, false},
            "me", now_ms());
    }
    start();
  }
  json check(const std::string& name) {
    const json st = call("review_status", {{"stream", stream_}});
    for (const auto& c : st["ok"]["checks"])
      if (c["name"] == name) return c;
    return nullptr;
  }
  // The process's pid from the file a poll wrote, once it is there.
  pid_t pid_in(const std::string& file) {
    pid_t pid = 0;
    eventually([&] {
      std::ifstream(tmp_.path() / file) >> pid;
      return pid > 0;
    });
    return pid;
  }
  static bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }
  static std::size_t peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
    return 0;
  }

  std::string stream_;
};

TEST_F(ServePolls, AnOutputOfHundredsOfMegabytesKeepsOnlyItsEnd) {
  recheck("loud");
  ASSERT_TRUE(eventually([&] { return check("loud")["state"] == "pass"; })) << check("loud").dump();
  EXPECT_EQ(check("loud")["summary"], "loud");
  // The command printed 600 MB; the program holds 64 KiB of it at a time.
  EXPECT_LT(peak_kib(served_->program.child().pid()), 400u * 1024u);
}

TEST_F(ServePolls, ADaemonThePollLeavesIsEndedWithIt) {
  recheck("daemon");
  ASSERT_TRUE(eventually([&] { return check("daemon")["state"] == "pass"; })) << check("daemon").dump();
  const pid_t daemon = pid_in("daemon.pid");
  ASSERT_GT(daemon, 0);
  EXPECT_TRUE(eventually([&] { return !alive(daemon); })) << "the daemon " << daemon << " outlived its poll";
}

TEST_F(ServePolls, APollStillRunningEndsWhenTheProgramIsKilled) {
  recheck("slow");
  const pid_t poll = pid_in("slow.pid");
  ASSERT_GT(poll, 0);
  ASSERT_TRUE(alive(poll));
  ::kill(served_->program.child().pid(), SIGKILL);
  EXPECT_TRUE(eventually([&] { return !alive(poll); })) << "the poll " << poll << " outlived the program";
}

}  // namespace
#endif
