/*
 * Writes and reads the relay's disk files in a fresh temporary folder: one file that holds the
 * bridge's address and token, and a spool of observations that is appended to and later taken
 * whole. The fixture makes the folder before a test and removes it afterwards, so no test sees
 * another's files. Spool results are compared as relay ids joined into one string, which shows at
 * once which lines were returned and in what order.
 */
#include "cv/core/relay/files.h"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace cv::core::relay {
namespace {

namespace fs = std::filesystem;

class RelayFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cv-relay-files-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  // The output stream is a temporary that closes at the end of its statement, so the text is on
  // disk before the mode is set. chmod ignores the umask, so the 0644 and 0666 cases get exactly
  // those bits.
  void put(const std::string& name, const std::string& text, mode_t mode = 0600) {
    std::ofstream(dir / name, std::ios::binary) << text;
    ::chmod((dir / name).c_str(), mode);
  }
  std::string relays(const std::vector<Observation>& os) {
    std::string out;
    for (const auto& o : os) out += relay_of(o);
    return out;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir;
};

const std::string a = "{\"kind\":\"hello\",\"relay\":\"a\"}\n";
const std::string b = "{\"kind\":\"hello\",\"relay\":\"b\"}\n";
const std::string c = "{\"kind\":\"hello\",\"relay\":\"c\"}\n";

TEST_F(RelayFiles, RelayJsonIsPrivateExactAndReplacedWhole) {
  Bridge first{"http://127.0.0.1:4711/relay", "00000000-0000-4000-8000-000000000000"};
  // The old file is longer than the new text and has a wider mode, so leftover bytes or a kept
  // 0644 would show in the checks below.
  put(kRelayFile, std::string(500, 'x'), 0644);
  ASSERT_TRUE(write_relay_config(first, dir));
  std::ifstream in(dir / kRelayFile, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"({"url":"http://127.0.0.1:4711/relay","token":"00000000-0000-4000-8000-000000000000"})");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / kRelayFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_bridge(dir), first);
  EXPECT_EQ(names(), std::vector<std::string>{"relay.json"});  // no temporary file left

  // A clean exit removes only its own file.
  Bridge second{"http://127.0.0.1:4712/relay", "t2"};
  ASSERT_TRUE(write_relay_config(second, dir));
  remove_relay_config(first, dir);
  EXPECT_EQ(load_bridge(dir), second);
  remove_relay_config(second, dir);
  EXPECT_FALSE(fs::exists(dir / kRelayFile));
  // This write does not make its folder, unlike append_spool, so a missing one is a failure the
  // caller sees.
  EXPECT_FALSE(write_relay_config(second, dir / "missing"));
}

TEST_F(RelayFiles, SpoolIntake) {
  EXPECT_TRUE(take_spool(dir).empty());  // no spool: nothing, nothing made
  EXPECT_TRUE(names().empty());

  // A line that does not parse costs only itself: the records before and after it are still
  // returned, and the file is used up.
  put(kSpoolFile, a + "{broken\n" + c);
  EXPECT_EQ(relays(take_spool(dir)), "ac");
  EXPECT_TRUE(names().empty());

  // A left-over ".reading" is taken first and never renamed over.
  put(kReadingFile, a);
  put(kSpoolFile, b + c);
  EXPECT_EQ(relays(take_spool(dir)), "abc");
  EXPECT_TRUE(names().empty());

  // Not UTF-8: set aside under a new name, never removed unread.
  put(kSpoolFile, a + "{\"kind\":\"hello\",\"relay\":\"\xff\"}\n");
  // The byte 0xff cannot occur in UTF-8. It rules out the whole file, so the valid first line is
  // not returned either.
  EXPECT_EQ(relays(take_spool(dir)), "");
  auto left = names();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("relay-spool.unreadable-")) << left[0];
  fs::remove(dir / left[0]);

  // A symbolic link, a file others may write, and an oversized one stay.
  put("elsewhere", a);
  fs::create_symlink(dir / "elsewhere", dir / kSpoolFile);
  EXPECT_TRUE(take_spool(dir).empty());
  EXPECT_TRUE(fs::is_symlink(dir / kSpoolFile));
  // The link goes first, because the next put would otherwise write through it into "elsewhere".
  fs::remove(dir / kSpoolFile);
  put(kSpoolFile, a, 0666);
  EXPECT_TRUE(take_spool(dir).empty());
  EXPECT_TRUE(fs::exists(dir / kSpoolFile));
  // One byte over the limit. put also sets the mode back to 0600, so size is the only reason left
  // to refuse the file.
  put(kSpoolFile, std::string(kMaxSpoolBytes + 1, '\n'), 0600);
  EXPECT_TRUE(take_spool(dir).empty());
  EXPECT_TRUE(fs::exists(dir / kSpoolFile));
}

TEST_F(RelayFiles, AppendedLinesComeBackInOrder) {
  // Neither folder exists yet; the first append makes both, and the second adds to the same file.
  fs::path data = dir / "made" / "here";
  ASSERT_TRUE(append_spool(data, Hello{"a", std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(append_spool(data, Session{"b", "s", "/w"}));
  struct stat st {};
  ASSERT_EQ(::lstat((data / kSpoolFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(relays(take_spool(data)), "ab");
}

TEST_F(RelayFiles, DataFolderRule) {
  ::setenv("CORVANE_DATA_DIR", (dir / "not-yet").c_str(), 1);
  // The variable's folder is taken as it stands, without being made and without kAppId under it.
  // Below, the XDG folder does get kAppId added.
  EXPECT_EQ(data_dir(), dir / "not-yet");
  ::unsetenv("CORVANE_DATA_DIR");
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  EXPECT_EQ(data_dir(), dir / kAppId);
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace cv::core::relay
