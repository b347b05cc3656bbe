/*
 * Computes message digests through OpenSSL's EVP interface, over bytes in memory or streamed from
 * a file. start picks the algorithm and opens a context that the unique_ptr frees on every return
 * path. Updates follow, and finish_raw ends the context once. The hexadecimal forms wrap the raw
 * results through to_hex.
 */
#include "thelib/files/hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "thelib/errors.h"
#include "thelib/files/file_io.h"

namespace thelib::hash {
namespace {

const EVP_MD* algorithm(Digest digest) {
  switch (digest) {
    case Digest::Md5: return EVP_md5();
    case Digest::Sha1: return EVP_sha1();
    case Digest::Sha256: return EVP_sha256();
    case Digest::Sha512: return EVP_sha512();
    case Digest::Blake2b512: return EVP_blake2b512();
  }
  // Reached only for a value outside the listed cases; such a value is digested as MD5.
  return EVP_md5();
}

struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context start(Digest digest) {
  Context ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), algorithm(digest), nullptr);
  return ctx;
}

std::string finish_raw(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  // len is the digest's own size, 32 bytes for SHA-256 for example, so only that part of the
  // buffer is copied.
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string to_hex(std::string_view raw) {
  static const char hex[] = "0123456789abcdef";
  // Two characters per byte, high nibble first: the byte 0xA7 gives "a7", so a 32-byte SHA-256
  // digest becomes 64 characters.
  std::string out(raw.size() * 2, '0');
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    out[2 * i] = hex[byte >> 4];
    out[2 * i + 1] = hex[byte & 0xF];
  }
  return out;
}

}  // namespace

std::string digest_bytes(Digest digest, std::string_view bytes) {
  auto ctx = start(digest);
  EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
  return to_hex(finish_raw(ctx.get()));
}

Result<std::string> digest_file(Digest digest, const std::filesystem::path& path) {
  QM_TRY_ASSIGN(raw, digest_file_raw(digest, path));
  return to_hex(raw);
}

Result<std::string> digest_file_raw(Digest digest, const std::filesystem::path& path) {
  QM_TRY_ASSIGN(fd, open_for_reading(path));
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto ctx = start(digest);
  // Small enough to stay in the core's cache between the read and the digest.
  std::vector<char> buf(64 * 1024);
  // Each chunk is fed to the digest as it arrives. A failure in reading returns before finish_raw,
  // and the context is still freed by its owner.
  QM_TRY(read_chunks(fd.get(), buf.data(), buf.size(), [&ctx](std::string_view chunk) -> Status {
    EVP_DigestUpdate(ctx.get(), chunk.data(), chunk.size());
    return {};
  }));
  return finish_raw(ctx.get());
}

}  // namespace thelib::hash
