// A prompt's attachments made ready for the agent: the size limits of one
// file and of all together, images only for an agent that takes them, text
// as a resource or inline after the prompt, and the files refused.
#include <gtest/gtest.h>

#include "cv/core/agent/session_view.h"
#include "cv/model/wire.h"

namespace cv::core::agent::testing {
namespace {

constexpr std::size_t kMiB = 1048576;

AttachmentInput file(std::string name, const std::string& bytes, std::string mime = "") {
  return {std::move(name), model::base64_encode(model::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                                bytes.size())),
          std::move(mime)};
}

// "ok " and each entry's block (type and what tells it apart), then the
// inlined text; or the refusal.
std::string prepared(const std::vector<AttachmentInput>& attachments, bool images, bool files) {
  auto parts = session::prompt_blocks(attachments, images, files);
  if (!parts) return parts.error();
  std::string out = "ok";
  for (const auto& e : parts->entries) {
    auto b = e.block.to_json();
    out += " " + b.value("type", std::string("?"));
    if (b.contains("resource")) out += ":" + b["resource"].value("uri", std::string());
    if (b.contains("mimeType")) out += ":" + b.value("mimeType", std::string());
    out += "/" + std::to_string(e.bytes.size());
  }
  return out + (parts->text.empty() ? "" : " +" + parts->text);
}

TEST(Attachments, LimitsAndWhatEachAgentTakes) {
  const std::string ten(10 * kMiB, 'a');
  const std::string nine(9 * kMiB, 'b');
  const std::string binary("\xff\xfe\x00\x01", 4);
  struct Case {
    const char* what;
    std::vector<AttachmentInput> attachments;
    bool images, files;
    std::string answer;
  } cases[] = {
      {"exactly 10 MB is taken", {file("big.txt", ten)}, true, true,
       "ok resource:attachment:big.txt/10485760"},
      {"a byte more is not", {file("big.txt", ten + "a")}, true, true, "big.txt is larger than 10 MB"},
      {"three of 9 MB pass the limit of all", {file("a.txt", nine), file("b.txt", nine), file("c.txt", nine)}, true,
       true, "attachments add up to more than 25 MB"},
      {"an image for an agent that takes images", {file("p.png", "\x89PNG", "image/png")}, true, false,
       "ok image:image/png/4"},
      {"an image, even of text bytes, for one that does not", {file("p.png", "plain", "image/png")}, false, true,
       "this agent does not accept images (p.png)"},
      {"\"image/\" alone is an image", {file("p", "x", "image/")}, false, true, "this agent does not accept images (p)"},
      {"bytes that are not text", {file("x.bin", binary)}, true, true,
       "x.bin is a binary file; only images and text files can be attached"},
      {"an empty file is an empty text", {file("empty.txt", "")}, true, true,
       "ok resource:attachment:empty.txt/0"},
      {"text goes inline for an agent that takes no files", {file("n.txt", "note", "text/plain")}, true, false,
       "ok text/4 +\n\n<attachment name=\"n.txt\">\nnote\n</attachment>"},
      {"data that is not base64", {{"x.txt", "aGk", ""}}, true, true, "x.txt could not be read"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepared(c.attachments, c.images, c.files), c.answer) << c.what;
}

}  // namespace
}  // namespace cv::core::agent::testing
