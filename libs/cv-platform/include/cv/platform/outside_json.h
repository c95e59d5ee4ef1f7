// Reading JSON text that comes from outside the program (an agent's lines, a
// page's frames, the tool server's and relay routes' bodies, the team
// server's answers, a poll's output): no value nested deeper than a limit is
// ever built, so nothing that later walks the value recursively (a dump, a
// copy) can overflow a thread's stack. Every reader of outside JSON text that
// builds a value goes through parse_outside_json. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cv/platform/json_depth.h"
#include "cv/platform/json_once.h"

namespace cv::platform {

template <class J>
struct OutsideJsonOf {
  // The value read; discarded when the text is not one JSON value. When
  // too_deep is set, every array or object past the limit is left out of
  // its parent, so the shallow members (an id, a method) can still be read.
  J value;
  bool too_deep = false;
  // The parser's message (with the place it stopped) when the text is not
  // one JSON value; empty otherwise.
  std::string error;
};
using OutsideJson = OutsideJsonOf<nlohmann::json>;

// True when an array or object of the text opens more than max_depth levels
// deep (the outermost one is level 1). Reads bytes only; on text that is
// not JSON the answer only holds up to where a parser would stop.
bool json_nests_deeper(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// "nested deeper than 128 arrays and objects": the refusal of a text that
// parse_outside_json found too deep, where a reader refuses it whole.
std::string too_deep_text(std::size_t max_depth = kMaxJsonDepth);

// Parses text as one JSON value (of type J: nlohmann::json or its ordered
// form) without building anything past max_depth. `watch`, when given, sees
// every parse event as nlohmann's callback does (a reader that refuses
// repeated keys looks at them there); what it drops is dropped.
template <class J = nlohmann::json>
OutsideJsonOf<J> parse_outside_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth,
                                    const typename J::parser_callback_t& watch = nullptr) {
  OutsideJsonOf<J> out;
  out.too_deep = json_nests_deeper(text, max_depth);
  // The callback parser keeps its own stack on the heap and builds nothing
  // under a container it was told to drop.
  auto keep = [&](int depth, typename J::parse_event_t event, J& parsed) {
    if (out.too_deep && (event == J::parse_event_t::object_start || event == J::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= max_depth)
      return false;
    return !watch || watch(depth, event, parsed);
  };
  try {
    // The common case reads at full speed; the byte scan costs far less than
    // a parser callback on every token.
    if (!out.too_deep && !watch) {
      out.value = J::parse(text);
    } else {
      out.value = J::parse(text, keep);
    }
  } catch (const typename J::exception& e) {
    out.value = J(J::value_t::discarded);
    out.error = e.what();
  }
  return out;
}

// Compiled once, in this library, for both JSON types: the parser is among
// the largest code a source file would otherwise compile for itself.
extern template OutsideJsonOf<nlohmann::json> parse_outside_json<nlohmann::json>(
    std::string_view, std::size_t, const nlohmann::json::parser_callback_t&);
extern template OutsideJsonOf<nlohmann::ordered_json> parse_outside_json<nlohmann::ordered_json>(
    std::string_view, std::size_t, const nlohmann::ordered_json::parser_callback_t&);

}  // namespace cv::platform
