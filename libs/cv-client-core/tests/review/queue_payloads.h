// Queue and Landed payloads as the team server writes them: the workbench
// reads them but has no encoder of its own.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cv/model/cbor.h"
#include "cv/model/landing_records.h"

namespace cv::core::testing {

inline model::Bytes text_map(const std::vector<std::pair<std::string, std::optional<std::string>>>& fields) {
  model::Bytes out;
  model::cbor::Writer w(out);
  std::size_t n = 0;
  for (const auto& f : fields) n += f.second ? 1 : 0;
  w.map(n);
  for (const auto& [k, v] : fields)
    if (v) {
      w.text(k);
      w.text(*v);
    }
  return out;
}
inline model::Bytes queue_bytes(const model::Queue& q) {
  return text_map({{"action", q.action}, {"target", q.target}, {"head", q.head}, {"candidate", q.candidate},
                   {"base", q.base}, {"after", q.after}, {"branch", q.branch}, {"reason", q.reason}});
}
inline model::Bytes landed_bytes(const model::Landed& l) { return text_map({{"target", l.target}, {"sha", l.sha}}); }

}  // namespace cv::core::testing
