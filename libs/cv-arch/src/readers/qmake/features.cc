// qmake feature files: the libraries a .prf declares and the further
// features its CONFIG names, a .prf.in template filled in first from the
// project that substitutes it. Worked out once per feature and reading.
#include "cv/arch/path/path.h"
#include "cv/arch/readers/qmake/eval.h"
#include "cv/arch/regex.h"

namespace cv::arch::qmake {

namespace {

using SV = std::string_view;

// The escaped form \$\$ sets no name group, which is how substituted() tells it from a reference
// such as $$NAME or $${NAME}.
const Regex& escaped_reference_pattern() {
  static const Regex re(R"(\\\$\\\$|\$\$\{?(?P<name>[A-Za-z_]\w*)\}?)");
  return re;
}

// Text between matches is copied unchanged, and a reference becomes the variable's values joined
// by single spaces: with LIBS holding -la and -lb, "x $$LIBS" gives "x -la -lb". A name missing
// from vars leaves nothing in its place.
std::string substituted(const std::string& text, const Vars& vars) {
  static const int name = escaped_reference_pattern().group_number("name");
  const auto g = static_cast<std::size_t>(name);
  std::string out;
  std::size_t last = 0;
  for (const auto& m : escaped_reference_pattern().find_all(text)) {
    out.append(text, last, m.begin() - last);
    if (m.took_part(g)) {
      if (const auto it = vars.find(std::string(m.text(g))); it != vars.end()) {
        for (std::size_t i = 0; i < it->second.size(); ++i) {
          if (i) out += ' ';
          out += it->second[i];
        }
      }
    } else {
      // Drops the backslashes only, so \$\$PWD comes out as the plain reference $$PWD.
      out += "$$";
    }
    last = m.end();
  }
  out.append(text, last);
  return out;
}

}  // namespace

// Evaluates only .pro files in the template's own folder and compares QMAKE_SUBSTITUTES values by
// file name alone. The first project that lists the template wins, in the order of paths; nullopt
// means none did.
std::optional<Vars> substitution_vars(Reading& reading, const std::string& template_path) {
  const SV folder = path::parent(template_path);
  const SV file = path::file_name(template_path);
  for (const auto& p : reading.input->paths) {
    if (path::parent(p) != folder || !p.ends_with(".pro")) continue;
    Evaluation ev = evaluate(reading, p);
    const auto it = ev.vars.find("QMAKE_SUBSTITUTES");
    if (it == ev.vars.end()) continue;
    for (const auto& v : it->second) {
      if (path::file_name(v) == file) return std::move(ev.vars);
    }
  }
  return std::nullopt;
}

std::optional<FeatureInfo> feature(Reading& reading, const std::string& name) {
  if (const auto it = reading.feature_cache.find(name); it != reading.feature_cache.end()) return it->second;
  const auto files = reading.features.find(name);
  if (files == reading.features.end() || files->second.empty()) {
    // The miss is cached too, so asking again for a feature without a file ends at the lookup
    // above.
    reading.feature_cache.emplace(name, std::nullopt);
    return std::nullopt;
  }
  const std::string p = files->second.front();
  // The filled-in pieces are stored under the template's path, so substitution runs once per path.
  // Without a matching project the references become empty, and without a text the feature parses
  // as an empty file.
  if (p.ends_with(".in") && !reading.parsed.count(p)) {
    const Vars vars = substitution_vars(reading, p).value_or(Vars{});
    const std::string* text = reading.input->text(p);
    auto pieces = syntax::parse(substituted(text ? *text : std::string(), vars));
    reading.parsed.emplace(p, std::make_shared<const std::vector<syntax::Piece>>(std::move(pieces)));
  }
  const Evaluation ev = evaluate(reading, p);
  FeatureInfo info;
  Values libs;
  if (const auto* v = ev.values("LIBNAME").first) {
    for (const auto& l : *v) libs.emplace_back(before_expansion(l));
  }
  if (const auto* v = ev.values("LIBS").first) {
    for (const auto& l : *v) {
      if (l.starts_with("-l")) libs.emplace_back(before_expansion(SV(l).substr(2)));
    }
  }
  for (auto& l : libs) {
    // Compares with the last kept library only: a, a, b, a gives a, b, a.
    if (l.empty() || (!info.libraries.empty() && info.libraries.back() == l)) continue;
    info.libraries.push_back(std::move(l));
  }
  if (const auto* v = ev.values("CONFIG").first) {
    for (const auto& c : *v) {
      // CONFIG may hold words that name no known feature; those are dropped, as is the feature's
      // own name.
      if (c == name || !reading.features.count(c)) continue;
      const Origin* o = ev.origin("CONFIG", c);
      info.features.emplace_back(c, o ? std::optional<Origin>(*o) : std::nullopt);
    }
  }
  reading.feature_cache.emplace(name, info);
  return info;
}

std::vector<FeatureInfo> all_features(Reading& reading) {
  std::vector<std::string> names;
  // The names are copied first, so no iterator into reading.features is held while feature() works
  // on the mutable reading.
  for (const auto& [name, files] : reading.features) names.push_back(name);
  std::vector<FeatureInfo> out;
  for (const auto& n : names) {
    if (auto info = feature(reading, n)) out.push_back(std::move(*info));
  }
  return out;
}

}  // namespace cv::arch::qmake
