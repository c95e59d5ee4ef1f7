/*
 * Supplies the list of registry agents from the best source at hand and says which one it was. The
 * ACP_REGISTRY setting picks between the built-in list, a local file and a web address. For an
 * address, a fresh saved copy is used first, then the network, then a saved copy of whatever age,
 * and last the list packed into the program. Failures on the way do not stop the caller: they
 * travel in the result's problem text beside a usable list. Only damaged built-in data ends the
 * process, since nothing is left to fall back on.
 */
#include "cv/agent/catalog/fetch.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "cv/agent/text.h"
#include "cv/agent/byte_stream.h"
#include "cv/agent/catalog/registry_doc.h"
#include "cv/sync/http.h"
#include "http.h"
#include "records.h"

namespace cv::agent::catalog {

namespace builtin_data {
extern const unsigned char kPacked[];
extern const std::size_t kPackedSize;
}  // namespace builtin_data

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fault(const char* message) {
  std::fprintf(stderr, "internal fault: %s\n", message);
  std::abort();
}

// Sets `error` only when it returns nothing. An empty file is no failure: the insertion then marks
// `buf` as failed, not `in`, and the result is empty text.
std::optional<std::string> read_whole(const fs::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    error = "it cannot be read";
    return std::nullopt;
  }
  return buf.str();
}

FetchedRegistry builtin_with(std::optional<std::string> problem) {
  return {builtin_registry(), "built-in", std::nullopt, std::move(problem)};
}

// The cache for `url`, when there is one that reads.
std::optional<SavedRegistry> cached(const fs::path& data_folder, const std::string& url) {
  std::string error;
  auto text = read_whole(data_folder / kRegistryCacheFile, error);
  if (!text || !is_utf8(*text)) return std::nullopt;
  auto saved = read_saved(*text);
  // A copy saved from another address is passed over, so changing the setting never shows the
  // previous registry's agents.
  if (!saved || saved->url != url) return std::nullopt;
  return std::move(*saved);
}

// Reports nothing back: the caller already holds the fetched list and returns it whether or not it
// could be saved.
void write_cache(const fs::path& data_folder, const SavedRegistry& saved) {
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  std::ofstream out(data_folder / kRegistryCacheFile, std::ios::binary | std::ios::trunc);
  std::string text = write_saved(saved);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

// The current prefix wins, even with an empty value. The old prefix is tried when the current one
// is unset or not UTF-8, and using it prints a notice.
std::optional<std::string> env_var(std::string_view name) {
  std::string now = fmt::format("CORVANE_{}", name);
  if (const char* v = std::getenv(now.c_str()); v && is_utf8(v)) return std::string(v);
  std::string old = fmt::format("MORROWFELL_{}", name);
  const char* v = std::getenv(old.c_str());
  if (!v) return std::nullopt;
  std::fprintf(stderr, "%s is the old name of %s; it still works for now\n", old.c_str(), now.c_str());
  if (!is_utf8(v)) return std::nullopt;
  return std::string(v);
}

Registry builtin_registry() {
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  // The packed data is one gzip stream with no archive inside; the raw format presents it as a
  // single entry.
  archive_read_support_format_raw(a);
  std::string text;
  archive_entry* entry = nullptr;
  bool ok = archive_read_open_memory(a, builtin_data::kPacked, builtin_data::kPackedSize) == ARCHIVE_OK &&
            archive_read_next_header(a, &entry) == ARCHIVE_OK;
  char buf[8192];
  // Zero marks the end of the data and a negative count an error, which clears `ok` and ends the
  // loop.
  for (la_ssize_t n = 0; ok && (n = archive_read_data(a, buf, sizeof buf)) != 0;) {
    if (n < 0) ok = false;
    else text.append(buf, static_cast<std::size_t>(n));
  }
  archive_read_free(a);
  if (!ok || !is_utf8(text)) fault("the built-in registry unpacks");
  auto r = registry::parse(text);
  if (!r) fault("the built-in registry reads");
  return std::move(*r);
}

// The keys written here must stay those that read_saved lists, or saved copies stop being read.
std::string write_saved(const SavedRegistry& saved) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["url"] = saved.url;
  o["fetchedMs"] = saved.fetched_ms;
  o["registry"] = records::registry_json(saved.registry);
  return records::dump(o);
}

