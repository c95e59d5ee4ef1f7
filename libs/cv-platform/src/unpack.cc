/*
 * Copies entries from an open libarchive reader to disk, with a caller's rule choosing each
 * entry's path, skipping it or refusing the whole archive. Entry and byte limits are checked along
 * the way. An error returns at once and leaves what was already written; the reader stays the
 * caller's to free.
 */
#include "cv/platform/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace cv::platform {

namespace {

struct WriterCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

}  // namespace

// libarchive gives a null string when it has no error text.
std::string archive_error(archive* a, std::string_view fallback) {
  const char* e = archive_error_string(a);
  return e ? std::string(e) : std::string(fallback);
}

Result<void, std::string> unpack_entries(archive* reader, int disk_options, const EntryRule& rule,
                                         const UnpackLimits& limits) {
  std::unique_ptr<archive, WriterCloser> writer(archive_write_disk_new());
  archive_write_disk_set_options(writer.get(), disk_options);
  std::uint64_t entries = 0, bytes = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader, &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings rank above failures in libarchive's codes, so only results below ARCHIVE_WARN stop
    // the work.
    if (r < ARCHIVE_WARN) return cv::err(archive_error(reader, "the archive does not read"));
    if (++entries > limits.max_entries) return cv::err(limits.too_many);
    const la_int64_t said = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    // A size declared too big is refused before anything is written. `bytes` never passes
    // max_bytes, so the subtraction cannot wrap.
    if (said > 0 && static_cast<std::uint64_t>(said) > limits.max_bytes - bytes) return cv::err(limits.too_big);
    EntryChoice choice = rule(entry);
    if (auto* refusal = std::get_if<RefuseArchive>(&choice)) return cv::err(std::move(refusal->text));
    if (std::holds_alternative<SkipEntry>(choice)) {
      archive_read_data_skip(reader);
      continue;
    }
    const std::string full = std::get<std::filesystem::path>(choice).string();
    archive_entry_set_pathname(entry, full.c_str());
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
      return cv::err(archive_error(writer.get(), "an entry cannot be written"));
    // A regular file may come without a stated size, so its data is read even when the size shows
    // 0.
    if (archive_entry_size(entry) > 0 || archive_entry_filetype(entry) == AE_IFREG) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int d = archive_read_data_block(reader, &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN) return cv::err(archive_error(reader, "the archive does not read"));
        // Counts real data, since the declared size may be missing.
        if (size > limits.max_bytes - bytes) return cv::err(limits.too_big);
        bytes += size;
        if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
          return cv::err(archive_error(writer.get(), "an entry cannot be written"));
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
      return cv::err(archive_error(writer.get(), "an entry cannot be written"));
  }
  // Closing applies delayed work such as directory times and permissions, so it can still fail.
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return cv::err(archive_error(writer.get(), "the unpacked files cannot be finished"));
  return Ok{};
}

}  // namespace cv::platform
