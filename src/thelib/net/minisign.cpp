/*
 * Checks minisign Ed25519 signatures with OpenSSL. Key and signature arrive as Base64 of the whole
 * minisign file, so each is decoded once, split into lines, and the chosen line is decoded again.
 * parse_public_key takes the 8-byte key id and the 32-byte key from the key line. verify_file
 * first matches the key id. It then checks the file signature, over a BLAKE2b-512 digest for "ED"
 * or over the whole content for "Ed". Finally it checks the global signature over that signature
 * plus the trusted comment, and answers the comment only when both hold.
 */
#include "thelib/net/minisign.h"

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "thelib/files/file_io.h"
#include "thelib/files/hash.h"
#include "thelib/text/base64.h"

namespace thelib::minisign {
namespace {

// Key line layout: 2 algorithm bytes, an 8-byte key id and the 32-byte public key, 42 bytes in
// all.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
// Signature line layout: 2 algorithm bytes, the 8-byte key id and a 64-byte Ed25519 signature, 74
// bytes in all.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// Deleters for unique_ptr, so the OpenSSL objects are freed on every return path of
// ed25519_verify.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// The lines of a minisign file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Empty lines in the middle are kept, so verify_file's fixed indexes stay right, but a final
  // "\n" adds none. Example: "a\r\n\nb\n" gives "a", "" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Base64 inside a key or signature file; minisign pads its lines, so the strict decoder applies.
Result<std::string> decode(std::string_view text, const char* what) {
  auto bytes = base64::decode_strict(text);
  if (!bytes.ok()) return fail(std::string("Invalid ") + what + ": " + bytes.error());
  return std::move(bytes).value();
}

// `signature` must point at 64 bytes. Ed25519 hashes internally, so the digest is left null and
// the one-shot EVP_DigestVerify is used. A setup failure answers false, the same as a mismatch.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_key_file) {
  QM_TRY_ASSIGN(file, decode(base64_key_file, "public key"));
  auto lines = lines_of(file);
  // The key line is the first one that is not the untrusted comment.
  std::string_view key_line;
  // Leading empty lines and comment lines are skipped.
  for (auto line : lines) {
    if (!line.empty() && !line.starts_with("untrusted comment:")) {
      key_line = line;
      break;
    }
  }
  QM_TRY_ASSIGN(raw, decode(key_line, "public key"));
  // Only a decoded key of exactly 42 bytes starting with "Ed" is accepted.
  if (raw.size() != kKeyBytes || raw.compare(0, 2, "Ed") != 0) return fail("Invalid public key: not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

Result<std::string> verify_file(const PublicKey& key, const std::string& path, std::string_view base64_signature_file) {
  QM_TRY_ASSIGN(file, decode(base64_signature_file, "signature"));
  auto lines = lines_of(file);
  // Fixed lines: 0 untrusted comment, 1 signature, 2 trusted comment, 3 global signature. Lines
  // after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return fail("Invalid signature: not a minisign signature file");
  QM_TRY_ASSIGN(raw, decode(lines[1], "signature"));
  if (raw.size() != kSignatureBytes) return fail("Invalid signature: wrong length");
  // "ED" marks the prehashed form and "Ed" the legacy one; any other algorithm is refused.
  const bool prehashed = raw.compare(0, 2, "ED") == 0;
  if (!prehashed && raw.compare(0, 2, "Ed") != 0) return fail("Invalid signature: unknown algorithm");
  // The key id is compared before any cryptography, so a file signed with another key gets its own
  // message.
  if (std::memcmp(raw.data() + 2, key.key_id.data(), 8) != 0)
    return fail("The signature was made with another key");
  const auto* signature = reinterpret_cast<const std::uint8_t*>(raw.data() + 10);

  bool good;
  if (prehashed) {
    // Read in pieces: an update archive need not fit in memory.
    QM_TRY_ASSIGN(digest, hash::digest_file_raw(hash::Digest::Blake2b512, path));
    good = ed25519_verify(key, signature, digest);
  } else {
    // The older form signs the file itself, which Ed25519 needs whole.
    QM_TRY_ASSIGN(content, read_file_bytes(path));
    good = ed25519_verify(key, signature, content);
  }
  if (!good) return fail("The signature does not match the file");

  // The global signature covers the file's signature and the trusted comment, so the comment
  // cannot be swapped either.
  const std::string_view comment = lines[2].substr(std::strlen("trusted comment: "));
  QM_TRY_ASSIGN(global, decode(lines[3], "signature"));
  if (global.size() != 64) return fail("Invalid signature: wrong length of the global signature");
  // The global signature's message is the 64 signature bytes followed by the comment text without
  // its "trusted comment: " prefix.
  std::string signed_comment(reinterpret_cast<const char*>(signature), 64);
  signed_comment.append(comment);
  if (!ed25519_verify(key, reinterpret_cast<const std::uint8_t*>(global.data()), signed_comment))
    return fail("The signature's trusted comment does not match");
  return std::string(comment);
}

}  // namespace thelib::minisign
