#include "cv/core/features/redact.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

extern char** environ;

namespace cv::core::redact {

// One compiled expression, UTF and Unicode classes on.
class Pattern {
 public:
  explicit Pattern(std::string_view expression) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    re_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                        PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
    if (re_ == nullptr) {
      std::fputs("secret pattern compiles\n", stderr);
      std::abort();
    }
  }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  ~Pattern() { pcre2_code_free(re_); }

  // Every match, left to right and non-overlapping, replaced by `with`.
  std::string replace_all(std::string_view text, std::string_view with) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(re_, nullptr), &pcre2_match_data_free);
    std::string out;
    std::size_t at = 0;
    while (at <= text.size()) {
      int rc = pcre2_match(re_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at, 0, md.get(), nullptr);
      if (rc < 0) break;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
      out.append(text.substr(at, ov[0] - at));
      out.append(with);
      // No pattern matches the empty text, but a zero-length match must
      // still move on.
      at = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
      if (ov[1] == ov[0] && ov[0] < text.size()) out.push_back(text[ov[0]]);
    }
    if (at < text.size()) out.append(text.substr(at));
    return out;
  }

  bool search(std::string_view text) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(re_, nullptr), &pcre2_match_data_free);
    return pcre2_match(re_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.get(), nullptr) >= 0;
  }

 private:
  pcre2_code* re_ = nullptr;
};

namespace {

constexpr std::string_view kMask = "[secret]";

const Pattern& key_pattern() {
  static const Pattern p("(?i)(token|secret|password|passwd|api_?key|private_?key|credential)");
  return p;
}

}  // namespace

const std::vector<SecretPattern>& secret_patterns() {
  static const std::vector<SecretPattern> table = [] {
    struct Row {
      std::string_view kind;
      std::string_view expression;
    };
    static constexpr Row rows[] = {
        {"private key", "-----BEGIN[A-Z ]* PRIVATE KEY-----"},
        {"GitLab token", "\\bglpat-[A-Za-z0-9_\\-]{20,}"},
        {"GitHub token", "\\bgh[pousr]_[A-Za-z0-9]{30,}"},
        {"AWS access key", "\\b(?:AKIA|ASIA)[A-Z0-9]{16}\\b"},
        {"Slack token", "\\bxox[baprs]-[A-Za-z0-9\\-]{10,}"},
        {"Anthropic API key", "\\bsk-ant-[A-Za-z0-9_\\-]{20,}"},
        {"OpenAI API key", "\\bsk-(?:proj-)?[A-Za-z0-9_\\-]{32,}"},
        {"JSON web token", "\\beyJ[A-Za-z0-9_\\-]{10,}\\.eyJ[A-Za-z0-9_\\-]{10,}\\.[A-Za-z0-9_\\-]{10,}"},
        {"password or secret assignment",
         "(?i)\\b(?:password|passwd|secret|api[_\\-]?key|access[_\\-]?token|auth[_\\-]?token)\\s*[:=]\\s*[\"']?"
         "[^\\s'\"`]{8,}"},
    };
    std::vector<SecretPattern> out;
    for (const auto& r : rows) out.push_back({r.kind, new Pattern(r.expression)});  // kept for the process
    return out;
  }();
  return table;
}

bool is_secret_name(std::string_view name) { return key_pattern().search(name); }

const std::vector<std::string>& secret_env_values() {
  static const std::vector<std::string> values = [] {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view name = entry.substr(0, eq);
      std::string_view value = entry.substr(eq + 1);
      if (value.size() < 8 || value.find('/') != std::string_view::npos) continue;
      if (is_secret_name(name)) out.emplace_back(value);
    }
    return out;
  }();
  return values;
}

std::string mask_secrets(std::string_view text, const std::vector<std::string>& values) {
  std::string out(text);
  for (const auto& p : secret_patterns()) out = p.regex->replace_all(out, kMask);
  for (const auto& v : values) {
    if (v.empty()) continue;
    std::string next;
    std::size_t at = 0;
    for (std::size_t hit; (hit = out.find(v, at)) != std::string::npos; at = hit + v.size()) {
      next.append(out, at, hit - at);
      next.append(kMask);
    }
    next.append(out, at, std::string::npos);
    out = std::move(next);
  }
  return out;
}

std::string mask_secrets(std::string_view text) { return mask_secrets(text, secret_env_values()); }

}  // namespace cv::core::redact
