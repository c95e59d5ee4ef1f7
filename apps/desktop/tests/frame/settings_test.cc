// Settings from the environment, with the former product name's variables.
#include <cstdlib>

#include <gtest/gtest.h>

#include "frame/settings.h"

namespace cv::desktop {
namespace {

// A null value removes the variable, which lets the tables below tell "unset" from "set to an
// empty string". The environment belongs to the whole process, so each test first sets or clears
// the names its checks depend on.
void set(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(EnvVar, TheCurrentNameWinsAndTheLegacyOneComesWithANotice) {
  struct Case {
    const char* current;
    const char* legacy;
    std::optional<std::string> value;
    bool notice;
  } cases[] = {
      {"fake", "other", "fake", false},
      {nullptr, "off", "off", true},
      {"\xff\xfe", "legacy", "legacy", true},  // not UTF-8: as if unset
      {nullptr, nullptr, std::nullopt, false},
      {"  spaced ", nullptr, "  spaced ", false},
  };
  for (const auto& c : cases) {
    set("CORVANE_SUMMARIES", c.current);
    set("MORROWFELL_SUMMARIES", c.legacy);
    // Captured anew for each row, so a notice counts only for the row that caused it. Two rows
    // expect it, which shows that it is printed again on a later read.
    testing::internal::CaptureStderr();
    EXPECT_EQ(env_var("SUMMARIES"), c.value);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.notice ? "MORROWFELL_SUMMARIES is the old name of CORVANE_SUMMARIES; it still works for now\n"
                            : "");
  }
}

TEST(Settings, SmallReadersFollowTheirExactRules) {
  set("MORROWFELL_AGENT", nullptr);
  set("CORVANE_AGENT", "fake");
  EXPECT_TRUE(use_fake_agent());
  set("CORVANE_AGENT", "Fake");
  EXPECT_FALSE(use_fake_agent());

  set("MORROWFELL_SUMMARIES", nullptr);
  // Just the exact text "off" turns summaries off; other case, a leading space, "0" and empty all
  // leave them on. The cast gives the list one element type, since a bare nullptr beside string
  // literals would not compile.
  for (const char* on : {static_cast<const char*>(nullptr), "Off", " off", "0", ""}) {
    set("CORVANE_SUMMARIES", on);
    EXPECT_TRUE(summaries_on()) << (on ? on : "(unset)");
  }
  set("CORVANE_SUMMARIES", "off");
  EXPECT_FALSE(summaries_on());

  set("USER", "");
  // An empty USER counts as set and is returned as it is. USERNAME is asked only when USER is
  // missing, and "me" is the last resort.
  EXPECT_EQ(local_user_name(), "");
  set("USER", nullptr);
  set("USERNAME", "ada");
  EXPECT_EQ(local_user_name(), "ada");
  set("USERNAME", nullptr);
  EXPECT_EQ(local_user_name(), "me");

  set("SNAP", nullptr);
  set("SNAP_NAME", "corvane");
  // A name without SNAP does not count as running in a snap, and neither does an empty name with
  // it.
  EXPECT_EQ(snap_name(), std::nullopt);
  set("SNAP", "/snap/corvane/1");
  EXPECT_EQ(snap_name(), "corvane");
  set("SNAP_NAME", "");
  EXPECT_EQ(snap_name(), std::nullopt);
}

TEST(Settings, UpdateChecksAreOffOnlyForTheListedWords) {
  set("MORROWFELL_UPDATE_CHECK", nullptr);
  // Unlike the summaries setting, this value is trimmed and its case ignored, so " OFF \t" matches
  // "off". A word outside the list, such as "disabled", leaves the checks on.
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{nullptr, true}, {" OFF \t", false}, {"0", false}, {"No", false},
               {"false", false}, {"disabled", true}, {"", true}};
  for (const auto& c : cases) {
    set("CORVANE_UPDATE_CHECK", c.value);
    EXPECT_EQ(checks_enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace cv::desktop
