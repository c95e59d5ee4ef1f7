// The argument records of the stream and agent commands, read from the JSON
// value under their argument key: PageQuery (stream_page), QuestionAnswer
// (answer_questions), AttachmentInput (prompt_agent, follow_up) and
// PackOffer (install_language_pack). Readers
// are ArgReader specialisations, so Args::get reads them and arrays of them.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cv/core/packs/packs.h"
#include "frame/args.h"

namespace cv::desktop {

// Which page of a stream's shown events to answer.
struct PageQuery {
  std::optional<std::string> since;
  std::optional<std::string> turn;
  std::uint64_t earlier = 0;
  std::optional<std::uint64_t> count;
  std::optional<std::string> known;
  friend bool operator==(const PageQuery&, const PageQuery&) = default;
};

// The user's answer to one question of the agent.
struct QuestionAnswer {
  std::string id;
  std::string answer;
  friend bool operator==(const QuestionAnswer&, const QuestionAnswer&) = default;
};

// One file given to the agent with a message, its content in Base64.
struct AttachmentInput {
  std::string name;
  std::optional<std::string> mime;
  std::string data;
  friend bool operator==(const AttachmentInput&, const AttachmentInput&) = default;
};

template <>
struct ArgReader<PageQuery> {
  static Result<PageQuery, std::string> read(const Json& v);
};
template <>
struct ArgReader<QuestionAnswer> {
  static Result<QuestionAnswer, std::string> read(const Json& v);
};
// The offer of install_language_pack, as language_packs answered it.
template <>
struct ArgReader<core::packs::PackOffer> {
  static Result<core::packs::PackOffer, std::string> read(const Json& v);
};
template <>
struct ArgReader<AttachmentInput> {
  static Result<AttachmentInput, std::string> read(const Json& v);
};

}  // namespace cv::desktop
