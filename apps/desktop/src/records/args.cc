/*
 * Builds four argument records from JSON. Each reader opens the value under its record name, reads
 * the keys in turn and returns the first error it meets. Three of them then insist on their
 * required keys before unwrapping the values; PageQuery requires none.
 */
#include "records/args.h"

namespace cv::desktop {

Result<PageQuery, std::string> ArgReader<PageQuery>::read(const Json& v) {
  CV_TRY_ASSIGN(RecordFields f, RecordFields::open(v, "PageQuery"));
  PageQuery q;
  CV_TRY_ASSIGN(q.since, f.nullable<std::string>("since"));
  CV_TRY_ASSIGN(q.turn, f.nullable<std::string>("turn"));
  CV_TRY_ASSIGN(auto earlier, f.get<std::uint64_t>("earlier"));
  // With no value given, earlier becomes 0; the other fields stay empty, so a count of 0 differs
  // from no count.
  q.earlier = earlier.value_or(0);
  CV_TRY_ASSIGN(q.count, f.nullable<std::uint64_t>("count"));
  CV_TRY_ASSIGN(q.known, f.nullable<std::string>("known"));
  return q;
}

Result<QuestionAnswer, std::string> ArgReader<QuestionAnswer>::read(const Json& v) {
  CV_TRY_ASSIGN(RecordFields f, RecordFields::open(v, "QuestionAnswer"));
  CV_TRY_ASSIGN(auto id, f.get<std::string>("id"));
  CV_TRY_ASSIGN(auto answer, f.get<std::string>("answer"));
  // Has to run before the return, since unwrapping an empty optional is undefined behaviour.
  CV_TRY(f.require({"id", "answer"}));
  return QuestionAnswer{std::move(*id), std::move(*answer)};
}

Result<AttachmentInput, std::string> ArgReader<AttachmentInput>::read(const Json& v) {
  CV_TRY_ASSIGN(RecordFields f, RecordFields::open(v, "AttachmentInput"));
  CV_TRY_ASSIGN(auto name, f.get<std::string>("name"));
  CV_TRY_ASSIGN(auto mime, f.nullable<std::string>("mime"));
  CV_TRY_ASSIGN(auto data, f.get<std::string>("data"));
  // mime is not listed and is handed on as an optional, so an attachment without one is accepted.
  CV_TRY(f.require({"name", "data"}));
  return AttachmentInput{std::move(*name), std::move(mime), std::move(*data)};
}

Result<core::packs::PackOffer, std::string> ArgReader<core::packs::PackOffer>::read(const Json& v) {
  CV_TRY_ASSIGN(RecordFields f, RecordFields::open(v, "PackOffer"));
  CV_TRY_ASSIGN(auto language, f.get<std::string>("language"));
  CV_TRY_ASSIGN(auto version, f.get<std::string>("version"));
  CV_TRY_ASSIGN(auto file, f.get<std::string>("file"));
  CV_TRY_ASSIGN(auto size, f.get<std::uint64_t>("size"));
  // A left-out size is an error here, not 0.
  CV_TRY(f.require({"language", "version", "file", "size"}));
  return core::packs::PackOffer{std::move(*language), std::move(*version), std::move(*file), *size};
}

}  // namespace cv::desktop
