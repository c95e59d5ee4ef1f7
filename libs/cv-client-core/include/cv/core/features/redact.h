// What looks like a secret in a text: the fixed table of secret patterns,
// the secret values of the program's own environment, and masking both.
// Both lists are built once, on first use, from any thread, and live as long
// as the process; a later change of the environment is not seen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cv::core::redact {

class Pattern;

struct SecretPattern {
  std::string_view kind;  // the label shown to the user and kept as a Redact's reason
  const Pattern* regex;
};

// The nine patterns in table order.
const std::vector<SecretPattern>& secret_patterns();

// Values of environment variables whose name reads as a secret's, at least
// 8 bytes long and without "/", in the environment's order.
const std::vector<std::string>& secret_env_values();

// Whether a variable name reads as a secret's (case ignored, anywhere).
bool is_secret_name(std::string_view name);

// Every match of every pattern, then every occurrence of every secret
// environment value, replaced by "[secret]".
std::string mask_secrets(std::string_view text);

// The same over a given value list (tests, and callers holding their own).
std::string mask_secrets(std::string_view text, const std::vector<std::string>& values);

}  // namespace cv::core::redact
