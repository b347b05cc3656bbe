#pragma once
// Minisign signatures (Ed25519), as update archives are signed: the legacy form signs the file
// itself ("Ed"), the prehashed form its BLAKE2b-512 digest ("ED"). Both check a trusted comment
// with a second, global signature.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "thelib/result.h"

namespace thelib::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The public key from the Base64 text of a minisign key file (a comment line and the key line),
// the form the build setting holds.
Result<PublicKey> parse_public_key(std::string_view base64_key_file);

// Checks the file at `path` against a signature given as the Base64 text of a .minisig file.
// Answers the trusted comment.
Result<std::string> verify_file(const PublicKey& key, const std::string& path, std::string_view base64_signature_file);

}  // namespace thelib::minisign
