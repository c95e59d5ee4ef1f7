// Import resolution and the test-file rule of the JavaScript and TypeScript
// rows of the language table. Only paths are looked at; what the repository
// holds is asked of `RepoView`. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/code/repo_view.h"

namespace cv::arch::javascript {

// The one repository file `spec`, written in `from`, names; empty when none.
std::vector<std::string> resolve_import(std::string_view from, std::string_view spec, const code::RepoView& files);
// The files a module path may stand for, in the order they are tried.
std::vector<std::string> candidates(std::string_view path);
// Button.test.tsx, api.spec.ts, types.test-d.ts, or under __tests__ / __mocks__.
bool is_test(std::string_view path);

}  // namespace cv::arch::javascript
