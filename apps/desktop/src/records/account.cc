/*
 * Turns a JSON value into a TeamQuery, one key at a time; the first failing read ends it with that
 * error.
 */
#include "records/account.h"

namespace cv::desktop {

Result<core::account::TeamQuery, std::string> ArgReader<core::account::TeamQuery>::read(const Json& v) {
  CV_TRY_ASSIGN(RecordFields f, RecordFields::open(v, "TeamQuery"));
  core::account::TeamQuery q;
  CV_TRY_ASSIGN(auto query, f.get<std::string>("query"));
  CV_TRY_ASSIGN(auto ids, f.get<std::vector<std::string>>("ids"));
  CV_TRY_ASSIGN(auto admins, f.get<bool>("admins"));
  CV_TRY_ASSIGN(auto offset, f.get<std::uint64_t>("offset"));
  CV_TRY_ASSIGN(q.limit, f.nullable<std::uint64_t>("limit"));
  // Reads that found no value become empty text, no ids, false and 0, while limit stays empty,
  // distinct from 0.
  q.query = std::move(query).value_or("");
  q.ids = std::move(ids).value_or(std::vector<std::string>{});
  q.admins = admins.value_or(false);
  q.offset = offset.value_or(0);
  return q;
}

}  // namespace cv::desktop
