// K&R definitions, whose parameter declarations between the list and the
// body the grammar does not read (the names and the declarations go, the
// function stays), and Microsoft's forms: an inline assembly block, an
// attribute with arguments ("__declspec(deprecated("..."))").
#include <algorithm>
#include <array>

#include "mask.h"

namespace cv::arch::c {

void old_forms(Masking& mk) {
  using SV = std::string_view;
  const auto& p = mk.p;
  const SV t = mk.t;
  const SV s = mk.s;
  std::vector<Range>& ranges = mk.ranges;
  for (const auto& m : pattern(p, Pattern::knr_definition).find_all(s)) {
    constexpr std::array<SV, 8> kNotNames = {"if", "while", "for", "switch", "return", "sizeof", "defined", "catch"};
    if (std::find(kNotNames.begin(), kNotNames.end(), m.text(1)) != kNotNames.end()) continue;
    ranges.emplace_back(m[2].begin, m[2].end);
    ranges.emplace_back(m[3].begin, m[3].end);
  }
  if (has(t, "asm"))
    for (const auto& m : pattern(p, Pattern::asm_block).find_all(s)) ranges.emplace_back(m[1].begin, m[1].end);
  if (has(t, "__declspec"))
    for (const auto& m : pattern(p, Pattern::declspec_call).find_all(s)) ranges.emplace_back(m[1].begin, m[1].end);
}

}  // namespace cv::arch::c
