/*
 * Turns qmake text into pieces and cuts statement text into smaller parts. The text is first
 * joined into logical lines, then parse() cuts each of these at its block braces into statements,
 * opens and closes. The splitters below work on plain strings and keep no state between calls. All
 * the scanners follow double quotes, and all but words() also follow the depth of round brackets,
 * so that a separator inside either stays text.
 */
#include "cv/arch/readers/qmake/syntax.h"

#include "cv/arch/unicode.h"

namespace cv::arch::qmake::syntax {

namespace {

// The number is that of the first physical line, counted from 1. The text keeps a newline for each
// joined line, from which parse() counts on to the line where a statement really starts.
struct LogicalLine {
  std::uint64_t line;
  std::string text;
};

std::vector<LogicalLine> logical_lines(std::string_view text) {
  std::vector<LogicalLine> out;
  std::string pending;
  std::uint64_t first = 1, number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    ++number;
    if (nl != std::string_view::npos && line.ends_with("\r")) line.remove_suffix(1);
    const auto kept = line.substr(0, line.find('#'));
    const auto trimmed = unicode::trim_end(kept);
    if (!trimmed.empty() && trimmed.back() == '\\') {
      // The newline takes the place of the backslash, so the words on both sides stay apart and
      // line numbers can still be counted.
      pending.append(trimmed.substr(0, trimmed.size() - 1)).push_back('\n');
      continue;
    }
    pending.append(kept);
    out.push_back({first, std::move(pending)});
    pending.clear();
    first = number + 1;
  }
  // Text that ends on a continued line still yields that line.
  if (!pending.empty()) out.push_back({first, std::move(pending)});
  return out;
}

}  // namespace

// For "win32 { LIBS += -la }" the result is an open piece "win32", a statement "LIBS += -la" and a
// close piece. Only statements carry a line number; the other two have 0. Quotes, depth and
// expansion start afresh with each logical line, so an unclosed quote or bracket cannot affect the
// next one.
std::vector<Piece> parse(std::string_view text) {
  std::vector<Piece> out;
  for (const auto& logical : logical_lines(text)) {
    std::string current;
    bool started = false, quotes = false, expansion = false;
    std::uint64_t start_line = 0, line = logical.line;
    int depth = 0;
    auto end_statement = [&] {
      const auto t = unicode::trim(current);
      if (!t.empty()) out.push_back({Piece::Kind::statement, std::string(t), start_line});
      current.clear();
      started = false;
    };
    const std::string_view t = logical.text;
    for (std::size_t i = 0; i < t.size();) {
      const std::size_t at = i;
      const char32_t c = unicode::next_scalar(t, i);
      bool ordinary = true;
      if (c == U'"') {
        quotes = !quotes;
      } else if (c == U'(' && !quotes) {
        ++depth;
      } else if (c == U')' && !quotes) {
        if (depth > 0) --depth;
      } else if (c == U'{') {
        // The brace of $${NAME} belongs to the text, and the flag makes its closing brace text
        // too. Without it, the reference would open a block.
        if (current.ends_with("$$")) {
          expansion = true;
        } else if (depth == 0 && !quotes) {
          out.push_back({Piece::Kind::open, std::string(unicode::trim(current)), 0});
          current.clear();
          started = false;
          depth = 0;
          ordinary = false;
        }
      } else if (c == U'}') {
        if (expansion) {
          expansion = false;
        } else if (depth == 0 && !quotes) {
          end_statement();
          out.push_back({Piece::Kind::close, {}, 0});
          depth = 0;
          ordinary = false;
        }
      }
      if (!ordinary) continue;
      // Leading white space does not start a statement. This test comes before the newline is
      // counted, so a statement gets the line of its first visible character.
      if (!started && !unicode::is_white_space(c)) {
        started = true;
        start_line = line;
      }
      if (c == U'\n') ++line;
      current.append(t.substr(at, i - at));
    }
    end_statement();
  }
  return out;
}

// Splitting "a,f(b,c)" at a comma gives "a" and "f(b,c)". Quotes stay in the parts, nothing is
// trimmed, and empty text gives one empty part.
std::vector<std::string> split_top(std::string_view text, char separator) {
  std::vector<std::string> out(1);
  bool quotes = false;
  int depth = 0;
  for (const char c : text) {
    if (c == '"') quotes = !quotes;
    if (c == '(' && !quotes) ++depth;
    if (c == ')' && !quotes && depth > 0) --depth;
    if (depth == 0 && !quotes && c == separator) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::vector<std::string> split_scopes(std::string_view text) {
  std::vector<std::string> out(1);
  bool quotes = false;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') quotes = !quotes;
    if (c == '(' && !quotes) ++depth;
    if (c == ')' && !quotes && depth > 0) --depth;
    if (depth == 0 && !quotes && c == ':') {
      out.emplace_back();
      continue;
    }
    out.back() += c;
    // From the first top-level '=' the rest is a value and is taken whole: "win32:LIBS += C:/lib"
    // gives "win32" and "LIBS += C:/lib", with the colon of the path kept.
    if (depth == 0 && !quotes && c == '=') {
      out.back().append(text.substr(i + 1));
      break;
    }
  }
  for (auto& piece : out) piece = std::string(unicode::trim(piece));
  return out;
}

// Quotes group but are not kept: a "b c" d gives the three words a, b c and d. An empty pair of
// quotes yields no word, and round brackets do not hold words together.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool quotes = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = unicode::next_scalar(text, i);
    if (c == U'"') {
      quotes = !quotes;
    } else if (!quotes && unicode::is_white_space(c)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(at, i - at));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace cv::arch::qmake::syntax
