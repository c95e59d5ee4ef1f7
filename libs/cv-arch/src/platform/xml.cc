/*
 * Parses XML into a pugixml tree and keeps the source text with its line starts, so that a node
 * can be traced back to its line. Document::parse() must succeed first; line_of() and line() then
 * share line numbers counted from 1, with 0 for an unknown place. The free functions look among a
 * node's direct children by local name, ignoring namespace prefixes. Nodes and the views read from
 * them depend on the Document staying alive.
 */
#include "cv/arch/xml.h"

#include <algorithm>

#include "cv/arch/unicode.h"

namespace cv::arch::xml {

std::optional<Document> Document::parse(std::string_view text, Doctype policy, std::string* why) {
  const auto fail = [&](std::string message) -> std::optional<Document> {
    if (why) *why = std::move(message);
    return std::nullopt;
  };
  Document d;
  d.doc_ = std::make_unique<pugi::xml_document>();
  d.text_ = std::string(text);
  // Whitespace text nodes are kept so that an element's first child is the
  // document's own; comments and processing instructions too.
  const unsigned options =
      pugi::parse_default | pugi::parse_doctype | pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata;
  // Naming UTF-8 outright avoids any conversion, so node offsets count bytes of text_, as starts_
  // does.
  const auto result = d.doc_->load_buffer(d.text_.data(), d.text_.size(), options, pugi::encoding_utf8);
  if (!result) return fail(std::string(result.description()) + " at offset " + std::to_string(result.offset));
  for (auto n = d.doc_->first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_doctype) continue;
    if (policy == Doctype::refuse) return fail("a document type declaration is not read");
    // Any '[' in the declaration counts as an internal subset, even one inside a quoted
    // identifier.
    if (std::string_view(n.value()).find('[') != std::string_view::npos)
      return fail("a document type declaration with an internal subset is not read");
  }
  if (!d.doc_->document_element()) return fail("no root element");
  d.starts_.push_back(0);
  for (std::size_t i = 0; i < d.text_.size(); ++i) {
    if (d.text_[i] == '\n') d.starts_.push_back(i + 1);
  }
  return d;
}

std::uint32_t Document::line_of(pugi::xml_node node) const {
  const auto offset = node.offset_debug();
  if (offset < 0) return 0;
  return static_cast<std::uint32_t>(
      std::upper_bound(starts_.begin(), starts_.end(), static_cast<std::size_t>(offset)) - starts_.begin());
}

std::string_view Document::line(std::uint32_t n) const {
  if (n == 0 || n > starts_.size()) return {};
  const std::string_view t(text_);
  const std::size_t begin = starts_[n - 1];
  // The last line has no following start and runs to the end of the text; otherwise the newline is
  // left out.
  std::size_t end = n < starts_.size() ? starts_[n] - 1 : t.size();
  if (end > begin && t[end - 1] == '\r') --end;
  return t.substr(begin, end - begin);
}

std::string_view local_name(pugi::xml_node node) {
  std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node node, std::string_view local) {
  for (auto c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c) == local) return c;
  }
  return {};
}

std::vector<pugi::xml_node> children(pugi::xml_node node, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (auto c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c) == local) out.push_back(c);
  }
  return out;
}

// Only the first child counts. A comment ahead of the text gives nullopt, and white space ahead of
// a child element is returned as the text.
std::optional<std::string_view> text_of(pugi::xml_node node) {
  const auto first = node.first_child();
  if (!first || (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata)) return std::nullopt;
  return std::string_view(first.value());
}

// Missing, non-text and blank children all read as nullopt. Just the first child of that name is
// tried, even if a later one has text.
std::optional<std::string> child_text(pugi::xml_node node, std::string_view local) {
  const auto c = child(node, local);
  if (!c) return std::nullopt;
  const auto t = text_of(c);
  if (!t) return std::nullopt;
  const auto trimmed = unicode::trim(*t);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace cv::arch::xml
