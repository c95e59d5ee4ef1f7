// The review policy's architecture layers, top to bottom, checked against
// the dependency rows of a module view: a dependency on a module of a
// higher layer is an against-layers finding. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cv/arch/view/view.h"

namespace cv::arch::layers {

struct Layer {
  std::string name;
  // "src/*" holds a folder and everything under it; other texts name a
  // module or a folder exactly.
  std::vector<std::string> modules;
  bool operator==(const Layer&) const = default;
};

// The view with its against-layers findings appended and counted.
view::ArchitectureView judge(view::ArchitectureView v, const std::vector<Layer>& layers);
std::optional<judge::Finding> against_layers(const view::ArchitectureView& v, const std::vector<Layer>& layers,
                                             const view::EdgeRow& edge);
// The first layer with a pattern matching the module's name or folder.
std::optional<std::size_t> layer_of(const view::ModuleRow& row, const std::vector<Layer>& layers);

}  // namespace cv::arch::layers
