/*
 * Turns CMake text into a flat list of commands and evaluates a small part of the language over
 * it. The parser records each command with its arguments still unexpanded, so one list can be read
 * against different scopes. expand() and expand_list() substitute a Scope's variables into an
 * argument, and assignment() uses them to work out what a set, list, string or
 * get_filename_component command would store. assign() then writes that result back into the
 * Scope, so commands have to be applied in order for later references to see earlier values.
 */
#include "cv/arch/readers/cmake/language.h"

#include <algorithm>

#include "cv/arch/regex.h"
#include "cv/arch/unicode.h"

namespace cv::arch::cmake {

namespace {

bool is_identifier(char32_t c) {
  return c == U'_' || (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

// Code points up to 0x7F are settled by the two plain tests, so the Unicode lookup runs just for
// the rest.
bool is_arg_space(char32_t c) { return c == U' ' || (c >= 0x09 && c <= 0x0D) || (c > 0x7F && unicode::is_white_space(c)); }

// Scans the text in one pass, with i_ as the cursor shared by run(), arguments() and
// skip_comment(). An instance is good for a single run(), which moves out_ away and leaves the
// cursor at the end.
class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  std::vector<Command> run() {
    std::string name;
    std::size_t name_at = 0;
    // Set once blanks follow a name. A "(" may still come after them, but another word starts a
    // new name: in "foo bar(" the command is bar.
    bool gap = false;
    while (i_ < t_.size()) {
      const std::size_t at = i_;
      const char32_t c = unicode::next_scalar(t_, i_);
      if (c == U'#') {
        skip_comment();
        name.clear();
        gap = false;
      } else if (is_identifier(c)) {
        if (gap) {
          name.clear();
          gap = false;
        }
        if (name.empty()) name_at = at;
        // The cast loses nothing, as is_identifier() accepts ASCII alone.
        name += static_cast<char>(c);
      } else if (c == U'(') {
        if (!name.empty()) {
          // Moves i_ past the closing parenthesis, so the loop goes on with the text after the
          // command.
          arguments(name, name_at);
          name.clear();
          gap = false;
        }
      } else if (c == U' ' || c == U'\t') {
        if (!name.empty()) gap = true;
      } else {
        // Anything else, a line feed included, breaks the link between a name and a later "(".
        name.clear();
        gap = false;
      }
    }
    // Offsets become lines.
    std::vector<std::size_t> feeds;
    for (std::size_t k = 0; k < t_.size(); ++k) {
      if (t_[k] == '\n') feeds.push_back(k);
    }
    auto line_of = [&](std::uint64_t offset) {
      return 1 + static_cast<std::uint64_t>(std::lower_bound(feeds.begin(), feeds.end(), offset) - feeds.begin());
    };
    // Until here line and arg_lines hold byte offsets; this must run exactly once per command.
    for (auto& cmd : out_) {
      cmd.line = line_of(cmd.line);
      for (auto& l : cmd.arg_lines) l = line_of(l);
    }
    return std::move(out_);
  }

 private:
  void skip_comment() {
    if (i_ >= t_.size()) return;
    const char32_t c = unicode::next_scalar(t_, i_);
    if (c == U'\n') return;
    const char until = c == U'[' ? ']' : '\n';
    const auto end = t_.find(until, i_);
    i_ = end == std::string_view::npos ? t_.size() : end + 1;
  }

  // Expects i_ just past the opening parenthesis. The command is recorded even when the text ends
  // before its closing one.
  void arguments(const std::string& name, std::size_t name_at) {
    Command cmd;
    cmd.name = name;
    // Command names are matched without regard to case, so "SET" is stored as "set", the form
    // assignment() compares with. Arguments keep their case.
    for (auto& ch : cmd.name) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    cmd.line = name_at;  // an offset until the end of the parse
    std::string current;
    std::size_t current_at = 0;
    // Inner parentheses are counted but not stored, so that the first inner ")" does not end the
    // command: if(NOT (A OR B)) yields NOT, A, OR, B.
    int depth = 0;
    // args, arg_lines and quoted grow together here and in the quoted branch; entry i of each
    // describes the same argument. The clear() gives the moved-from string a known state before
    // reuse.
    auto end_current = [&] {
      if (current.empty()) return;
      cmd.args.push_back(std::move(current));
      cmd.arg_lines.push_back(current_at);
      cmd.quoted.push_back(0);
      current.clear();
    };
    auto append = [&](std::string_view s, std::size_t at) {
      // Only the first piece sets the position, so an argument built from several pieces is placed
      // where it begins.
      if (current.empty()) current_at = at;
      current.append(s);
    };
    while (i_ < t_.size()) {
      const std::size_t at = i_;
      const char32_t c = unicode::next_scalar(t_, i_);
      const std::string_view raw = t_.substr(at, i_ - at);
      if (is_arg_space(c)) {
        end_current();
      } else if (c == U')') {
        if (depth == 0) break;
        --depth;
      } else if (c == U'(') {
        ++depth;
      } else if (c == U'#') {
        skip_comment();
      } else if (c == U'"' && !current.empty()) {
        // A quote inside an unquoted argument is an ordinary character: A="x" stays one argument
        // with its quotes.
        current += '"';
      } else if (c == U'"') {
        std::string q;
        while (i_ < t_.size()) {
          const std::size_t k = i_;
          const char32_t d = unicode::next_scalar(t_, i_);
          if (d == U'"') break;
          // The backslash is dropped and the whole character after it is kept, so \" adds a quote
          // instead of closing the string.
          if (d == U'\\') {
            if (i_ >= t_.size()) break;
            const std::size_t e = i_;
            unicode::next_scalar(t_, i_);
            q.append(t_.substr(e, i_ - e));
            continue;
          }
          q.append(t_.substr(k, i_ - k));
        }
        // Pushed directly rather than through end_current(), which would drop an empty argument;
        // "" counts as an argument.
        cmd.args.push_back(std::move(q));
        cmd.arg_lines.push_back(at);
        cmd.quoted.push_back(1);
      } else if (c == U'\\') {
        if (i_ >= t_.size()) {
          append("\\", at);
        } else {
          const std::size_t e = i_;
          unicode::next_scalar(t_, i_);
          append(t_.substr(e, i_ - e), at);
        }
      } else {
        append(raw, at);
      }
    }
    // The last argument may touch the ")" with no space to end it.
    end_current();
    out_.push_back(std::move(cmd));
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::vector<Command> out_;
};

std::vector<std::string> split_items(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(';', start);
    // On the last piece the count is npos, which takes the rest of the text. Empty pieces are
    // skipped, so "a;;b" gives a and b, and "" gives nothing.
    const auto piece = s.substr(start, at == std::string_view::npos ? at : at - start);
    if (!piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The items of the arguments from position k (0-based), up to PARENT_SCOPE
// or CACHE.
std::vector<std::string> items_from(const Scope& scope, const Command& c, std::size_t k) {
  std::vector<std::string> out;
  for (std::size_t i = k; i < c.args.size(); ++i) {
    // The stop words are compared after expansion, so one that comes out of a variable's value
    // ends the list as well.
    for (auto& item : expand_list(scope, c.args[i])) {
      if (item == "PARENT_SCOPE" || item == "CACHE") return out;
      out.push_back(std::move(item));
    }
  }
  return out;
}


// The items from position k joined with ";", as string() reads its input.
std::string joined_items(const Scope& scope, const Command& c, std::size_t k) {
  std::string input;
  bool first = true;
  for (const auto& item : items_from(scope, c, k)) {
    if (!first) input += ';';
    input += item;
    first = false;
  }
  return input;
}

// string(REGEX REPLACE): every match replaced, \0 to \9 naming its groups;
// nothing for a pattern that does not compile.
std::optional<std::string> regex_replace(const std::string& pattern, const std::string& replacement,
                                         const std::string& input) {
  const auto re = Regex::compile(pattern);
  if (!re) return std::nullopt;
  std::string out;
  std::size_t at = 0;
  // With pattern v([0-9]+), replacement n\1 and input xv12y, the text before the match is copied,
  // then n and group 1, then the tail: xn12y.
  for (const auto& m : re->find_all(input)) {
    out.append(input, at, m.begin() - at);
    for (std::size_t k = 0; k < replacement.size(); ++k) {
      const char ch = replacement[k];
      // A backslash not followed by a digit is copied as it stands. The ++k below steps over the
      // digit so that it is not copied too.
      if (ch == '\\' && k + 1 < replacement.size() && replacement[k + 1] >= '0' && replacement[k + 1] <= '9') {
        out.append(m.text(static_cast<std::size_t>(replacement[++k] - '0')));
      } else {
        out += ch;
      }
    }
    at = m.end();
  }
  out.append(input, at);
  return out;
}

}  // namespace

std::vector<Command> parse(std::string_view text) { return Parser(text).run(); }

// Returns the index of the closer that ends the block opened at start, or commands.size() if there
// is none. For if, if, endif, endif from 0 the depth goes 1, 2, 1 and the result is 3.
std::size_t block_end(const std::vector<Command>& commands, std::size_t start,
                      const std::vector<std::string_view>& openers, const std::vector<std::string_view>& closers) {
  if (start >= commands.size() || closers.empty()) return commands.size();
  auto in = [](const std::vector<std::string_view>& names, const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  long depth = in(openers, commands[start].name) ? 1 : (in(closers, commands[start].name) ? -1 : 0);
  for (std::size_t i = start + 1; i < commands.size(); ++i) {
    if (in(openers, commands[i].name)) {
      ++depth;
    } else if (in(closers, commands[i].name)) {
      if (depth == 1) return i;
      --depth;
    }
  }
  return commands.size();
}

std::string expand(const Scope& scope, std::string_view text) {
  if (text.find("${") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // Positions in out, not in text, of the references still open. Inner ones close first, so with
  // B=x the text ${A_${B}} becomes ${A_x} before A_x is looked up.
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      open.push_back(out.size());
      out += "${";
      ++i;
    } else if (text[i] == '}' && !open.empty()) {
      const std::size_t at = open.back();
      open.pop_back();
      const std::string name = out.substr(at + 2);
      // A name that still holds an unresolved inner reference is not looked up. Unknown references
      // stay in the output as written, and a substituted value is not scanned again.
      auto it = scope.values.empty() || name.find("${") != std::string::npos ? scope.values.end()
                                                                              : scope.values.find(name);
      if (it != scope.values.end()) {
        out.resize(at);
        out += it->second;
      } else {
        out += '}';
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> expand_list(const Scope& scope, std::string_view text) {
  return split_items(expand(scope, text));
}

// The two vectors run in parallel: every item that one argument expands to carries that argument's
// line.
std::pair<std::vector<std::string>, std::vector<std::uint64_t>> expand_args(const Scope& scope, const Command& c) {
  std::pair<std::vector<std::string>, std::vector<std::uint64_t>> out;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    for (auto& item : expand_list(scope, c.args[i])) {
      out.first.push_back(std::move(item));
      out.second.push_back(c.arg_lines[i]);
    }
  }
  return out;
}

// The variable name is returned unexpanded, and assign() expands it. Nothing is returned for a
// command that is not understood, so the scope stays as it was.
std::optional<Assignment> assignment(const Scope& scope, const Command& c) {
  const auto& a = c.args;
  if (c.name == "set" && !a.empty()) return Assignment{a[0], items_from(scope, c, 1), false};
  if (c.name == "list" && a.size() >= 2 && a[0] == "APPEND") return Assignment{a[1], items_from(scope, c, 2), true};
  if (c.name == "string" && a.size() >= 5 && a[0] == "REGEX" && a[1] == "REPLACE") {
    auto result = regex_replace(expand(scope, a[2]), expand(scope, a[3]), joined_items(scope, c, 5));
    if (!result) return std::nullopt;
    return Assignment{a[4], {std::move(*result)}, false};
  }
  if (c.name == "string" && a.size() >= 2) {
    if (a.size() >= 4 && a[0].size() == 7) {
      if (a[0] != "REPLACE") return std::nullopt;
      const auto match = expand(scope, a[1]), replacement = expand(scope, a[2]);
      const std::string input = joined_items(scope, c, 4);
      std::string result;
      if (match.empty()) {
        // Before every character, not every byte: the text stays UTF-8.
        for (std::size_t at = 0; at < input.size();) {
          std::size_t next = at;
          unicode::next_scalar(input, next);
          result.append(replacement).append(input, at, next - at);
          at = next;
        }
        // Once more after the last character: "ab" with "-" gives "-a-b-".
        result.append(replacement);
      } else {
        std::size_t at = 0;
        while (true) {
          const auto hit = input.find(match, at);
          if (hit == std::string::npos) break;
          result.append(input, at, hit - at).append(replacement);
          // The search resumes after the match in the input, so replaced text is never matched
          // again: "aaa" with "aa" to "b" gives "ba".
          at = hit + match.size();
        }
        result.append(input, at);
      }
      return Assignment{a[3], {result}, false};
    }
    if (a[0] == "CONCAT") {
      std::string value;
      for (std::size_t i = 2; i < a.size(); ++i) value += expand(scope, a[i]);
      return Assignment{a[1], {value}, false};
    }
    return std::nullopt;
  }
  if (c.name == "get_filename_component" && a.size() >= 3) {
    const auto p = expand(scope, a[1]);
    const auto slash = p.rfind('/');
    std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
    // Cut at the first dot, not the last: foo.tar.gz gives foo.
    if (a[2] == "NAME_WE") file = file.substr(0, file.find('.'));
    return Assignment{a[0], {file}, false};
  }
  return std::nullopt;
}

// Values are stored as a list without repeats: a;b with b;c appended becomes a;b;c. With
// accumulate the old items are kept even for a plain set, and the name is entered in hidden.
void assign(Scope& scope, const Command& c, bool accumulate) {
  const auto a = assignment(scope, c);
  if (!a) return;
  const std::string name = expand(scope, a->name);
  if (accumulate) scope.hidden.insert(name);
  std::string old;
  if (a->append || accumulate) {
    if (auto it = scope.values.find(name); it != scope.values.end()) old = it->second;
  }
  std::vector<std::string> items;
  std::set<std::string> seen;
  auto take = [&](std::string_view v) {
    // A value may itself be a list, such as the text a string() command produced, so it is split
    // before repeats are dropped.
    for (auto& piece : split_items(v)) {
      if (seen.insert(piece).second) items.push_back(std::move(piece));
    }
  };
  take(old);
  for (const auto& v : a->values) take(v);
  std::string joined;
  for (const auto& item : items) {
    if (!joined.empty()) joined += ';';
    joined += item;
    // Stops the joined text from growing much past the limit; the test below then discards it.
    if (joined.size() > kMaxValueBytes) break;
  }
  if (joined.size() <= kMaxValueBytes) {
    scope.values.insert_or_assign(name, std::move(joined));
  } else {
    // A value over the limit is removed whole rather than cut short, so later references to the
    // name stay unexpanded.
    scope.values.erase(name);
    scope.hidden.insert(name);
  }
}

}  // namespace cv::arch::cmake
