// The embedded page: lookup and fallbacks, byte-exact files and script hashes
// of the build's own table, and the page's content security policy.
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "frame/app_context.h"
#include "frame/assets.h"

namespace fs = std::filesystem;

namespace cv::desktop {
namespace {

// Tests AssetTable from two sides. SmallTable compresses a few strings in memory into the entries
// and blob a table reads, with paths picked so that each fallback has a target. The embedded table
// is instead compared with the files under CV_ASSETS_DIR, read back here as raw bytes, first file
// by file and then by count. The last test builds the application context with one made-up script
// hash and checks the policy text and window values that come out.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A table of the test's own, with the shapes the fallbacks need.
struct SmallTable {
  // A vector would move its strings as it grows, and short strings keep their characters inside
  // the object, so the views in earlier entries would dangle. Adding to the end of a deque leaves
  // the existing elements in place.
  std::deque<std::string> paths;  // stable: the entries view them
  std::vector<AssetEntry> entries;
  std::string blob;
  explicit SmallTable(std::vector<std::pair<std::string, std::string>> files) {
    // Puts the entries in path order whatever order a test lists its files in: /index.html, given
    // first below, ends up last, after /about.html, /assets/app-AbCd1234.js and /guide/index.html.
    std::sort(files.begin(), files.end());
    for (auto& [path, data] : files) {
      std::string packed(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
      // Goes in as the room available in packed and comes back as the number of bytes written;
      // only that many are appended to the blob.
      size_t size = packed.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                            reinterpret_cast<const uint8_t*>(data.data()), &size,
                            reinterpret_cast<uint8_t*>(packed.data()));
      paths.push_back(path);
      // The offset is the blob's length before this file is appended, so the entry has to be made
      // first: the first file starts at 0, the second at the first one's packed size.
      entries.push_back({paths.back(), static_cast<std::uint32_t>(blob.size()),
                         static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(data.size())});
      blob.append(packed.data(), size);
    }
  }
  // The table gets a raw pointer into blob, so this object has to stay alive and unchanged while
  // the table is in use.
  AssetTable table() const {
    return AssetTable(entries, reinterpret_cast<const unsigned char*>(blob.data()), {});
  }
};

TEST(AssetTable, RequestsFindTheirFileOrFallBackToThePage) {
  SmallTable t({{"/index.html", "page"},
                {"/about.html", "about"},
                {"/guide/index.html", "guide"},
                {"/assets/app-AbCd1234.js", "js"}});
  AssetTable table = t.table();
  // Between them the cases cover an exact match, a missing leading slash, an added .html, a
  // folder's index.html with and without the closing slash, and the page itself for whatever
  // matches nothing. The upper-case path gets the page, so matching respects case.
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/assets/app-AbCd1234.js", "/assets/app-AbCd1234.js"},
      {"/about", "/about.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/assets/missing-AbCd1234.js", "/index.html"},
      {"/ASSETS/app-AbCd1234.js", "/index.html"},
  };
  for (const auto& c : cases) {
    auto a = table.load(c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->path, c.served) << c.request;
  }
  // The body comes back unpacked, not as the Brotli bytes held in the blob.
  EXPECT_EQ(table.load("/about")->body, "about");
  EXPECT_EQ(table.load("/assets/app-AbCd1234.js")->content_type, "text/javascript; charset=utf-8");
}

TEST(AssetTable, TheBuildsTableHoldsTheFrontEndByteForByteWithScriptHashes) {
  const AssetTable& table = AssetTable::embedded();
  fs::path dir = CV_ASSETS_DIR;
  std::size_t files = 0, scripts = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::string path = "/" + fs::relative(e.path(), dir).generic_string();
    const AssetEntry* entry = table.find(path);
    ASSERT_TRUE(entry) << path;
    std::string bytes = read_file(e.path());
    EXPECT_EQ(table.load(path)->body, bytes) << path;
    if (path.ends_with(".js")) {
      ++scripts;
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
      unsigned char b64[64] = {};
      // The 32 digest bytes become 44 base64 characters and a closing zero, which fit in the 64
      // bytes.
      EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
      std::string hash = "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
      // 8 characters for the opening quote and sha256-, 44 of base64 and 1 closing quote make 53.
      EXPECT_EQ(hash.size(), 53u);
      auto hashes = table.script_hashes();
      EXPECT_NE(std::find(hashes.begin(), hashes.end(), hash), hashes.end()) << path;
    }
  }
  // The loop proved that each file on disk has an entry; equal counts then rule out entries with
  // no file behind them.
  EXPECT_EQ(table.entries().size(), files);
  EXPECT_EQ(table.script_hashes().size(), scripts);
  EXPECT_EQ(table.load("/")->body, table.load("/index.html")->body);
}

TEST(ContentSecurityPolicy, AllowsOnlyThePagesOwnOriginAndTransport) {
  std::string_view hashes[] = {"'sha256-abc='"};
  AppContext c = build_app_context(hashes);
  // The port ends up in both WebSocket sources, and the hashes follow 'self' in script-src.
  std::string csp = content_security_policy(c, 47120);
  EXPECT_EQ(csp,
            "default-src 'self'; connect-src 'self' ws://127.0.0.1:47120 ws://localhost:47120; "
            "font-src 'self'; img-src 'self' data: blob:; media-src 'self'; "
            "script-src 'self' 'sha256-abc='; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(c.window.title, "Corvane");
  EXPECT_EQ(c.window.label, "main");
  // Folds two numbers into one comparison: 1280 by 820 gives 1280820. The sum stays unambiguous
  // while the height is below 1000.
  EXPECT_EQ(c.window.width * 1000 + c.window.height, 1280 * 1000 + 820);
  EXPECT_EQ(c.window.min_width * 1000 + c.window.min_height, 960 * 1000 + 600);
  EXPECT_EQ(c.version, "1.1.0");
  EXPECT_EQ(c.identifier, "io.corvane.Corvane");
}

}  // namespace
}  // namespace cv::desktop
