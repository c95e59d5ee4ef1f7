#include "cv/core/features/edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "cv/platform/confined.h"

namespace cv::core::edit {

namespace fs = std::filesystem;
namespace cf = cv::platform::confined;

namespace {

constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};

// Only plain names: no root, no "..", no "." in front; "." inside and
// repeated separators are skipped.
std::optional<fs::path> plain_relative(const std::string& path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  fs::path out;
  bool first = true;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string_view part(path.data() + at, slash - at);
    at = slash + 1;
    if (part.empty()) continue;
    if (part == "..") return std::nullopt;
    if (part == ".") {
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    out /= std::string(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), e = root.end();
  auto q = p.begin();
  for (; r != e; ++r, ++q)
    if (q == p.end() || *q != *r) return false;
  return true;
}

bool starts_with_bom(const model::Bytes& b) {
  return b.size() > 2 && b[0] == kBom[0] && b[1] == kBom[1] && b[2] == kBom[2];
}

bool valid_utf8(const model::Bytes& b) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(b.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(b.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size())
    out.append(text, at, hit - at).append(to);
  out.append(text, at);
  return out;
}

std::string os_text(int e) { return std::error_code(e, std::generic_category()).message(); }

std::string too_large(const std::string& path, std::uintmax_t bytes) {
  return fmt::format("{} is too large to edit here ({} KB)", path, bytes / 1024);
}

// A file of the checkout, found from the checkout's opened folder name by
// name without following a link: the way to it is first resolved as it is
// now (a folder link that stays inside leads to its target, one that leads
// out is refused), and whatever is swapped on the way afterwards stops the
// open instead of leading it elsewhere.
struct Located {
  cf::Place place;
  fs::path target;  // the resolved absolute path
};

// `existing`: the file's folder must be there (a read); otherwise missing
// folders are allowed and left in `place.missing` (a new file).
Result<Located, EditError> locate(const fs::path& checkout, const std::string& path, bool existing) {
  auto rel = plain_relative(path);
  if (!rel) return err(EditError::message(path + " is not a path in the checkout"));
  std::error_code ec;
  fs::path root = fs::canonical(checkout, ec);
  if (ec) return err(EditError::io(path, ec.message()));
  fs::path way = (root / *rel).parent_path();
  std::vector<std::string> missing;
  while (way != root && !fs::exists(way, ec)) {
    if (existing) return err(EditError::io(path, os_text(ENOENT)));
    missing.insert(missing.begin(), way.filename().string());
    way = way.parent_path();
  }
  fs::path real = fs::canonical(way, ec);
  if (ec) return err(EditError::io(path, ec.message()));
  if (!inside(root, real)) return err(EditError::message(path + " is outside the checkout"));
  std::vector<std::string> names;
  for (const auto& part : real.lexically_relative(root))
    if (part != ".") names.push_back(part.string());
  names.insert(names.end(), missing.begin(), missing.end());
  names.push_back(rel->filename().string());
  auto root_fd = cf::open_root(root.string());
  if (!root_fd) return err(EditError::io(path, os_text(root_fd.error())));
  auto place = cf::locate(root_fd->get(), names);
  if (!place && (place.error() == ELOOP || place.error() == EXDEV))
    return err(EditError::message(path + " is outside the checkout"));
  if (!place && place.error() == ENOTDIR && !existing)
    return err(EditError::message(path + " is not a path in the checkout"));
  if (!place) return err(EditError::io(path, os_text(place.error())));
  if (existing && !place->missing.empty()) return err(EditError::io(path, os_text(ENOENT)));
  fs::path target = root;
  for (const auto& n : names) target /= n;
  return Located{std::move(*place), std::move(target)};
}

// The file at a located place, checked on the open descriptor so that the
// checks and the read see one inode; a pipe or a device is never opened.
struct Read {
  model::Bytes bytes;
  mode_t mode = 0;
};

Result<Read, EditError> read_checked(const cf::Place& place, const std::string& path) {
  auto opened = cf::open_regular(place);
  if (!opened && opened.error() == ELOOP)
    return err(EditError::message(path + " is a link; edit the file it points to"));
  if (!opened && (opened.error() == EISDIR || opened.error() == ENODEV))
    return err(EditError::message(path + " is not a file"));
  if (!opened) return err(EditError::io(path, os_text(opened.error())));
  if (static_cast<std::uintmax_t>(opened->st.st_size) > cf::kMaxTextBytes)
    return err(EditError::message(too_large(path, static_cast<std::uintmax_t>(opened->st.st_size))));
  auto bytes = cf::read_all(opened->fd.get(), cf::kMaxTextBytes);
  if (!bytes && bytes.error() == EFBIG)
    return err(EditError::message(
        too_large(path, std::max<std::uintmax_t>(opened->st.st_size, cf::kMaxTextBytes + 1))));
  if (!bytes) return err(EditError::io(path, os_text(bytes.error())));
  if (bytes->find('\0') != std::string::npos) return err(EditError::message(path + " is a binary file"));
  return Read{model::Bytes(bytes->begin(), bytes->end()), static_cast<mode_t>(opened->st.st_mode & 07777)};
}

// What the editor gets of these bytes, or why it cannot edit them.
Result<DiskFile, EditError> disk_file_of(const std::string& path, const model::Bytes& bytes) {
  if (!valid_utf8(bytes)) return err(EditError::message(path + " is not UTF-8 text, so it cannot be edited here"));
  std::size_t skip = starts_with_bom(bytes) ? 3 : 0;
  std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
  return DiskFile{path, replace_all(std::move(text), "\r\n", "\n"), version_of(bytes)};
}

// What a checked entry will write, and where; what was there before, so
// that a save that fails part-way can put it back.
struct Prepared {
  Located at;
  model::Bytes bytes;
  DiskFile result;
  bool existing = false;
  Read before;
};

Result<Prepared, EditError> prepare(const fs::path& checkout, const FileWrite& w) {
  Prepared p;
  if (w.version.empty()) {
    CV_TRY_ASSIGN(p.at, locate(checkout, w.path, false));
    struct stat st {};
    if (p.at.place.missing.empty() &&
        ::fstatat(p.at.place.folder.get(), p.at.place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return err(EditError::changed(w.path));
    p.bytes.assign(w.text.begin(), w.text.end());
  } else {
    CV_TRY_ASSIGN(p.at, locate(checkout, w.path, true));
    CV_TRY_ASSIGN(p.before, read_checked(p.at.place, w.path));
    if (version_of(p.before.bytes) != w.version) return err(EditError::changed(w.path));
    p.existing = true;
    const model::Bytes& old = p.before.bytes;
    std::size_t crlf = 0, lf = 0;
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (old[i] != '\n') continue;
      ++lf;
      if (i > 0 && old[i - 1] == '\r') ++crlf;
    }
    std::string text = w.text;
    if (crlf > lf / 2) text = replace_all(replace_all(std::move(text), "\r\n", "\n"), "\n", "\r\n");
    if (starts_with_bom(old) && !(text.size() >= 3 && static_cast<unsigned char>(text[0]) == kBom[0] &&
                                  static_cast<unsigned char>(text[1]) == kBom[1] &&
                                  static_cast<unsigned char>(text[2]) == kBom[2]))
      p.bytes.assign(std::begin(kBom), std::end(kBom));
    p.bytes.insert(p.bytes.end(), text.begin(), text.end());
  }
  if (w.remove) return p;
  // The bytes must be a file the editor can open again: what it would
  // refuse on reading is refused before anything is written.
  if (p.bytes.size() > cf::kMaxTextBytes) return err(EditError::message(too_large(w.path, p.bytes.size())));
  if (std::find(p.bytes.begin(), p.bytes.end(), '\0') != p.bytes.end())
    return err(EditError::message(w.path + " is a binary file"));
  CV_TRY_ASSIGN(p.result, disk_file_of(w.path, p.bytes));
  return p;
}

cf::WriteOptions temp_of(const Prepared& p) {
  return {cf::temp_name(p.at.place.name, ".corvane-edit"),
          p.existing ? std::optional<mode_t>(p.before.mode) : std::nullopt, !p.existing};
}

std::string_view text_of(const model::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

Result<void, EditError> write_one(Prepared& p, const FileWrite& w) {
  auto io = [&](int e) { return err(EditError::io(w.path, os_text(e))); };
  if (w.remove) {
    if (auto r = cf::remove_file(p.at.place); !r) return io(r.error());
    return Ok{};
  }
  if (auto made = cf::make_folders(p.at.place); !made) {
    cf::unmake_folders(p.at.place);
    if (made.error() == ELOOP) return err(EditError::message(w.path + " is outside the checkout"));
    if (made.error() == ENOTDIR) return err(EditError::message(w.path + " is not a path in the checkout"));
    return io(made.error());
  }
  auto written = cf::write_file(p.at.place, text_of(p.bytes), temp_of(p));
  if (!written) {
    cf::unmake_folders(p.at.place);
    // A new file's name taken meanwhile: someone else made it.
    if (written.error() == EEXIST && !p.existing) return err(EditError::changed(w.path));
    return io(written.error());
  }
  return Ok{};
}

// Puts back what a written entry replaced; false when that failed.
bool undo_one(Prepared& p, const FileWrite& w) {
  bool ok = true;
  if (!p.existing) {
    ok = w.remove || cf::remove_file(p.at.place).ok();
    cf::unmake_folders(p.at.place);
    return ok;
  }
  cf::WriteOptions how = temp_of(p);
  how.no_replace = w.remove;
  return cf::write_file(p.at.place, text_of(p.before.bytes), how).ok();
}

}  // namespace

std::string EditError::text() const {
  switch (kind_) {
    case Kind::Changed: return a_ + " changed on disk since it was opened";
    case Kind::Io: return a_ + ": " + b_;
    case Kind::Message:
    case Kind::Git: return a_;
  }
  return a_;
}

nlohmann::ordered_json DiskFile::to_json() const {
  return nlohmann::ordered_json{{"path", path}, {"text", text}, {"version", version}};
}

std::string version_of(model::ByteView bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (auto b : bytes) {
    h ^= static_cast<std::uint8_t>(b);
    h *= 1099511628211ull;
  }
  return fmt::format("{:016x}-{}", h, bytes.size());
}

Result<std::pair<model::Bytes, fs::path>, EditError> checked_read(const fs::path& checkout, const std::string& path) {
  CV_TRY_ASSIGN(auto at, locate(checkout, path, true));
  CV_TRY_ASSIGN(auto read, read_checked(at.place, path));
  return std::pair{std::move(read.bytes), std::move(at.target)};
}

Result<DiskFile, EditError> open_file(const fs::path& checkout, const std::string& path) {
  CV_TRY_ASSIGN(auto read, checked_read(checkout, path));
  return disk_file_of(path, read.first);
}

Result<std::vector<DiskFile>, EditError> save_edits(const fs::path& checkout, const std::vector<FileWrite>& writes) {
  std::vector<Prepared> prepared;
  prepared.reserve(writes.size());
  for (const auto& w : writes) {
    CV_TRY_ASSIGN(auto p, prepare(checkout, w));
    prepared.push_back(std::move(p));
  }
  // Every entry or none: a failure part-way puts back what the entries
  // before it replaced, last first.
  for (std::size_t i = 0; i < writes.size(); ++i) {
    auto written = write_one(prepared[i], writes[i]);
    if (written) continue;
    std::vector<std::string> kept;
    for (std::size_t j = i; j-- > 0;)
      if (!undo_one(prepared[j], writes[j])) kept.insert(kept.begin(), writes[j].path);
    if (kept.empty()) return err(std::move(written).error());
    std::string saved;
    for (const auto& k : kept) saved += (saved.empty() ? "" : ", ") + k;
    return err(EditError::message(fmt::format("{}; saved all the same: {}", written.error().text(), saved)));
  }
  std::vector<DiskFile> out;
  out.reserve(writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i)
    out.push_back(writes[i].remove ? DiskFile{writes[i].path, {}, {}} : std::move(prepared[i].result));
  return out;
}

}  // namespace cv::core::edit
