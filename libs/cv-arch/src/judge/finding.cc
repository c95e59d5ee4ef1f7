/*
 * Turns findings and their parts into output: enum values become fixed texts, places and findings
 * become ordered JSON, and numbers become text with two decimals. The JSON of a finding is built
 * from the enum texts and the JSON of its place. Optional fields without a value are left out, not
 * written as null.
 */
#include "cv/arch/judge/finding.h"

#include <cmath>
#include <cstdio>

namespace cv::arch::judge {

// The enum value is the index, so the texts must keep the order of the enumerators, and a new kind
// needs its text here or the read runs past the table.
std::string_view kind_text(FindingKind k) {
  static constexpr std::string_view texts[] = {
      "cycle",          "unstable-dependency", "concrete-dependency", "reaches-inside",    "wider-than-used",
      "against-layers", "separate-part",       "cycle-through-code",  "unused-dependency", "changes-together"};
  return texts[static_cast<std::size_t>(k)];
}

std::string_view status_text(Status s) {
  static constexpr std::string_view texts[] = {"new", "kept", "resolved"};
  return texts[static_cast<std::size_t>(s)];
}

std::string_view change_text(Change c) {
  static constexpr std::string_view texts[] = {"added", "removed", "changed", "same"};
  return texts[static_cast<std::size_t>(c)];
}

Finding resolved(const Finding& f) {
  Finding out = f;
  out.status = Status::resolved;
  return out;
}

nlohmann::ordered_json to_json(const Place& p) {
  nlohmann::ordered_json j;
  j["path"] = p.path;
  if (p.line) j["line"] = *p.line;
  if (p.text) j["text"] = *p.text;
  return j;
}

nlohmann::ordered_json to_json(const Finding& f) {
  nlohmann::ordered_json j;
  j["kind"] = kind_text(f.kind);
  j["status"] = status_text(f.status);
  j["modules"] = f.modules;
  j["message"] = f.message;
  if (!f.nodes.empty()) j["nodes"] = f.nodes;
  if (f.at) j["at"] = to_json(*f.at);
  if (f.fix) j["fix"] = *f.fix;
  return j;
}

std::string two_decimals(double x) {
  if (!std::isfinite(x)) return std::to_string(x);
  const bool negative = std::signbit(x);
  // The exact decimal expansion decides: the third decimal is 5 or more
  // exactly when the rest is at least one half.
  char buf[400];
  // The largest double has 309 digits before the point, so with 40 decimals it still fits the
  // buffer.
  std::snprintf(buf, sizeof buf, "%.40f", std::fabs(x));
  std::string s = buf;
  const std::size_t dot = s.find('.');
  std::string digits = s.substr(0, dot) + s.substr(dot + 1, 2);
  if (s[dot + 3] >= '5') {
    std::size_t i = digits.size();
    while (i > 0) {
      --i;
      if (digits[i] == '9') {
        digits[i] = '0';
        continue;
      }
      ++digits[i];
      break;
    }
    // All zeros after rounding up means the carry left the front: 9.999 gives "999", then "000",
    // then "1000", written as 10.00.
    if (digits.find_first_not_of('0') == std::string::npos || (i == 0 && digits[0] == '0')) digits.insert(0, "1");
  }
  std::string out = digits.substr(0, digits.size() - 2) + "." + digits.substr(digits.size() - 2);
  // A value that rounds to zero loses its sign: -0.001 gives 0.00.
  if (negative && out.find_first_not_of("0.") != std::string::npos) out.insert(0, "-");
  return out;
}

}  // namespace cv::arch::judge
