// Files reached beneath a folder's descriptor: where a way stops (a link, a
// file, a name that is no plain name), and that writes and reads hold while
// a second process keeps swapping a folder of the way for a link that leads
// outside.
#include "cv/platform/confined.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cv/platform/process.h"

namespace cv::platform::confined {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Confined : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cv-confined-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    top = pattern;
    root = top / "root";
    outside = top / "outside";
    fs::create_directories(root / "d");
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret\n";
    std::ofstream(root / "d" / "secret.txt") << "inside\n";
    auto r = open_root(root.string());
    ASSERT_TRUE(r);
    root_fd = std::move(*r);
  }
  void TearDown() override { fs::remove_all(top); }

  fs::path top, root, outside;
  Fd root_fd;
};

TEST_F(Confined, AWayStopsAtALinkAFileOrANameThatIsNotPlain) {
  fs::create_directory_symlink(outside, root / "out");
  fs::create_directory_symlink(root / "d", root / "alias");
  std::ofstream(root / "file") << "x";
  struct Case {
    std::vector<std::string> names;
    int error;  // 0: located
    std::vector<std::string> missing;
  } cases[] = {
      {{"out", "secret.txt"}, ELOOP, {}},
      {{"alias", "secret.txt"}, ELOOP, {}},
      {{"file", "x"}, ENOTDIR, {}},
      {{"d", "..", "x"}, EINVAL, {}},
      {{"d", ".", "x"}, EINVAL, {}},
      {{"", "x"}, EINVAL, {}},
      {{"a/b"}, EINVAL, {}},
      {{}, EINVAL, {}},
      {{"d", "secret.txt"}, 0, {}},
      {{"d", "new", "deeper", "f"}, 0, {"new", "deeper"}},
      {{"top.txt"}, 0, {}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& n : c.names) label += "/" + n;
    auto r = locate(root_fd.get(), c.names);
    if (c.error) {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error(), c.error) << label;
    } else {
      ASSERT_TRUE(r) << label << ": " << r.error();
      EXPECT_EQ(r->missing, c.missing) << label;
      EXPECT_EQ(r->name, c.names.back()) << label;
    }
  }
  // A new file is made with its folders; a name that is taken refuses a
  // write that must not replace, and a file reached by a link is not read.
  auto place = locate(root_fd.get(), {"d", "new", "deeper", "f"});
  ASSERT_TRUE(place && make_folders(*place));
  ASSERT_TRUE(write_file(*place, "made", {".f.tmp", std::nullopt, true}));
  EXPECT_EQ(slurp(root / "d/new/deeper/f"), "made");
  auto taken = write_file(*place, "again", {".f.tmp", std::nullopt, true});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), EEXIST);
  EXPECT_EQ(slurp(root / "d/new/deeper/f"), "made");
  EXPECT_FALSE(fs::exists(root / "d/new/deeper/.f.tmp"));
  fs::create_symlink(outside / "secret.txt", root / "d" / "to-secret");
  auto linked = locate(root_fd.get(), {"d", "to-secret"});
  ASSERT_TRUE(linked);
  EXPECT_EQ(open_file(*linked).error(), ELOOP);
  // Folders this place made go again when the write is given up.
  unmake_folders(*place);
  EXPECT_TRUE(fs::exists(root / "d/new/deeper"));  // not empty
  ASSERT_TRUE(remove_file(*place));
  auto again = locate(root_fd.get(), {"d", "new", "deeper", "f"});
  ASSERT_TRUE(again && make_folders(*again));
  EXPECT_TRUE(again->made.empty());
  place = locate(root_fd.get(), {"d", "fresh", "g"});
  ASSERT_TRUE(place && make_folders(*place));
  unmake_folders(*place);
  EXPECT_FALSE(fs::exists(root / "d/fresh"));
}

// What an agent's shell in the folder can do: swap a folder of the path for
// a link to elsewhere, again and again, from a process of its own.
Child start_swapping(const fs::path& a, const fs::path& b) {
  SpawnOptions o;
  o.argv = {CV_SWAP_LINKS_PROGRAM, a.string(), b.string()};
  auto child = spawn(o);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  return child ? std::move(*child) : Child();
}

