/*
 * Reads what a pack server offers and what is installed on disk, and holds the helpers an install
 * builds on. On the network side, offers() and download() both go through get(), which checks the
 * address and bounds large bodies, and then judge the status themselves. On the disk side,
 * installed() calls read_pack() for the folders it finds, which loads pack.toml and hands the text
 * to read_manifest(). Network failures keep refused and unreachable apart, while manifest failures
 * are plain text for the caller to wrap.
 */
#include "cv/core/packs/packs.h"
#include "cv/model/cbor.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <utility>

#include "cv/core/review/toml_fields.h"
#include "cv/sync/client.h"
#include "cv/sync/wire/read.h"

namespace cv::core::packs {

namespace fs = std::filesystem;
using sync::SyncError;

bool utf8(std::string_view s) {
  return model::cbor::valid_utf8(model::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

namespace {

// The position of a field here is the index that read() switches on, so a reordering must be made
// in both places.
constexpr strict::FieldSpec kOfferFields[] = {{"language"}, {"version"}, {"file"}, {"size"}};
constexpr strict::RecordSpec kOffer{"struct PackOffer", kOfferFields};
constexpr strict::FieldSpec kIndexFields[] = {{"packs"}};
constexpr strict::RecordSpec kIndex{"struct Index", kIndexFields};

}  // namespace

bool read(strict::Reader& r, PackOffer& out) {
  return r.record(kOffer, [&](strict::Reader& rr, std::size_t i) {
    switch (i) {
      case 0: return rr.text(out.language);
      case 1: return rr.text(out.version);
      case 2: return rr.text(out.file);
      default: return rr.u64(out.size);
    }
  });
}

bool read(strict::Reader& r, Index& out) {
  return r.record(kIndex, [&](strict::Reader& rr, std::size_t) { return sync::read(rr, out.packs); });
}

nlohmann::ordered_json to_json(const PackOffer& offer) {
  nlohmann::ordered_json j;
  j["language"] = offer.language;
  j["version"] = offer.version;
  j["file"] = offer.file;
  j["size"] = offer.size;
  return j;
}

nlohmann::ordered_json to_json(const PackView& pack) {
  nlohmann::ordered_json j;
  j["language"] = pack.language;
  j["version"] = pack.version;
  j["grammar"] = pack.grammar;
  return j;
}

// An absent or empty data folder gives no packs folder; joining an empty path would give a
// relative "packs" under the current directory.
std::optional<fs::path> packs_dir(const std::optional<fs::path>& data_folder) {
  if (!data_folder || data_folder->empty()) return std::nullopt;
  return *data_folder / "packs";
}

// Lowercases the name, keeps ASCII letters and digits, and turns each run of other characters
// between them into one dash: "Visual Basic .NET" gives "visual-basic-net". A name with no such
// character gives an empty string, which install() refuses.
std::string folder_name(std::string_view language) {
  std::string lower;
  // The root locale keeps the result the same on every machine. Turkish rules would lower "I" to a
  // dotless letter outside ASCII, which the loop below would cut.
  icu::UnicodeString::fromUTF8(icu::StringPiece(language.data(), static_cast<std::int32_t>(language.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  std::string out;
  bool cut = false;
  for (char c : lower) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) {
      cut = true;
      continue;
    }
    // The dash is written only once a kept character follows, so leading and trailing runs leave
    // none.
    if (cut && !out.empty()) out.push_back('-');
    cut = false;
    out.push_back(c);
  }
  return out;
}

// Callers add their own "/", so all trailing ones go: "packs//" becomes "packs".
std::string trim_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// Gives the code with its phrase, as in "404 Not Found"; a code missing from the table, such as
// 599, gives "599 <unknown status code>". The search is linear, so the order of the table does not
// matter.
std::string status_text(long status) {
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
      {425, "Too Early"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return std::to_string(status) + " " + std::string(phrase);
  return std::to_string(status) + " <unknown status code>";
}

// Any status comes back as a reply, since a 404 means different things to offers() and download().
// Only a refused address or a failed send is an error here; a body that broke off is left in
// body_failure for the caller to check.
Result<sync::HttpReply, SyncError> get(sync::HttpTransport& transport, const std::string& address,
                                       std::uint64_t limit) {
  // The address may come from the environment: nothing but https leaves
  // this computer.
  if (!sync::check_url(address))
    return cv::err(SyncError::refused("the language packs' address " + address +
                                      " is not https; plain http is used only on this computer"));
  sync::HttpRequest request;
  request.url = address;
  if (limit <= sync::kMaxBodyBytes) {
    auto reply = sync::send_with_rule(transport, request);
    if (!reply) return cv::err(SyncError::unreachable(reply.error().text));
    return std::move(*reply);
  }
  // Large bodies go through a sink (the transport caps the rest).
  request.limit = sync::kInstallerLimit;
  std::string body;
  bool over = false;
  sync::BodySink sink = [&](std::string_view piece) {
    // Tested before appending, so the body never grows past the limit: with a limit of 10 and 8
    // bytes held, a piece of 2 fits and a piece of 3 stops it. The flag keeps the reason for the
    // code after the send.
    if (body.size() + piece.size() > limit) {
      over = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  auto reply = sync::send_with_rule(transport, request, &sink);
  if (!reply) return cv::err(SyncError::unreachable(reply.error().text));
  // Tested before the status, so that a cut body is reported as a failure and never handed on as
  // complete. Bytes collected for a reply outside 200 to 299 are dropped.
  if (over) {
    reply->body_failure = sync::HttpFailure{false, "the response body is larger than request limit: " +
                                                       std::to_string(limit)};
  } else if (reply->status >= 200 && reply->status <= 299) {
    reply->body = std::move(body);
  }
  return std::move(*reply);
}

Result<std::string, SyncError> download(sync::HttpTransport& transport, const std::string& address,
                                        std::string_view what) {
  CV_TRY_ASSIGN(auto reply, get(transport, address, kMaxPackBytes));
  // The status goes first: an error reply is refused with its code even if its body also broke
  // off. A broken body under a good status counts as unreachable.
  if (reply.status < 200 || reply.status > 299)
    return cv::err(SyncError::refused(std::string(what) + ": " + status_text(reply.status)));
  if (reply.body_failure) return cv::err(SyncError::unreachable(reply.body_failure->text));
  return std::move(reply.body);
}

Result<std::vector<PackOffer>, SyncError> offers(const std::string& base) {
  return offers(*sync::http_agent(), base);
}

Result<std::vector<PackOffer>, SyncError> offers(sync::HttpTransport& transport, const std::string& base) {
  CV_TRY_ASSIGN(auto reply, get(transport, trim_base(base) + "/index.json", kMaxIndexBytes));
  // A server without an index offers no packs, which is not an error. This must come before the
  // range test, which would refuse a 404.
  if (reply.status == 404) return std::vector<PackOffer>{};
  if (reply.status < 200 || reply.status > 299)
    return cv::err(SyncError::refused("the language packs' index: " + status_text(reply.status)));
  if (reply.body_failure) return cv::err(SyncError::unreachable(reply.body_failure->text));
  auto index = sync::wire::read_text<Index>(reply.body);
  if (!index) return cv::err(SyncError::refused("the index: " + index.error()));
  return std::move(index->packs);
}

// Needs all three keys as text; the first failure ends the read.
Result<PackView, std::string> read_manifest(std::string_view text) {
  auto doc = toml_fields::parse(text);
  if (!doc) return cv::err(doc.error().full());
  static constexpr std::string_view kKeys[] = {"language", "version", "grammar"};
  CV_TRY_ASSIGN(auto fields, toml_fields::fields_of(*doc, "PackView", kKeys));
  std::array<std::optional<std::string>, 3> values;
  // The index is the key's position in kKeys and picks the slot, so the order of keys in the file
  // does not matter.
  for (const auto& [index, node] : fields) {
    CV_TRY_ASSIGN(values[index], toml_fields::text(*node));
  }
  // The first gap in kKeys order is reported: a manifest with only "version" is told that
  // "language" is missing.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!values[i]) return cv::err(toml_fields::missing(kKeys[i]));
  // Filled by position, so kKeys must keep the order of PackView's members.
  return PackView{std::move(*values[0]), std::move(*values[1]), std::move(*values[2])};
}

Result<PackView, std::string> read_pack(const fs::path& folder) {
  const fs::path file = folder / "pack.toml";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    // The check can fail without an error code, as when pack.toml is a folder; a code is chosen so
    // that the message below has a reason to give.
    if (!ec) ec = fs::exists(file) ? std::make_error_code(std::errc::invalid_argument)
                                   : std::make_error_code(std::errc::no_such_file_or_directory);
    return cv::err("no pack.toml: " + ec.message());
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that did not open leaves the stream failed without end of file, and is reported here
  // instead of being parsed as an empty manifest.
  if (!in && !in.eof()) return cv::err(std::string("no pack.toml: the file cannot be read"));
  const std::string s = std::move(text).str();
  if (!utf8(s)) return cv::err(std::string("no pack.toml: stream did not contain valid UTF-8"));
  auto pack = read_manifest(s);
  if (!pack) return cv::err("pack.toml: " + pack.error());
  return std::move(*pack);
}

// A missing packs folder sets the error code, so the loop never starts and the list is empty. An
// error midway ends the walk with what was gathered so far.
std::vector<PackView> installed(const fs::path& packs_folder) {
  std::vector<PackView> out;
  std::error_code ec;
  fs::directory_iterator it(packs_folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_directory(e2) || e2) continue;
    // A folder whose manifest does not read is passed over, so one broken pack does not hide the
    // others.
    if (auto pack = read_pack(it->path())) out.push_back(std::move(*pack));
  }
  // Directory order is unspecified, so the list is sorted by language, comparing bytes: capitals
  // come before small letters.
  std::stable_sort(out.begin(), out.end(),
                   [](const PackView& a, const PackView& b) { return a.language < b.language; });
  return out;
}

}  // namespace cv::core::packs
