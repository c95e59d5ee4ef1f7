// The checked install of one offered pack.
#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <memory>
#include <mutex>

#include "cv/core/packs/packs.h"
#include "cv/model/cbor.h"
#include "cv/platform/unpack.h"
#include "cv/sync/signature.h"

namespace cv::core::packs {

namespace fs = std::filesystem;
using sync::SyncError;

namespace {

// A name under the base address: no folder, no query, nothing hidden.
bool plain_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}


void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A relative path that stays below its folder when joined to it.
bool stays_inside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
    return false;
  for (const auto& part : relative)
    if (part == "..") return false;
  return true;
}

// Whether `inner` lies in `outer`, compared component by component.
bool starts_with(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// A pack is a description and a grammar: far below these. A signed archive
// of a few megabytes can unpack to gigabytes; past them it is refused.
constexpr std::uint64_t kMaxUnpackedBytes = 256ull << 20;
constexpr std::uint64_t kMaxEntries = 10000;

}  // namespace

// Unpacks the gzip-compressed tar archive from memory into `folder`. File
// times are kept; permissions, owners and extended attributes are not.
// Entries that would lead outside the folder are not written; links and
// special files refuse the whole archive, and so does one past the limits.
Result<void, std::string> unpack(const std::string& bytes, const fs::path& folder_path) {
  // Links on the way to the data folder are the user's own.
  std::error_code ec;
  const fs::path folder = fs::canonical(folder_path, ec);
  if (ec) return cv::err(ec.message());
  std::unique_ptr<archive, ReadCloser> reader(archive_read_new());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return cv::err(platform::archive_error(reader.get(), "the archive does not open"));
  // Entries get full paths below the folder: absolute by design, so only
  // links and ".." on the way are refused by the writer.
  return platform::unpack_entries(
      reader.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT,
      [&](archive_entry* entry) -> platform::EntryChoice {
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || type == AE_IFLNK)
          return platform::RefuseArchive{"the entry " + name + " is a link; a pack holds only files and folders"};
        if (type != AE_IFREG && type != AE_IFDIR)
          return platform::RefuseArchive{"the entry " + name + " is not a file or a folder"};
        const fs::path relative = fs::path(name).lexically_normal();
        if (!stays_inside(relative) || relative == ".") return platform::SkipEntry{};
        return folder / relative;
      },
      platform::UnpackLimits{kMaxEntries, kMaxUnpackedBytes,
                             "it holds more than " + std::to_string(kMaxEntries) +
                                 " files and folders, far more than a language pack",
                             "it unpacks to more than " + std::to_string(kMaxUnpackedBytes >> 20) +
                                 " MiB, far more than a language pack"});
}

namespace {

// Installs of one language share its part and pack folders: they take
// turns. One lock per folder name, for the life of the process.
std::mutex& language_lock(const fs::path& pack) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> held(guard);
  auto& slot = locks[pack.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

Result<PackView, SyncError> install(const std::string& base, const PackOffer& offer, const fs::path& packs_folder,
                                    const std::optional<std::string>& key) {
  return install(*sync::http_agent(), base, offer, packs_folder, key);
}

Result<PackView, SyncError> install(sync::HttpTransport& transport, const std::string& base, const PackOffer& offer,
                                    const fs::path& packs_folder, const std::optional<std::string>& key) {
  if (!key) return cv::err(SyncError::refused("this build of the app has no publisher's key to check a language pack with"));
  auto refusal = [&](const std::string& reason) { return cv::err(SyncError::refused(offer.file + ": " + reason)); };
  // The name goes into an address and the language into a folder name:
  // neither may reach anywhere else.
  if (!plain_file_name(offer.file)) return refusal("it is not a plain file name");
  const std::string name = folder_name(offer.language);
  if (name.empty()) return refusal("its language has no letter or digit to name its folder by");

  const std::string root = trim_base(base);
  CV_TRY_ASSIGN(std::string signature, download(transport, root + "/" + offer.file + ".sig", "its signature"));
  if (!utf8(signature)) return cv::err(SyncError::refused(offer.file + ".sig is not a signature"));
  CV_TRY_ASSIGN(std::string archive, download(transport, root + "/" + offer.file, offer.file));
  auto checked = sync::verify_signature(*key, signature, offer.file, offer.version);
  if (!checked) {
    SyncError e = std::move(checked).error();
    if (e.kind == SyncError::Kind::Refused) replace_all(e.text, "the team server offers", "the index offers");
    return cv::err(std::move(e));
  }
  sync::StreamCheck check(*checked);
  check.update(archive);
  if (!check.finish()) return refusal("its contents are not what the publisher signed");

  const fs::path part = packs_folder / ("." + name + ".part");
  const fs::path pack = packs_folder / name;
  std::lock_guard<std::mutex> turn(language_lock(pack));
  std::error_code ec;
  fs::remove_all(part, ec);
  if (fs::create_directories(part, ec); ec) return refusal(ec.message());
  if (auto unpacked = unpack(archive, part); !unpacked) return refusal(unpacked.error());
  archive.clear();
  archive.shrink_to_fit();

  auto read = read_pack(part);
  if (!read) return refusal(read.error());
  const PackView view = std::move(*read);
  auto drop_part = [&] {
    std::error_code ignored;
    fs::remove_all(part, ignored);
  };
  const fs::path grammar(view.grammar);
  bool inside = view.language == offer.language && view.version == offer.version && stays_inside(grammar);
  if (inside) {
    const fs::path real_part = fs::canonical(part, ec);
    const fs::path real_grammar = fs::weakly_canonical(part / grammar, ec);
    inside = !ec && starts_with(real_grammar, real_part);
  }
  if (!inside) {
    drop_part();
    return refusal("it says it is " + view.language + " " + view.version);
  }
  if (!fs::is_regular_file(fs::symlink_status(part / grammar, ec))) {
    drop_part();
    return refusal("it has no " + view.grammar);
  }

  // The installed version steps aside until the new one is in its place,
  // and comes back when that fails.
  const fs::path aside = packs_folder / ("." + name + ".old");
  fs::remove_all(aside, ec);
  const bool had_pack = fs::exists(fs::symlink_status(pack, ec));
  if (had_pack) {
    fs::rename(pack, aside, ec);
    if (ec) return refusal(ec.message());
  }
  fs::rename(part, pack, ec);
  if (ec) {
    const std::string why = ec.message();
    if (had_pack) fs::rename(aside, pack, ec);
    return refusal(why);
  }
  fs::remove_all(aside, ec);
  return view;
}

}  // namespace cv::core::packs
