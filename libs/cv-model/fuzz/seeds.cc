// Writes one seed input per fuzz target into <dir>/<target>/seed: the
// canonical bytes of a record with every key present, so the fuzzers start
// from inputs that reach every field reader.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "cv/model/records.h"
#include "cv/model/wire.h"

namespace fs = std::filesystem;
using namespace cv::model;

namespace {

// Can run again on the same folder: existing directories are accepted and an old seed is
// overwritten. Binary mode keeps newline bytes from being translated on platforms that do so.
void write(const fs::path& dir, const std::string& target, const Bytes& bytes) {
  fs::create_directories(dir / target);
  std::ofstream(dir / target / "seed", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The type of the record selects the encode_payload overload, while kind only names the folder, so
// the two have to be paired by hand at each call.
template <class R>
void seed(const fs::path& dir, const char* kind, R record) {
  write(dir, std::string("payload-") + kind, event::encode_payload(record));
}

// Writes a CBOR map of text to text without a record type, keeping the order given. The head
// states the number of pairs first, so adding a pair later means changing the head as well.
Bytes text_map(std::initializer_list<std::pair<const char*, const char*>> entries) {
  Bytes out;
  cbor::Writer w(out);
  w.map(entries.size());
  for (const auto& [k, v] : entries) {
    w.text(k);
    w.text(v);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  const Frontier frontier = {{"d", 1}};
  // Values fill the fields by position: AgentMessage{"t", 1, "x"} sets turn_id, block and text.
  // Reordering a record's fields therefore changes what these lists mean, and a new optional field
  // stays unset until a value is added here.
  seed(dir, "stream_meta", StreamMeta{"t", "r", "b", "t", "s", "p", "o", "r", "c", 1, 2});
  seed(dir, "turn_start", TurnStart{"t", "a", "v", "s", {{"i", "n", "v", "l"}}, "s", true, frontier, "h", "b"});
  seed(dir, "turn_end", TurnEnd{"t", "s", "r", "e", {"x"}, TurnUsage{1, 2, 3, 4, 5, 6, 0.5, "c"}, "m"});
  seed(dir, "turn_reverted", TurnReverted{"t", {"a"}, {"b"}});
  seed(dir, "detour", Detour{"d", "fold", {"t"}, "l", "b"});
  seed(dir, "session_forked", SessionForked{"s", "f", "a", "m", frontier});
  seed(dir, "prompt", Prompt{"t", "x", {"a"}, "c", "r", "b", "k", "v", true, true, "w", "f", "r"});
  seed(dir, "attachment", Attachment{"t", "n", "m", {1, 2}});
  seed(dir, "agent_message", AgentMessage{"t", 1, "x"});
  seed(dir, "tool_call", ToolCall{"t", "c", "x", "k", "{}", "n", "p", "plan"});
  seed(dir, "tool_result", ToolResult{"t", "c", "s", "o", true, "x", "k", "{}", {{"p", "o", "n"}}, "n", "p"});
  seed(dir, "permission", Permission{"t", "c", "x", "d", "b", "c"});
  seed(dir, "file_change", FileChange{"t", "p", "o", "M", "a", "b", "agent"});
  seed(dir, "human_edit", HumanEdit{"a", "b", {"p"}});
  seed(dir, "head_moved", HeadMoved{"a", "b", "c", {"x"}});
  seed(dir, "comment", Comment{"c", "add", "b", CommentAnchor{"p", "new", 1, "l", "t", "f", "t"}, "p", true, "a"});
  seed(dir, "chat", Chat{"b", EventId{}});
  seed(dir, "review", Review{"r", "approve", "f", "h", "n"});
  seed(dir, "gate_result", GateResult{"g", "h", "pending", "s", "u", 1, "t", true});
  const CommitIdentity identity{"a", -1, "m", "p"};
  seed(dir, "commit_observed", CommitObserved{"s", "x", "b", "created", "m", identity});
  seed(dir, "rewrite", Rewrite{{"o"}, "n", "s", "amend", identity});
  seed(dir, "redact", Redact{"h", "r", "t", "c", 1});
  seed(dir, "annotation", Annotation{"t", "x", "m"});
  seed(dir, "context_summary", ContextSummary{"x", frontier, "m"});
  seed(dir, "stream_origin", StreamOrigin{"s", "t", "x", "m"});
  seed(dir, "agent_request", AgentRequest{"r", "ask", "question", "x", "c"});
  seed(dir, "branch_head", BranchHead{"b", "t", "h", "b", "h", "b", "f", "p", true});
  seed(dir, "land_intent", LandIntent{"on", "t", true, true, "r", "s"});
  seed(dir, "agent_question", AgentQuestion{"posted", "t", {{"q", "x", {"a"}, "c"}}, {{"q", "x", "a"}}});
  write(dir, "payload-landed", text_map({{"target", "t"}, {"sha", "s"}}));
  Bytes queue = text_map({{"action", "left"}, {"target", "t"}, {"head", "h"}, {"candidate", "c"},
                          {"base", "b"}, {"after", "a"}, {"branch", "b"}, {"reason", "r"}, {"by", "b"}});
  // The nine pairs above gave the head 0xa9, and 0xaa announces ten. Patching one byte works
  // because a map of fewer than 24 pairs has its whole head in the first byte.
  queue[0] = 0xaa;  // one more entry: the conflict
  // This writer continues at the end of the bytes already there, so the tenth pair follows the
  // other nine.
  cbor::Writer w(queue);
  w.text("conflict");
  // Four pairs: files, whose value is a list of one text, and the three text entries of the loop.
  // The count must match what is written, or the map would not end where its head says.
  w.map(4);
  w.text("files");
  w.array(1);
  w.text("f");
  for (const char* k : {"target_was", "with", "with_stream"}) {
    w.text(k);
    w.text("x");
  }
  write(dir, "payload-queue", queue);

  Header h;
  // A default EventId is still a value, unlike an empty optional, so the header has a prev.
  h.prev = EventId{};
  h.author = "me";
  const Event e = Header::encode(h);
  write(dir, "header", e.bytes());
  // The wire target parses its input as JSON, so this seed is the dumped JSON text and not the
  // event's CBOR bytes.
  const std::string wire = WireEvent::from_event(e, Bytes{1, 2, 3}).to_json().dump();
  write(dir, "wire", Bytes(wire.begin(), wire.end()));
  return 0;
}
