/*
 * Encodes bytes to standard Base64 through OpenSSL's EVP_EncodeBlock and decodes it by hand in two
 * modes, both reading one 256-entry reverse table built at compile time. decode_strict reads every
 * quad but the last as plain symbols, then checks the tail for padding, length and zero trailing
 * bits, and names the failing byte and offset. decode_forgiving streams symbols through a bit
 * accumulator, skips white space and checks the padding only at the end.
 */
#include "thelib/text/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace thelib::base64 {
namespace {

// Marks bytes outside the alphabet; it cannot collide with a symbol value, which runs only from 0
// to 63.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Maps each alphabet character to its index, 'A' to 0 through '/' to 63; '=' stays invalid and
  // each decoder handles it on its own.
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kTable = make_table();

Error invalid_symbol(std::size_t offset, unsigned char byte) {
  return fail(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4 + 1);
  // EVP_EncodeBlock takes an int length: feed it whole groups of three bytes at a time.
  constexpr std::size_t kBlock = 3 * 1024 * 1024;
  for (std::size_t pos = 0; pos < bytes.size(); pos += kBlock) {
    const std::size_t n = std::min(kBlock, bytes.size() - pos);
    const std::size_t at = out.size();
    // Each group of three bytes, the last padded, yields four characters, and EVP_EncodeBlock also
    // writes a terminating NUL; the extra byte is room for it, and the resize after the call trims
    // back to the returned count, which leaves the NUL out. Example: 4 bytes take (4+2)/3*4 = 8
    // characters.
    out.resize(at + (n + 2) / 3 * 4 + 1);
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                  reinterpret_cast<const unsigned char*>(bytes.data() + pos), static_cast<int>(n));
    out.resize(at + static_cast<std::size_t>(written));
  }
  return out;
}

Result<std::string> decode_strict(std::string_view text) {
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;
  // A lone trailing byte that is no symbol (a final line break, say) is named as such rather
  // than reported as a bad length.
  if (rem == 1) {
    auto last = static_cast<unsigned char>(text[len - 1]);
    if (last != kPad && kTable[last] == kInvalid) return invalid_symbol(len - 1, last);
  }
  // Every quad but the last is plain symbols; the last may carry the padding.
  std::size_t body = len - rem;
  // When the length divides by four, the last quad is held back for the tail loop because it may
  // carry padding; otherwise the leftover symbols form the tail. An empty text leaves body at 0
  // and decodes to nothing.
  if (rem == 0 && body >= 4) body -= 4;

  std::string out;
  out.reserve(len / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if (kTable[c] == kInvalid) return invalid_symbol(i + k, c);
      group = (group << 6) | kTable[c];
    }
    out.push_back(static_cast<char>(group >> 16));
    out.push_back(static_cast<char>(group >> 8));
    out.push_back(static_cast<char>(group));
  }

  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t symbols = 0, padding = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  // The tail holds up to four symbol values followed by padding; a symbol after a pad is reported
  // at the first pad.
  for (std::size_t i = body; i < len; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    const std::size_t in_quad = i - body;
    if (c == kPad) {
      // Padding can only follow two or three symbols of the last quad.
      if (in_quad < 2) return invalid_symbol(i, c);
      if (padding == 0) first_pad = i;
      ++padding;
      continue;
    }
    if (padding > 0) return invalid_symbol(first_pad, kPad);
    if (kTable[c] == kInvalid) return invalid_symbol(i, c);
    last_symbol = c;
    morsels[symbols++] = kTable[c];
  }
  // Fewer than two symbols cannot make a byte: five symbols leave one in the tail and fail with
  // length 5.
  if (len > 0 && symbols < 2) return fail(fmt::format("Invalid input length: {}", body + symbols));
  // Padding is required here: a tail of three symbols needs one '=' and a tail of two needs two,
  // so an unpadded tail fails.
  if ((padding + symbols) % 4 != 0) return fail("Invalid padding");

  // Six bits per symbol, whole bytes only: 3 symbols give 18 bits and 2 bytes, 2 symbols give 12
  // bits and 1 byte.
  const std::size_t tail_bytes = symbols * 6 / 8;
  std::uint32_t tail = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                       (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  // The bits below the kept bytes must be zero. For 2 bytes the mask is ~0u >> 16, covering the
  // last 2 bits of the third symbol; for 1 byte it is ~0u >> 8, covering the last 4 bits of the
  // second.
  const std::uint32_t unused = tail_bytes == 0 ? ~0u : (~0u >> (tail_bytes * 8));
  if (symbols > 0 && (tail & unused) != 0)
    return fail(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + symbols - 1));
  for (std::size_t k = 0; k < tail_bytes; ++k) out.push_back(static_cast<char>(tail >> (24 - 8 * k)));
  return out;
}

std::optional<std::string> decode_forgiving(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  std::size_t count = 0, padding = 0;
  for (const char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f') continue;
    if (ch == kPad) {
      ++padding;
      continue;
    }
    const std::uint8_t v = kTable[static_cast<unsigned char>(ch)];
    if (v == kInvalid || padding > 0) return std::nullopt;
    bits = (bits << 6) | v;
    // Every fourth symbol flushes 24 bits as three bytes and clears the accumulator; each cast
    // keeps only the low eight bits of its shift.
    if (++count % 4 == 0) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
    }
  }
  // One leftover symbol cannot make a byte. Padding, when present, must be at most two and must
  // complete the last quad, so two symbols with one '=' fail, while two symbols with no '=' or
  // with two pass.
  if (count % 4 == 1 || padding > 2 || (padding > 0 && (count + padding) % 4 != 0)) return std::nullopt;
  // Two leftover symbols hold 12 bits and give one byte; three hold 18 bits and give two. Unlike
  // decode_strict, the low leftover bits are dropped without being checked.
  if (count % 4 == 2) out.push_back(static_cast<char>(bits >> 4));
  if (count % 4 == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

}  // namespace thelib::base64
