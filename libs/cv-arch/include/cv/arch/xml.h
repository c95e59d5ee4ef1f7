// XML texts from repositories and tools, parsed with pugixml from the text
// alone (no outside entity, DTD or file is ever loaded), with the line of
// each element's start tag. Pure; any thread.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::arch::xml {

enum class Doctype : std::uint8_t {
  // Build files: any document type declaration refuses the document.
  refuse,
  // Tool reports: a declaration that only names an outside DTD is
  // accepted (and not loaded); one with an internal subset is refused.
  outside_only,
};

class Document {
 public:
  // Nothing when the text is not well-formed XML or the declaration policy
  // refuses it. Keeps its own copy of the text.
  // With `why`, what was wrong is written there.
  static std::optional<Document> parse(std::string_view text, Doctype policy = Doctype::refuse,
                                       std::string* why = nullptr);

  pugi::xml_node root() const { return doc_->document_element(); }
  // The 1-based line on which the node's start tag begins.
  std::uint32_t line_of(pugi::xml_node node) const;
  // Line n of the text, without its line ending.
  std::string_view line(std::uint32_t n) const;

 private:
  std::unique_ptr<pugi::xml_document> doc_;
  std::string text_;
  std::vector<std::size_t> starts_;
};

// The element's name without a namespace prefix.
std::string_view local_name(pugi::xml_node node);
// The first child element of that local name, or an empty node.
pugi::xml_node child(pugi::xml_node node, std::string_view local);
// Every child element of that local name, in document order.
std::vector<pugi::xml_node> children(pugi::xml_node node, std::string_view local);
// The element's text: its first child node when that is character data.
std::optional<std::string_view> text_of(pugi::xml_node node);
// The trimmed text of the first child element of that name; nothing when
// there is none or its text is absent or empty.
std::optional<std::string> child_text(pugi::xml_node node, std::string_view local);

}  // namespace cv::arch::xml
