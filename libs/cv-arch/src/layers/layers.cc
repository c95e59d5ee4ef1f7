/*
 * Places modules in an ordered list of layers and reports the dependencies that point upwards,
 * from a later layer to an earlier one. judge passes each edge to against_layers, which finds both
 * end modules by id and compares the indices layer_of gives them. Index 0 is the top layer. An
 * edge with an unknown module or one outside the layers yields no finding.
 */
#include "cv/arch/layers/layers.h"

#include <algorithm>

namespace cv::arch::layers {

// The first layer with a matching pattern wins, so a module that fits two layers belongs to the
// earlier one.
std::optional<std::size_t> layer_of(const view::ModuleRow& row, const std::vector<Layer>& layers) {
  for (std::size_t i = 0; i < layers.size(); ++i)
    for (const std::string& p : layers[i].modules) {
      if (p.size() >= 2 && p.ends_with("/*")) {
        const std::string_view prefix = std::string_view(p).substr(0, p.size() - 2);
        if (row.dir == prefix || (row.dir.starts_with(prefix) && row.dir.size() > prefix.size() && row.dir[prefix.size()] == '/'))
          return i;
      } else if (p == row.name || p == row.dir) {
        return i;
      }
    }
  return std::nullopt;
}

std::optional<judge::Finding> against_layers(const view::ArchitectureView& v, const std::vector<Layer>& layers,
                                             const view::EdgeRow& edge) {
  const auto row = [&](const std::string& id) -> const view::ModuleRow* {
    const auto it = std::find_if(v.modules.begin(), v.modules.end(), [&](const view::ModuleRow& m) { return m.id == id; });
    return it == v.modules.end() ? nullptr : &*it;
  };
  const view::ModuleRow* from = row(edge.from);
  if (!from) return std::nullopt;
  const auto lf = layer_of(*from, layers);
  if (!lf) return std::nullopt;
  const view::ModuleRow* to = row(edge.to);
  if (!to) return std::nullopt;
  const auto lt = layer_of(*to, layers);
  // Dependencies within a layer or downwards are allowed: from layer 2 to layer 0 is reported,
  // from 0 to 2 is not.
  if (!lt || *lt >= *lf) return std::nullopt;
  const judge::Status status = edge.change == judge::Change::added     ? judge::Status::new_
                               : edge.change == judge::Change::removed ? judge::Status::resolved
                                                                       : judge::Status::kept;
  const std::string& a = from->name;
  const std::string& b = to->name;
  return judge::Finding{judge::FindingKind::against_layers,
                        status,
                        {edge.from, edge.to},
                        a + " (" + layers[*lf].name + ") depends on " + b + " (" + layers[*lt].name + "), a layer above it",
                        {},
                        edge.at,
                        "turn the dependency round: an interface " + a + " owns, which " + b + " implements"};
}

view::ArchitectureView judge(view::ArchitectureView v, const std::vector<Layer>& layers) {
  std::vector<judge::Finding> found;
  for (const view::EdgeRow& e : v.edges)
    if (auto f = against_layers(v, layers, e)) found.push_back(std::move(*f));
  for (judge::Finding& f : found) {
    // The comparison adds 0 or 1, so kept and resolved findings are listed without raising the
    // count.
    v.summary.new_findings += f.status == judge::Status::new_;
    v.findings.push_back(std::move(f));
  }
  return v;
}

}  // namespace cv::arch::layers
