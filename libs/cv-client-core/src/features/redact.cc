#include "cv/core/features/redact.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "cv/agent/text.h"
#include "cv/core/engine.h"
#include "cv/core/folds.h"
#include "cv/core/utf8_text.h"
#include "cv/log/id.h"
#include "cv/model/cbor.h"
#include "cv/model/payload.h"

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

  // The first match, or none.
  std::optional<std::string_view> first_match(std::string_view text) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(re_, nullptr), &pcre2_match_data_free);
    if (pcre2_match(re_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.get(), nullptr) < 0)
      return std::nullopt;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    return text.substr(ov[0], ov[1] - ov[0]);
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

std::string sample_of(std::string_view secret) {
  std::size_t chars = 0;
  for (unsigned char c : secret) chars += (c & 0xC0) != 0x80;
  return fmt::format("{}\u2026({} characters)", first_chars(secret, 4), chars);
}

std::optional<Finding> detector_match(const SecretPattern& pattern, std::string_view text) {
  auto hit = pattern.regex->first_match(text);
  if (!hit) return std::nullopt;
  return Finding{std::string(pattern.kind), sample_of(*hit)};
}

std::vector<Finding> scan_text(std::string_view text, const std::vector<std::string>& values) {
  std::vector<Finding> out;
  for (const auto& p : secret_patterns())
    if (auto f = detector_match(p, text)) out.push_back(std::move(*f));
  for (const auto& v : values)
    if (!v.empty() && text.find(v) != std::string_view::npos)
      out.push_back({"value of a secret environment variable", sample_of(v)});
  return out;
}

namespace {

// Walks one CBOR item, collecting its strings; false when the bytes are not
// well-formed CBOR. Map keys are walked but not collected.
class TextWalk {
 public:
  explicit TextWalk(model::ByteView in) : in_(in) {}

  bool item(bool collect, int depth = 0) {
    if (depth > 256) return false;
    std::uint8_t major = 0, info = 0;
    std::uint64_t arg = 0;
    if (!head(major, info, arg)) return false;
    switch (major) {
      case 0:
      case 1:
        return info != 31;
      case 2:
      case 3: {
        std::string out;
        if (info == 31) {
          for (;;) {
            if (at_break()) break;
            std::uint8_t m = 0, i = 0;
            std::uint64_t n = 0;
            if (!head(m, i, n) || m != major || i == 31 || !take(n, out)) return false;
          }
        } else if (!take(arg, out)) {
          return false;
        }
        if (collect) texts.push_back(agent::text::lossy_utf8(out));
        return true;
      }
      case 4:
      case 5: {
        const bool map = major == 5;
        if (info == 31) {
          while (!at_break()) {
            if (map && !item(false, depth + 1)) return false;
            if (!item(collect, depth + 1)) return false;
          }
          return true;
        }
        for (std::uint64_t k = 0; k < arg; ++k) {
          if (map && !item(false, depth + 1)) return false;
          if (!item(collect, depth + 1)) return false;
        }
        return true;
      }
      case 6:
        return info != 31 && item(collect, depth + 1);
      default:
        return info != 31 && (info < 28);
    }
  }
  bool done() const { return pos_ == in_.size(); }
  std::vector<std::string> texts;

 private:
  bool head(std::uint8_t& major, std::uint8_t& info, std::uint64_t& arg) {
    if (pos_ >= in_.size()) return false;
    const std::uint8_t b = in_[pos_++];
    major = b >> 5;
    info = b & 0x1f;
    if (info < 24) {
      arg = info;
      return true;
    }
    if (info > 27) return info == 31 && (major >= 2 && major <= 5);
    const std::size_t n = std::size_t{1} << (info - 24);
    if (in_.size() - pos_ < n) return false;
    arg = 0;
    for (std::size_t i = 0; i < n; ++i) arg = (arg << 8) | in_[pos_++];
    return true;
  }
  bool at_break() {
    if (pos_ < in_.size() && in_[pos_] == 0xff) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool take(std::uint64_t n, std::string& out) {
    if (in_.size() - pos_ < n) return false;
    out.append(reinterpret_cast<const char*>(in_.data() + pos_), static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  model::ByteView in_;
  std::size_t pos_ = 0;
};

// How many of a device's events in a stream, from the first, need no
// redaction; kept in the engine while it lives.
struct ShareResume {
  std::map<std::pair<std::string, std::string>, std::uint64_t> clean;
};

}  // namespace

std::vector<std::string> payload_texts(model::ByteView payload) {
  TextWalk walk(payload);
  if (walk.item(true) && walk.done()) return std::move(walk.texts);
  return {agent::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()))};
}

model::Redact payload_place(model::ByteView payload, std::string reason) {
  return model::Redact::of_payload(payload, std::move(reason));
}

Result<std::set<std::string>, CoreError> redactions(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  std::unordered_map<std::string, model::Redact> found;
  lib::redactions(*s, s->of_kind(model::KnownKind::Redact), found);
  std::set<std::string> out;
  for (auto& [hash, r] : found) out.insert(hash);
  return out;
}

Result<std::vector<SecretFinding>, CoreError> share_preview(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(std::set<std::string> withheld, redactions(engine, stream));
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  const model::DeviceId& device = engine.store.device();
  auto& resume = engine.memo<ShareResume>().clean[{id::to_text(s->id()), id::to_text(device)}];
  const auto events = s->device_events(device);
  const std::vector<std::string>& values = secret_env_values();
  std::vector<SecretFinding> out;
  std::uint64_t clean = resume;
  for (std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(resume, events.size())); i < events.size(); ++i) {
    const model::Event& e = events[i];
    bool found = false;
    const std::string hash = e.payload_hash().to_hex();
    if (e.kind() != model::KnownKind::Redact && !withheld.contains(hash)) {
      if (const auto payload = s->payload(e.payload_hash())) {
        for (const std::string& text : payload_texts(*payload)) {
          for (auto& f : scan_text(text, values)) {
            out.push_back({e.id().to_hex(), std::string(e.kind().name()), std::move(f.what), std::move(f.sample)});
            found = true;
          }
        }
      }
    }
    // Clean history is not scanned again; an event with a finding is, until
    // it is redacted.
    if (!found && e.device_seq() == clean + 1) clean = e.device_seq();
  }
  resume = clean;
  return out;
}

Result<std::uint64_t, CoreError> redact(Engine& engine, std::string_view stream, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(std::vector<SecretFinding> found, share_preview(engine, stream));
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  std::vector<model::Redact> seal;
  for (const auto& f : found) {
    const model::Event* event = nullptr;
    for (const auto& e : s->device_events(engine.store.device()))
      if (e.id().to_hex() == f.event) event = &e;
    if (event == nullptr) continue;
    const std::string hash = event->payload_hash().to_hex();
    if (std::any_of(seal.begin(), seal.end(), [&](const model::Redact& r) { return r.payload_hash == hash; })) continue;
    const auto payload = s->payload(event->payload_hash());
    if (!payload) continue;
    seal.push_back(payload_place(*payload, f.what));
  }
  std::uint64_t sealed = 0;
  for (const auto& r : seal) {
    CV_TRY(engine.seal_bytes(stream, model::KnownKind::Redact, model::event::encode_payload(r), id::new_txn(), now_ms));
    ++sealed;
  }
  return sealed;
}

}  // namespace cv::core::redact
