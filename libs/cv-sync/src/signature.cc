/*
 * Checks a downloaded release against its publisher's minisign signature, in two stages.
 * verify_signature parses the key and signature texts, checks the signed comment and compares the
 * file name and version in it, all without the file's contents. StreamCheck then hashes the
 * contents piece by piece and checks the main signature over that hash. A file is verified only
 * when both stages succeed.
 */
#include "cv/sync/signature.h"

#include <cstring>

#include "cv/model/wire.h"

namespace cv::sync {

namespace {

std::string trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: 0xE2 shifted right by 4 is 14, so 3
    // bytes. A continuation byte in lead position, such as 0x80, matches no case and gives 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The lines of a minisign file, without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A final line end adds no empty line: "a\r\nb\n" gives "a" and "b".
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

SyncError refusal(std::string_view name, std::string_view reason) {
  return SyncError::refused(std::string(name) + ": " + std::string(reason));
}

}  // namespace

// The whole key or signature file arrives wrapped in base64. This removes that outer layer; the
// lines inside carry base64 of their own.
std::optional<std::string> decode_text(std::string_view text) {
  auto bytes = model::base64_decode(trim(text));
  if (!bytes) return std::nullopt;
  std::string s(bytes->begin(), bytes->end());
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

// The comment is a list of entries separated by tabs, and the first one with the prefix wins. In
// "timestamp:1\tfile:app.bin", the prefix "file:" gives "app.bin".
std::optional<std::string> comment_entry(const Signature& signature, std::string_view prefix) {
  std::string_view c = signature.trusted_comment;
  while (true) {
    std::size_t tab = c.find('\t');
    std::string_view piece = c.substr(0, tab);
    if (piece.rfind(prefix, 0) == 0) return std::string(piece.substr(prefix.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    c.remove_prefix(tab + 1);
  }
}

std::optional<ReleaseKey> read_release_key(std::string_view key_text) {
  auto text = decode_text(key_text);
  if (!text) return std::nullopt;
  auto lines = lines_of(*text);
  if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0) return std::nullopt;
  auto raw = model::base64_decode(lines[1]);
  // 42 bytes are the 2 algorithm letters, an 8-byte key id and a 32-byte Ed25519 public key, which
  // the copies below take from offsets 2 and 10.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  ReleaseKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

std::optional<Signature> read_signature(std::string_view signature_text) {
  auto text = decode_text(signature_text);
  if (!text) return std::nullopt;
  auto lines = lines_of(*text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
    return std::nullopt;
  auto raw = model::base64_decode(lines[1]);
  auto global = model::base64_decode(lines[3]);
  // 74 bytes are 2 algorithm letters, an 8-byte key id and a 64-byte signature; the global
  // signature stands alone with its 64.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return std::nullopt;
  Signature s;
  if ((*raw)[0] != 'E') return std::nullopt;
  // "ED" marks a signature over a hash of the file, "Ed" one over the file itself. Both parse, but
  // verify_signature accepts only the first.
  if ((*raw)[1] == 'D') s.prehashed = true;
  else if ((*raw)[1] != 'd') return std::nullopt;
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  s.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

// Success here says nothing yet about the file's bytes; the result must go to a StreamCheck that
// sees them all.
Result<CheckedSignature, SyncError> verify_signature(std::string_view key_text, std::string_view signature_text,
                                                     std::string_view name,
                                                     const std::optional<std::string>& offered) {
  if (sodium_init() < 0) return cv::err(refusal(name, "the signature library cannot start"));
  auto key = read_release_key(key_text);
  if (!key) return cv::err(refusal(name, "this app's release key is not a signing key"));
  auto sig = read_signature(signature_text);
  if (!sig) return cv::err(refusal(name, std::string(name) + ".sig is not a signature"));
  // The prehashed form is required because StreamCheck verifies a hash and does not keep the
  // contents.
  if (sig->key_id != key->key_id || !sig->prehashed) return cv::err(refusal(name, "signed with another publisher's key"));
  // The comment is believed only once the publisher's global signature
  // over it holds.
  std::string signed_part(reinterpret_cast<const char*>(sig->signature.data()), 64);
  // The global signature covers the 64 signature bytes followed directly by the comment, which
  // ties this comment to this signature.
  signed_part += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_signature.data(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key->public_key.data()) != 0)
    return cv::err(refusal(name, "its trusted comment is not the one the publisher signed"));
  auto file = comment_entry(*sig, "file:");
  // Comparing the name stops a genuine signature for one file from being accepted for another.
  if (!file || *file != name) return cv::err(refusal(name, "the signature is for " + (file ? *file : "another file")));
  auto version = comment_entry(*sig, "version:");
  // Versions are compared only when the comment holds one and the caller passes an offered one.
  if (version && offered && *version != *offered)
    return cv::err(refusal(name, "it is version " + *version + ", while the team server offers " + *offered));
  return CheckedSignature{*key, std::move(*sig), version};
}

StreamCheck::StreamCheck(const CheckedSignature& checked) : checked_(checked) {
  // No key and the largest output, 64 bytes, give the BLAKE2b hash that minisign signs in
  // prehashed mode.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void StreamCheck::update(std::string_view piece) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Call once, after the last update: finalizing ends the hash state, so no more pieces can follow.
bool StreamCheck::finish() {
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state_, hash, sizeof hash);
  return crypto_sign_verify_detached(checked_.signature.signature.data(), hash, sizeof hash,
                                     checked_.key.public_key.data()) == 0;
}

}  // namespace cv::sync
