/*
 * Handles slash-separated paths as plain text, without touching the file system. join() resolves a
 * relative path against a folder, glob_match() compares a pattern with a path part by part, and
 * nearest() picks the candidates that share the longest run of leading parts with a given path.
 * Joining and globbing both split through for_each_part() and drop empty parts, so doubled or
 * trailing slashes make no difference to them.
 */
#include "cv/arch/path/path.h"

#include <algorithm>

#include <cstdint>
#include <vector>

namespace cv::arch::path {

// The result is a view into `path`, empty when there is no slash: "a/b/c" gives "a/b", "a" gives
// "".
std::string_view parent(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

// Calls `f` with every part of `text` split at `sep`, empty parts included.
template <class F>
void for_each_part(std::string_view text, char sep, F&& f) {
  // An empty text still yields one empty part, and "a/" yields "a" and "".
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

// Folder "src/app" with "../lib/x" gives "src/lib/x". Backslashes are turned into slashes in
// `relative` alone, and folder parts are taken as they stand apart from empty ones. A result of ""
// means the root folder, while nullopt means an absolute path or one that climbs out.
std::optional<std::string> join(std::string_view folder, std::string_view relative) {
  std::string copy(relative);
  for (auto& c : copy) {
    if (c == '\\') c = '/';
  }
  if (!copy.empty() && (copy[0] == '/' || (copy.size() >= 2 && copy[1] == ':'))) return std::nullopt;
  // The parts are views into `folder` and `copy`, so `copy` must stay unchanged until the output
  // is built.
  std::vector<std::string_view> stack;
  for_each_part(folder, '/', [&](std::string_view p) {
    if (!p.empty()) stack.push_back(p);
  });
  bool above_root = false;
  const std::string_view rel(copy);
  for_each_part(rel, '/', [&](std::string_view p) {
    // Once the path has climbed above the root, later parts cannot bring it back: "../a" from the
    // root is refused.
    if (above_root || p.empty() || p == ".") return;
    if (p == "..") {
      if (stack.empty()) {
        above_root = true;
      } else {
        stack.pop_back();
      }
      return;
    }
    stack.push_back(p);
  });
  if (above_root) return std::nullopt;
  std::string out;
  for (const auto p : stack) {
    if (!out.empty()) out += '/';
    out.append(p);
  }
  return out;
}

namespace {

std::vector<std::string_view> glob_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  for_each_part(text, '/', [&](std::string_view p) {
    if (!p.empty() && p != ".") parts.push_back(p);
  });
  return parts;
}

// One glob part against one path part: "?" one byte, "*" any run. Classic
// greedy matching with one back-up point, which answers exactly what the
// shortest-first backtracking answers, in linear-times-star time.
bool part_match(std::string_view g, std::string_view p) {
  std::size_t gi = 0, pi = 0;
  std::size_t star = std::string_view::npos, mark = 0;
  while (pi < p.size()) {
    if (gi < g.size() && (g[gi] == '?' || (g[gi] != '*' && g[gi] == p[pi]))) {
      ++gi;
      ++pi;
    } else if (gi < g.size() && g[gi] == '*') {
      // The star first takes an empty run; on a later mismatch the run grows by one byte and
      // matching resumes after the star. With "a*b" against "acbb", the run grows to "cb" before
      // the final b fits.
      star = gi++;
      mark = pi;
    } else if (star != std::string_view::npos) {
      gi = star + 1;
      pi = ++mark;
    } else {
      return false;
    }
  }
  while (gi < g.size() && g[gi] == '*') ++gi;
  return gi == g.size();
}

}  // namespace

bool glob_match(std::string_view glob, std::string_view path) {
  const auto g = glob_parts(glob);
  const auto p = glob_parts(path);
  const std::size_t gn = g.size(), pn = p.size();
  // done[i][j]: the glob from part i matches the path from part j. Filled
  // from the back, so every (glob part, path part) pair is decided once.
  std::vector<std::uint8_t> done((gn + 1) * (pn + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint8_t& { return done[i * (pn + 1) + j]; };
  // Both sides used up is a match. The rest of this last row stays 0: path parts left over after
  // the glob fail.
  at(gn, pn) = 1;
  for (std::size_t i = gn; i-- > 0;) {
    for (std::size_t j = pn + 1; j-- > 0;) {
      if (g[i] == "**") {
        // Zero parts, or one part and "**" again.
        at(i, j) = at(i + 1, j) || (j < pn && at(i, j + 1));
      } else {
        at(i, j) = j < pn && at(i + 1, j + 1) && part_match(g[i], p[j]);
      }
    }
  }
  return at(0, 0) != 0;
}

// For "src/app/a.py", "src/app/b.py" shares two parts and "src/x.py" one, so the first is
// returned. Ties keep their input order, and if nothing is shared all candidates come back.
std::vector<std::string> nearest(std::string_view near, const std::vector<std::string>& candidates) {
  auto shared = [&](std::string_view c) {
    std::size_t n = 0;
    std::size_t a = 0;
    std::size_t b = 0;
    for (;;) {
      const auto ea = near.find('/', a);
      const auto eb = c.find('/', b);
      if (near.substr(a, ea == std::string_view::npos ? std::string_view::npos : ea - a) !=
          c.substr(b, eb == std::string_view::npos ? std::string_view::npos : eb - b))
        return n;
      ++n;
      // Stop before advancing: npos + 1 would wrap to 0 and restart at the first part.
      if (ea == std::string_view::npos || eb == std::string_view::npos) return n;
      a = ea + 1;
      b = eb + 1;
    }
  };
  std::vector<std::size_t> counts;
  std::size_t best = 0;
  for (const auto& c : candidates) {
    counts.push_back(shared(c));
    best = std::max(best, counts.back());
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (counts[i] == best) out.push_back(candidates[i]);
  return out;
}

}  // namespace cv::arch::path
