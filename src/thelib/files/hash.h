#pragma once
// Digests as lower-case hexadecimal text.
#include <filesystem>
#include <string>
#include <string_view>

#include "thelib/result.h"

namespace thelib::hash {

enum class Digest { Md5, Sha1, Sha256, Sha512, Blake2b512 };

std::string digest_bytes(Digest digest, std::string_view bytes);

// Reads the file in pieces, so memory stays bounded whatever its size.
Result<std::string> digest_file(Digest digest, const std::filesystem::path& path);
// The same digest as raw bytes.
Result<std::string> digest_file_raw(Digest digest, const std::filesystem::path& path);

inline std::string calc_sha1(std::string_view bytes) { return digest_bytes(Digest::Sha1, bytes); }
inline std::string calc_sha256(std::string_view bytes) { return digest_bytes(Digest::Sha256, bytes); }
inline std::string calc_sha512(std::string_view bytes) { return digest_bytes(Digest::Sha512, bytes); }

}  // namespace thelib::hash
