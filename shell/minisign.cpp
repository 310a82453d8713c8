/*
 * Reads minisign public keys and signatures that arrive wrapped in a further layer of base64, and
 * checks data against them with libsodium. The wrapper is decoded first, then split into lines,
 * and the key or signature line is decoded again into two algorithm letters, an 8-byte key id and
 * the payload. A signature has to be read against the parsed key before data can be verified with
 * it: reading proves only the trusted comment, and the data needs the separate check. Failures
 * come back as phrases, not exceptions.
 */
#include "shell/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace shell::minisign {

namespace {

// Four characters give three bytes, and the extra 3 cover a short last group: 56 characters get
// room for 45 bytes, of which a key line fills 42. Line ends and spaces are skipped. When given an
// end pointer, sodium reports success even if it stopped at a foreign character, hence the
// comparison with the end of the text.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n ", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The file's lines without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Blank lines are kept, so line
  // positions stay fixed, but a final line end adds no empty line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool ensure_sodium() {
  // The static runs sodium_init once, even with several threads calling, and remembers a failure
  // too. A return of 1 means it was already initialised, so only negative values are errors.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  // The id is stored lowest byte first, so it is printed from the back: bytes 01 02 up to 08 give
  // "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

std::variant<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  const auto file = from_base64(base64_file);
  if (!file) return std::string("the public key is not base64 text");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return std::string("the public key is not a minisign public key file");
  }
  const auto raw = from_base64(lines[1]);
  // Two algorithm letters, the 8-byte id and the 32-byte Ed25519 key: 42 bytes, so the copies
  // below stay in range.
  if (!raw || raw->size() != 2 + 8 + 32) {
    return std::string("the public key line has the wrong length");
  }
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::string("the public key is not an Ed25519 key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::variant<Signature, std::string> read_signature(const PublicKey& key,
                                                    std::string_view base64_signature_file) {
  if (!ensure_sodium()) return std::string("the signature library could not start");
  const auto file = from_base64(base64_signature_file);
  if (!file) return std::string("the signature is not base64 text");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::string("the signature is not a minisign signature file");
  }
  const auto sig = from_base64(lines[1]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) {
    return std::string("the signature line has the wrong length");
  }
  Signature out;
  const bool plain = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  // "Ed" signs the file's own bytes, "ED" a hash of them; verify_file picks its check by this
  // flag.
  out.prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!out.prehashed && !plain) return std::string("the signature uses an unknown algorithm");
  std::array<std::uint8_t, 8> id{};
  std::memcpy(id.data(), sig->data() + 2, 8);
  // Compared before any signature check, so a different key is reported by its id and not as a
  // mismatch.
  if (id != key.key_id) {
    return fmt::format("the signature was made with key {}, not with the trusted key {}",
                       key_id_text(id), key_id_text(key.key_id));
  }
  std::memcpy(out.signature.data(), sig->data() + 10, crypto_sign_BYTES);

  const auto comment = lines[2].substr(kTrusted.size());
  const auto global = from_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return std::string("the trusted comment's signature has the wrong length");
  }
  // The second signature covers the 64 signature bytes followed by the comment without its prefix
  // or line end, which ties the comment to this one signature.
  std::vector<std::uint8_t> signed_part(out.signature.begin(), out.signature.end());
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    return std::string("the trusted comment does not match its signature");
  }
  out.trusted_comment = std::string(comment);
  return out;
}

std::optional<std::string> verify_file(const PublicKey& key, const Signature& signature,
                                       std::span<const std::uint8_t> data) {
  if (!ensure_sodium()) return std::string("the signature library could not start");
  int bad = 0;
  if (signature.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    // Unkeyed BLAKE2b at its full 64 bytes; another length would give a different hash and no
    // signature would match.
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                      key.key.data());
  } else {
    bad = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                      key.key.data());
  }
  if (bad != 0) return std::string("the file does not match its signature");
  return std::nullopt;
}

}  // namespace shell::minisign
