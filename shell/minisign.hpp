// Ed25519 signatures in the minisign file format, checked with libsodium.
//
// A public key file is "untrusted comment: …" and one base64 line: the
// algorithm "Ed", an 8-byte key id and the 32-byte key. A signature file is
// "untrusted comment: …", a base64 line (algorithm "Ed" for the plain file or
// "ED" for its BLAKE2b-512 hash, the key id, the 64-byte signature), then
// "trusted comment: <text>" and a base64 line signing the signature followed
// by that text. Both arrive as base64 of the whole file text, as the feed and
// the application context carry them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key, or the reason the text is not a minisign public key.
std::variant<PublicKey, std::string> parse_public_key(std::string_view base64_file);

// A signature file whose trusted comment is proven to come from the key.
struct Signature {
  bool prehashed = true;  // "ED": the signature covers the file's BLAKE2b-512
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
};

// Reads the signature file and checks its key id and its trusted comment
// against `key`, without the file: what the comment vouches for can be
// judged before anything is downloaded. Else why not (a different key id,
// an unknown algorithm, a trusted comment that does not match its
// signature, a malformed signature file).
std::variant<Signature, std::string> read_signature(const PublicKey& key,
                                                    std::string_view base64_signature_file);

// nullopt when `data` is the file that `signature` signs; else why not.
std::optional<std::string> verify_file(const PublicKey& key, const Signature& signature,
                                       std::span<const std::uint8_t> data);

// The key id as minisign prints it (upper-case hex, last byte first).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace shell::minisign
