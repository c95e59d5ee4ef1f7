// Payload records of the agent's output and of people talking to it:
// AgentMessage and Thought (one shape), Chat, AgentRequest, AgentQuestion
// with AskedQuestion and QuestionAnswer, and Detour.
// Plain values; the codecs are safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cv/model/ids.h"
#include "cv/model/payload.h"

namespace cv::model {

// One block of the agent's reply (kind agent_message) or of its thoughts
// (kind thought): the same fields and bytes, told apart only by the kind.
struct AgentMessage {
  std::string turn_id;
  std::uint32_t block = 0;
  std::string text;
  bool operator==(const AgentMessage&) const = default;
};
using Thought = AgentMessage;

struct Chat {
  std::string body;
  std::optional<EventId> reply_to;
  bool operator==(const Chat&) const = default;
};

struct AgentRequest {
  std::string request_id;
  std::string op;      // "ask", "decline"
  std::string intent;  // "question", "feedback" or empty
  std::string text;
  std::optional<std::string> comment;
  bool operator==(const AgentRequest&) const = default;
};

struct AskedQuestion {
  std::string id;
  std::string text;
  std::vector<std::string> choices;
  std::optional<std::string> context;
  bool operator==(const AskedQuestion&) const = default;
};

struct QuestionAnswer {
  std::string id;
  std::string question;
  std::string answer;
  bool operator==(const QuestionAnswer&) const = default;
};

struct AgentQuestion {
  std::string op;  // "posted", "answered", "moved"
  std::string turn_id;
  std::vector<AskedQuestion> questions;
  std::vector<QuestionAnswer> answers;
  bool operator==(const AgentQuestion&) const = default;
};

struct Detour {
  std::string detour_id;
  std::string op;  // "fold", "unfold"
  std::vector<std::string> turns;
  std::string lesson;
  std::string by;
  bool operator==(const Detour&) const = default;
};

namespace event {
Bytes encode_payload(const AgentMessage& record);  // also Thought
Bytes encode_payload(const Chat& record);
Bytes encode_payload(const AgentRequest& record);
Bytes encode_payload(const AgentQuestion& record);
Bytes encode_payload(const Detour& record);
extern template Result<AgentMessage, HeaderError> decode_payload<AgentMessage>(ByteView);
extern template Result<Chat, HeaderError> decode_payload<Chat>(ByteView);
extern template Result<AgentRequest, HeaderError> decode_payload<AgentRequest>(ByteView);
extern template Result<AgentQuestion, HeaderError> decode_payload<AgentQuestion>(ByteView);
extern template Result<Detour, HeaderError> decode_payload<Detour>(ByteView);
}  // namespace event

}  // namespace cv::model
