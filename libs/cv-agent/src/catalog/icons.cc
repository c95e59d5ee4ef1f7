#include "cv/agent/catalog/icons.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <list>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "cv/platform/thread.h"
#include "http.h"

namespace cv::agent::catalog {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSvg = "image/svg+xml";
constexpr std::string_view kPng = "image/png";

// The name an icon address is kept under, without its extension: the first
// 32 hex digits of the address's SHA-256.
std::string base_name(std::string_view url) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(url.data(), url.size(), digest, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < 16 && i < n; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// SVG or PNG by what the bytes are, not by what the server says.
std::optional<std::string_view> image_type(std::string_view body) {
  if (body.starts_with("\x89PNG\r\n\x1a\n")) return kPng;
  std::string_view head = body.substr(0, 1024);
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && (head.front() == ' ' || head.front() == '\n' || head.front() == '\r' || head.front() == '\t'))
    head.remove_prefix(1);
  if ((head.starts_with("<svg") || head.starts_with("<?xml")) &&
      body.find("<svg") != std::string_view::npos)
    return kSvg;
  return std::nullopt;
}

std::string_view extension(std::string_view type) { return type == kPng ? ".png" : ".svg"; }

std::optional<fs::path> kept_file(const fs::path& data_folder, std::string_view url) {
  const fs::path folder = data_folder / kIconsFolder;
  const std::string base = base_name(url);
  for (std::string_view type : {kSvg, kPng}) {
    fs::path file = folder / (base + std::string(extension(type)));
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

void keep(const fs::path& data_folder, std::string_view url, std::string_view body, std::string_view type) {
  const fs::path folder = data_folder / kIconsFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path file = folder / (base_name(url) + std::string(extension(type)));
  // Written beside and renamed over, so that a page never reads half an icon.
  const fs::path part = fs::path(file).concat(".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out) {
      fs::remove(part, ec);
      return;
    }
  }
  fs::rename(part, file, ec);
  if (ec) fs::remove(part, ec);
}

}  // namespace

void fetch_icons(const fs::path& data_folder, const Registry& registry) {
  // The icons this list names, each address once, the first kMaxIcons of
  // them in the list's order: only these are fetched and kept.
  std::vector<std::string> named;
  for (const RegistryEntry& entry : registry.agents) {
    if (named.size() == kMaxIcons) break;
    if (!entry.icon || !http::allowed(*entry.icon)) continue;
    if (std::find(named.begin(), named.end(), *entry.icon) == named.end()) named.push_back(*entry.icon);
  }

  std::mutex lock;  // "icons lock": the kept bytes and the running fetches
  std::uint64_t kept_bytes = 0;
  std::vector<std::string> wanted;
  for (const std::string& url : named) {
    std::error_code ec;
    if (auto file = kept_file(data_folder, url)) {
      const auto size = fs::file_size(*file, ec);
      if (!ec && kept_bytes + size <= kMaxIconsBytes) {
        kept_bytes += size;
        continue;
      }
      fs::remove(*file, ec);  // past the budget: fetched again like a new one
    }
    wanted.push_back(url);
  }

  // One deadline for them all, and a shorter limit for each icon. A fetch
  // that has not ended after kIconSlow gives its place to the next, so that
  // icons that never answer wait out their own limit beside the others, not
  // in front of them: at most kIconFetchers fetches run that are not slow
  // yet, and kMaxIconFetches in all.
  const auto deadline = std::chrono::steady_clock::now() + kIconsDeadline;
  auto fetch_one = [&](const std::string& url) {
    std::string body;
    http::Options options;
    options.limit = kIconLimit;
    options.deadline = deadline;
    auto status = http::get(url, options, [&](std::string_view chunk) -> std::optional<std::string> {
      if (body.size() + chunk.size() > kMaxIconBytes) return std::string("too large");
      body.append(chunk);
      return std::nullopt;
    });
    if (!status || *status < 200 || *status > 299) return;
    auto type = image_type(body);
    if (!type) return;
    {
      std::lock_guard g(lock);
      if (kept_bytes + body.size() > kMaxIconsBytes) return;
      kept_bytes += body.size();
    }
    keep(data_folder, url, body, *type);
  };
  struct Fetch {
    std::thread thread;
    std::chrono::steady_clock::time_point started;
    bool done = false;  // under the icons lock
  };
  std::list<Fetch> running;
  std::condition_variable ended;
  {
    std::unique_lock g(lock);
    std::size_t next = 0;
    while (next < wanted.size()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      for (auto it = running.begin(); it != running.end();) {
        if (!it->done) {
          ++it;
          continue;
        }
        it->thread.join();  // it has set `done`, its last step
        it = running.erase(it);
      }
      std::size_t fresh = 0;
      auto wake = deadline;
      for (const Fetch& f : running)
        if (now < f.started + kIconSlow) {
          ++fresh;
          wake = std::min(wake, f.started + kIconSlow);
        }
      if (fresh < kIconFetchers && running.size() < kMaxIconFetches) {
        Fetch& f = running.emplace_back();
        f.started = now;
        f.thread = platform::start_thread("agent-icons", [&, fetch = &f, url = wanted[next++]] {
          fetch_one(url);
          std::lock_guard done(lock);
          fetch->done = true;
          ended.notify_all();
        });
        continue;
      }
      ended.wait_until(g, wake);
    }
  }
  for (Fetch& f : running) f.thread.join();

  // Nothing else stays: icons of agents the list no longer names, and what
  // a fetch broken off left.
  std::set<std::string> keep_names;
  for (const std::string& url : named)
    if (auto file = kept_file(data_folder, url)) keep_names.insert(file->filename().string());
  std::error_code ec;
  for (fs::directory_iterator it(data_folder / kIconsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rm;
    if (!keep_names.count(it->path().filename().string())) fs::remove_all(it->path(), rm);
  }
}

std::optional<std::string> kept_icon_route(const fs::path& data_folder, const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  auto file = kept_file(data_folder, *url);
  if (!file) return std::nullopt;
  return std::string(kIconsRoute) + file->filename().string();
}

std::optional<KeptIcon> read_kept_icon(const fs::path& data_folder, std::string_view request_path) {
  if (!request_path.starts_with(kIconsRoute)) return std::nullopt;
  std::string_view name = request_path.substr(kIconsRoute.size());
  // Exactly a kept name: 32 hex digits and the extension; nothing else is
  // read from the folder.
  std::string_view type;
  if (name.size() == 36 && name.ends_with(".svg")) type = kSvg;
  else if (name.size() == 36 && name.ends_with(".png")) type = kPng;
  else return std::nullopt;
  for (char c : name.substr(0, 32))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  std::ifstream in(data_folder / kIconsFolder / std::string(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream body;
  body << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return KeptIcon{body.str(), type};
}

}  // namespace cv::agent::catalog