Result<SavedRegistry, std::string> read_saved(std::string_view text) {
  static constexpr cv::strict::FieldSpec kFields[] = {{"url"}, {"fetchedMs"}, {"registry"}};
  static constexpr cv::strict::RecordSpec kSaved{"a map", kFields, false};
  return records::read_text<SavedRegistry>(text, [](cv::strict::Reader& r, SavedRegistry& s) {
    // `i` is the field's position in kFields, so reordering that table means changing these
    // branches too.
    return r.record(kSaved, [&](cv::strict::Reader& rr, std::size_t i) {
      if (i == 0) return rr.text(s.url);
      if (i == 1) return rr.u64(s.fetched_ms);
      return records::read_registry(rr, s.registry);
    });
  });
}

namespace {

// Tells apart a request that failed from a list that broke off on its way. The "no network?" hint
// appears only for the default address, because a host the user typed may simply be misspelt.
std::string out_of_reach_words(const http::Failure& failure, const std::string& url, bool default_address) {
  if (failure.stage != http::Failure::Stage::Request) return "the ACP registry's list did not arrive: " + failure.text;
  // The user never typed the registry's own address: a name that cannot be
  // looked up there most likely means no network, and only then the host.
  if (failure.unknown_host && default_address) {
    auto parts = sync::split_url(url);
    return fmt::format("the ACP registry could not be reached (no network?): its host {} could not be found",
                       parts ? parts->host : url);
  }
  return "the ACP registry is out of reach: " + failure.text;
}

}  // namespace

FetchedRegistry fetch_registry(const fs::path& data_folder, bool refresh, std::uint64_t now_ms) {
  std::string setting(text::trim_unicode(env_var("ACP_REGISTRY").value_or("")));
  if (setting == "off") return builtin_with(std::nullopt);
  // Anything without one of these lower-case prefixes is taken as a file path. Such a file is read
  // anew on each call and never cached.
  bool address = setting.empty() || setting.rfind("https://", 0) == 0 || setting.rfind("http://", 0) == 0;
  if (!address) {
    std::string error;
    auto text = read_whole(setting, error);
    if (text && !is_utf8(*text)) {
      text.reset();
      error = "stream did not contain valid UTF-8";
    }
    if (!text) return builtin_with(fmt::format("{}: {}", setting, error));
    auto r = registry::parse(*text);
    if (!r) return builtin_with(fmt::format("{}: {}", setting, r.error()));
    return {std::move(*r), "file", std::nullopt, std::nullopt};
  }
  const std::string url = setting.empty() ? std::string(kDefaultRegistryUrl) : setting;
  // Loaded even when a refresh is asked for, because it is also the fallback if the request fails.
  std::optional<SavedRegistry> saved = cached(data_folder, url);
  if (!refresh && saved) {
    // A saved time later than now, as after the clock was set back, counts as age 0. Plain
    // subtraction would wrap: 4000 - 5000 becomes a huge unsigned number and the copy would look
    // stale.
    std::uint64_t age = saved->fetched_ms > now_ms ? 0 : now_ms - saved->fetched_ms;
    if (age < kRegistryFreshMs) return {saved->registry, "saved", saved->fetched_ms, std::nullopt};
  }

  std::string problem;
  std::string body;
  http::Options options;  // 20 s an attempt
  auto status = http::get(url, options, [&](std::string_view chunk) -> std::optional<std::string> {
    // Checked before appending, so the body never grows past the limit.
    if (body.size() + chunk.size() > kMaxRegistryBytes)
      return fmt::format("the list is longer than {} bytes", kMaxRegistryBytes);
    body.append(chunk);
    return std::nullopt;
  });
  if (!status) {
    problem = out_of_reach_words(status.error(), url, setting.empty());
  } else if (*status < 200 || *status > 299) {
    problem = "the ACP registry answered " + http::status_text(*status);
  } else if (!is_utf8(body)) {
    problem = "the ACP registry's list did not arrive: stream did not contain valid UTF-8";
  } else {
    auto r = registry::parse(body);
    if (r) {
      // Only a list that parsed is saved, so a broken answer cannot replace a good copy. The save
      // takes a copy of the list before the next line moves it out.
      write_cache(data_folder, {url, now_ms, *r});
      return {std::move(*r), "live", now_ms, std::nullopt};
    }
    problem = r.error();
  }
  // An outdated saved list is preferred to the built-in one, and its own fetch time goes along so
  // its age can be seen.
  if (saved) return {std::move(saved->registry), "saved", saved->fetched_ms, std::move(problem)};
  return builtin_with(std::move(problem));
}

}  // namespace cv::agent::catalog
