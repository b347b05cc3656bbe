#pragma once
// The hash behind the asset table's perfect-hash layout. The generator (tools/asset_gen.cpp) and the
// look-up include this one definition, so the slots chosen at build time are the ones found at run time.
#include <cstdint>
#include <string_view>

namespace shell::assets {

struct KeyHashes {
  std::uint32_t g;   // picks the bucket
  std::uint32_t f1;  // with the bucket's displacements, picks the slot
  std::uint32_t f2;
};

inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

inline KeyHashes hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed);
  for (unsigned char c : key) h = (h ^ c) * 0x100000001b3ULL;
  const std::uint64_t a = mix64(h);
  const std::uint64_t b = mix64(a ^ 0xd6e8feb86659fd93ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

inline std::uint32_t displaced_slot(const KeyHashes& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t slots) {
  return (d2 + h.f1 * d1 + h.f2) % slots;  // wrapping 32-bit arithmetic on purpose
}

}  // namespace shell::assets