TEST_F(Confined, NothingLandsOutsideWhileAnotherProcessSwapsAFolderForALink) {
  fs::create_directory_symlink(outside, root / "d-swap");
  std::ofstream(root / "d" / "keep.txt") << "old\n";
  Child swapper = start_swapping(root / "d", root / "d-swap");
  std::atomic<bool> stop{false};
  std::atomic<int> written{0}, read_inside{0}, read_outside{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([&, i] {
      const std::string sub = "sub" + std::to_string(i);
      while (!stop.load()) {
        if (auto p = locate(root_fd.get(), {"d", sub, "deeper", "w.txt"}); p && make_folders(*p) &&
                                                                            write_file(*p, "w", {".w.tmp", std::nullopt, false}))
          ++written;
        if (auto p = locate(root_fd.get(), {"d", "keep.txt"}))
          (void)write_file(*p, "new\n", {".keep." + sub, 0644, false});
        if (auto p = locate(root_fd.get(), {"d", "secret.txt"})) {
          if (auto f = open_file(*p)) {
            auto text = read_all(f->fd.get(), 1 << 20);
            if (text && *text == "inside\n") ++read_inside;
            if (text && *text == "secret\n") ++read_outside;
          }
        }
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop.store(true);
  for (auto& w : workers) w.join();
  swapper.kill_and_wait();

  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(outside)) found.push_back(e.path().string());
  EXPECT_EQ(found, std::vector<std::string>{(outside / "secret.txt").string()});
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret\n");
  EXPECT_EQ(read_outside.load(), 0);
  // The race was run, not dodged: writes and reads went through meanwhile.
  EXPECT_GT(written.load(), 0);
  EXPECT_GT(read_inside.load(), 0);
}

// A descriptor closed twice closes, the second time, whatever another
// thread opened under the same number meanwhile (a git process's input, the
// store's file). Here another thread keeps opening and using descriptors
// while files are written: none of its own may be closed under it.
TEST_F(Confined, AWriteClosesNoDescriptorButItsOwn) {
  std::atomic<bool> stop{false};
  std::atomic<int> lost{0}, used{0};
  std::thread other([&] {
    while (!stop.load()) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      if (::fstat(fd, &st) != 0 && errno == EBADF) ++lost;
      if (::close(fd) != 0 && errno == EBADF) ++lost;
      ++used;
    }
  });
  for (int i = 0; i < 3000 && lost.load() == 0; ++i) {
    auto p = locate(root_fd.get(), {"d", "often.txt"});
    ASSERT_TRUE(p);
    ASSERT_TRUE(write_file(*p, "text\n", {".often.tmp", std::nullopt, false}));
  }
  stop.store(true);
  other.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_GT(used.load(), 0);
  EXPECT_EQ(slurp(root / "d" / "often.txt"), "text\n");
}

// The editor and the agent open only a regular file; a pipe would hold the
// read, a device would never end.
TEST_F(Confined, OnlyARegularFileIsOpenedAsOne) {
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
  fs::create_symlink(root / "d" / "secret.txt", root / "link");
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"d", "secret.txt"}, 0}, {{"pipe"}, ENODEV}, {{"d"}, EISDIR}, {{"link"}, ELOOP}, {{"none"}, ENOENT},
      {{"no", "where"}, ENOENT},
  };
  for (const auto& [names, error] : cases) {
    auto place = locate(root_fd.get(), names);
    ASSERT_TRUE(place) << names.back();
    auto opened = open_regular(*place);
    EXPECT_EQ(opened ? 0 : opened.error(), error) << names.back();
    if (opened) {
      EXPECT_EQ(read_all(opened->fd.get(), 64).value_or("?"), "inside\n");
    }
  }
}

// A name as long as a name may be still has a temporary file beside it that
// fits, kept apart from that of another long name with the same start.
TEST_F(Confined, TheLongestNamesAreWrittenThroughATemporaryFileThatFits) {
  EXPECT_EQ(temp_name("notes.txt", ".tmp"), ".notes.txt.tmp");
  std::string accented(223, 'e');  // cut after 224 bytes, inside a letter
  while (accented.size() < 250) accented += "\u00e9";
  std::vector<std::string> names = {std::string(242, 'a'), std::string(255, 'a'), std::string(254, 'a') + "b",
                                    accented};
  std::vector<std::string> temps;
  for (const auto& name : names) {
    const std::string temp = temp_name(name, ".corvane-edit");
    EXPECT_LE(temp.size(), 255u) << name.size();
    EXPECT_EQ(temp.substr(0, 201), "." + name.substr(0, 200));
    temps.push_back(temp);
    auto place = locate(root_fd.get(), {"d", name});
    ASSERT_TRUE(place);
    ASSERT_TRUE(write_file(*place, name.substr(0, 3), {temp, std::nullopt, false})) << name.size();
    EXPECT_EQ(slurp(root / "d" / name), name.substr(0, 3));
    EXPECT_FALSE(fs::exists(root / "d" / temp));
  }
  EXPECT_NE(temps[1], temps[2]);
  EXPECT_EQ(temps[3].find("\xc3~"), std::string::npos) << temps[3];
}

}  // namespace
}  // namespace cv::platform::confined
