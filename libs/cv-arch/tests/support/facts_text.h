// The analyser tests' one way of writing facts as short texts, so that a
// table of expected records reads like the source it came from.
#pragma once

#include <string>
#include <vector>

#include "cv/arch/facts/facts.h"

namespace cv::arch::testing {

using Texts = std::vector<std::string>;

inline std::string by_of(const SharedText& by) { return by.has_value() ? std::string(by.view()) : "-"; }

// "scope|name|kind|word|visibility[|abstract]"
inline Texts types_text(const Facts& f) {
  Texts out;
  for (const auto& t : f.types)
    out.push_back(t.scope + "|" + t.name + "|" + std::string(name_of(t.kind)) + "|" + std::string(t.word.view()) + "|" +
                  std::string(name_of(t.visibility)) + (t.abstract_ ? "|abstract" : ""));
  return out;
}

// "name:kind:visibility[:abstract]"
inline Texts members_text(const std::vector<Member>& ms) {
  Texts out;
  for (const auto& m : ms)
    out.push_back(m.name + ":" + std::string(name_of(m.kind)) + ":" + std::string(name_of(m.visibility)) +
                  (m.abstract_ ? ":abstract" : ""));
  return out;
}

// "name:type/how/by"
inline Texts bindings_text(const Facts& f) {
  Texts out;
  for (const auto& b : f.bindings)
    out.push_back(b.name + ":" + b.type_name + "/" + std::string(name_of(b.how)) + "/" + by_of(b.by));
  return out;
}

// "on.member/by"
inline Texts calls_text(const Facts& f) {
  Texts out;
  for (const auto& c : f.calls) out.push_back(c.on + "." + c.member + "/" + by_of(c.by));
  return out;
}

// "name/how/by"
inline Texts uses_text(const Facts& f) {
  Texts out;
  for (const auto& u : f.uses) out.push_back(u.name + "/" + std::string(name_of(u.how)) + "/" + by_of(u.by));
  return out;
}

// The members reached, in order.
inline Texts reaches_text(const Facts& f) {
  Texts out;
  for (const auto& r : f.reached) out.push_back(r.member);
  return out;
}

}  // namespace cv::arch::testing
