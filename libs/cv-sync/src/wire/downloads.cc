/*
 * Converts the downloads view and its installer entries between C++ values and JSON. The two
 * directions are separate lists of names, one in to_json and one in the field tables, so a renamed
 * key has to change in both.
 */
#include "cv/sync/wire/downloads.h"

#include "cv/sync/wire/streams.h"

namespace cv::sync {

namespace {

using wire::FieldSpec;
using wire::Presence;
using wire::Reader;
using wire::RecordSpec;

constexpr FieldSpec kViewFields[] = {{"version", Presence::Optional},
                                     {"files"},
                                     {"server", Presence::Defaulted},
                                     {"latest", Presence::Defaulted}};
constexpr RecordSpec kView{"struct DownloadsView", kViewFields};
constexpr FieldSpec kInstallerFields[] = {{"name"}, {"size"}, {"platform"}};
constexpr RecordSpec kInstaller{"struct InstallerView", kInstallerFields};

}  // namespace

// An unset version, server or latest is written as null and its key kept. The file list starts as
// an array, so no files gives [].
nlohmann::ordered_json to_json(const DownloadsView& v) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& f : v.files) {
    nlohmann::ordered_json item;
    item["name"] = f.name;
    item["size"] = f.size;
    item["platform"] = f.platform;
    files.push_back(std::move(item));
  }
  nlohmann::ordered_json j;
  j["version"] = optional_json(v.version);
  j["files"] = std::move(files);
  j["server"] = optional_json(v.server);
  j["latest"] = optional_json(v.latest);
  return j;
}


// Size is the one number among the three fields; the name and platform are text.
bool read(Reader& r, InstallerView& f) {
  return r.record(kInstaller, [&](Reader& rr, std::size_t i) {
    if (i == 0) return rr.text(f.name);
    if (i == 1) return rr.u64(f.size);
    return rr.text(f.platform);
  });
}

// The case numbers follow kViewFields: 1 is the file list, and the three others are optional
// strings, with "latest" in the default branch.
bool read(Reader& r, DownloadsView& v) {
  return r.record(kView, [&](Reader& rr, std::size_t i) {
    switch (i) {
      case 0: return rr.optional_text(v.version);
      case 1: return read(rr, v.files);
      case 2: return rr.optional_text(v.server);
      default: return rr.optional_text(v.latest);
    }
  });
}


}  // namespace cv::sync
