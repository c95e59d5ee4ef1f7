#define PCRE2_CODE_UNIT_WIDTH 8
#include "cv/arch/regex.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace cv::arch {

namespace {

// Bounds against catastrophic backtracking in patterns or texts that come
// from repositories: a hit is treated as no match.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;
constexpr std::size_t kJitStackBytes = 1 << 20;

}  // namespace

struct Regex::Compiled {
  pcre2_code* code = nullptr;
  std::uint32_t groups = 0;
  // The same pattern compiled anchored, made on the first anchored find:
  // PCRE2's JIT does not take PCRE2_ANCHORED at match time and would leave
  // such a match to the much slower interpreter.
  std::string pattern;
  std::uint32_t flags = 0;
  std::once_flag anchored_once;
  pcre2_code* anchored = nullptr;
  ~Compiled() {
    if (code) pcre2_code_free(code);
    if (anchored) pcre2_code_free(anchored);
  }
};

namespace {

pcre2_code* compile_with(std::string_view pattern, std::uint32_t flags) {
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  if (!cc) return nullptr;
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                                   &error, &offset, cc);
  pcre2_compile_context_free(cc);
  // Without JIT support the interpreter runs the same pattern.
  if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

std::unique_ptr<Regex::Compiled> compile_code(std::string_view pattern, const Regex::Options& o) {
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (o.dollar_endonly) flags |= PCRE2_DOLLAR_ENDONLY;
  if (o.caseless) flags |= PCRE2_CASELESS;
  if (o.multiline) flags |= PCRE2_MULTILINE;
  pcre2_code* code = compile_with(pattern, flags);
  if (!code) return nullptr;
  auto c = std::make_unique<Regex::Compiled>();
  c->code = code;
  c->pattern = pattern;
  c->flags = flags;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &c->groups);
  return c;
}

// The match limits and a JIT stack, one set per thread and shared by every
// pattern that thread runs: JIT matching ignores the depth limit and runs on
// its own stack, whose bounded size plays that part.
pcre2_match_context* thread_match_context() {
  struct Holder {
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, kJitStackBytes, nullptr);
    Holder() {
      if (!context) return;
      pcre2_set_match_limit(context, kMatchLimit);
      pcre2_set_depth_limit(context, kDepthLimit);
      if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~Holder() {
      if (context) pcre2_match_context_free(context);
      if (stack) pcre2_jit_stack_free(stack);
    }
  };
  thread_local Holder holder;
  return holder.context;
}

}  // namespace

Regex::Regex(std::unique_ptr<Compiled> c) : c_(std::move(c)) {}

Regex::Regex(std::string_view pattern, Options options) : c_(compile_code(pattern, options)) {
  if (!c_) {
    std::fprintf(stderr, "corvane: a built-in pattern does not compile: %.*s\n", static_cast<int>(pattern.size()),
                 pattern.data());
    std::abort();
  }
}

std::optional<Regex> Regex::compile(std::string_view pattern, Options options) {
  auto c = compile_code(pattern, options);
  if (!c) return std::nullopt;
  return Regex(std::move(c));
}

Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::size_t Regex::group_count() const { return c_->groups; }

int Regex::group_number(std::string_view name) const {
  const std::string n(name);
  const int r = pcre2_substring_number_from_name(c_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  return r < 0 ? -1 : r;
}

namespace {

// Match data for patterns of up to this many groups is made once per thread
// and kept (with the frames PCRE2 keeps in it) instead of once per match.
constexpr std::uint32_t kThreadPairs = 32;

pcre2_match_data* thread_match_data() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(kThreadPairs, nullptr);
    ~Holder() {
      if (data) pcre2_match_data_free(data);
    }
  };
  thread_local Holder holder;
  return holder.data;
}

Regex::Status match_at(const Regex::Compiled& c, const pcre2_code* code, std::string_view text, std::size_t start,
                       Regex::Match& out) {
  using Status = Regex::Status;
  out.groups.clear();
  if (start > text.size()) return Status::no_match;
  if (!code) return Status::limit;
  pcre2_match_data* shared = c.groups < kThreadPairs ? thread_match_data() : nullptr;
  pcre2_match_data* md = shared ? shared : pcre2_match_data_create_from_pattern(code, nullptr);
  if (!md) return Status::limit;
  pcre2_match_context* ctx = thread_match_context();
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, md, ctx);
  Status status = Status::no_match;
  if (rc >= 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const std::uint32_t pairs = pcre2_get_ovector_count(md);
    out.groups.resize(c.groups + 1);
    for (std::uint32_t i = 0; i <= c.groups && i < pairs; ++i) {
      Regex::Group& g = out.groups[i];
      // Groups from `rc` on took no part in this match.
      if (i >= static_cast<std::uint32_t>(rc) || ov[2 * i] == PCRE2_UNSET) continue;
      g.took_part = true;
      g.begin = ov[2 * i];
      g.end = ov[2 * i + 1];
      // \K can put the end before the start; such a group reads as empty.
      g.text = g.end >= g.begin ? text.substr(g.begin, g.end - g.begin) : std::string_view{};
    }
    status = Status::matched;
  } else if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) {
    status = Status::no_match;
  } else {
    // Match, depth, heap or JIT stack limits, and any other refusal.
    status = Status::limit;
  }
  if (!shared) pcre2_match_data_free(md);
  if (status != Status::matched) out.groups.clear();
  return status;
}

}  // namespace

Regex::Status Regex::find_status(std::string_view text, std::size_t start, Match& out) const {
  return match_at(*c_, c_->code, text, start, out);
}

std::optional<Regex::Match> Regex::find_anchored(std::string_view text, std::size_t at) const {
  std::call_once(c_->anchored_once, [&] { c_->anchored = compile_with(c_->pattern, c_->flags | PCRE2_ANCHORED); });
  Match m;
  if (match_at(*c_, c_->anchored, text, at, m) != Status::matched) return std::nullopt;
  return m;
}

std::optional<Regex::Match> Regex::find(std::string_view text, std::size_t start) const {
  Match m;
  if (find_status(text, start, m) != Status::matched) return std::nullopt;
  return m;
}

std::vector<Regex::Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> all;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto m = find(text, at);
    if (!m) break;
    at = next_start(text, *m);
    all.push_back(std::move(*m));
  }
  return all;
}

std::size_t Regex::next_start(std::string_view text, const Match& m) {
  if (m.end() > m.begin()) return m.end();
  // Step over one whole UTF-8 character after an empty match.
  std::size_t next = m.begin() + 1;
  while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
  return next;
}

}  // namespace cv::arch
