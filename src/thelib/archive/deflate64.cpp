/*
 * Decodes a Deflate64 stream pulled from a Source into bytes handed out by Inflater::read. State
 * reads input in 64 KiB blocks into a 64-bit bit buffer, and decode() steps through the block
 * stages. A header picks a stored, fixed-code or dynamic-code block, whose bytes go into a
 * circular 256 KiB window that also serves as history for back references. read() decodes only
 * when every decoded byte has been handed out, then copies out what waits. Errors store a message
 * for error() and make read() return -1; a read past the end returns 0.
 */
#include "thelib/archive/deflate64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace thelib::deflate64 {
namespace {

// The longest code length either code may use, so a lookup table has at most 1 << 15 entries.
constexpr unsigned kMaxBits = 15;
constexpr std::size_t kInputSize = 64 * 1024;
// Circular output window. It holds the 64 KiB history a distance may reach back into plus the
// decoded bytes not yet handed out; decoding pauses once kFill bytes wait, and a single match
// adds at most 65538, so the waiting bytes never reach the history still needed.
constexpr std::size_t kWindow = 1u << 18;
constexpr std::size_t kWindowMask = kWindow - 1;
constexpr std::size_t kFill = 1u << 17;
// Deflate64 distances reach 64 KiB back, twice as far as plain Deflate.
constexpr std::uint64_t kMaxDistance = 65536;

// The last length symbol takes 16 extra bits above base 3, so one match spans from 3 to 65538
// bytes.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                     49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                     2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code as one flat lookup table indexed by the next (bit-reversed) bits.
// Each entry is symbol | length << 16; length 0 marks a bit pattern no code uses.
class Huffman {
 public:
  // False when the lengths over-subscribe the code space. An incomplete code is accepted;
  // its unused patterns fail when they are met.
  bool build(const std::uint8_t* lengths, std::size_t count) {
    // per_length counts symbols of each code length; the zero count is cleared afterwards because
    // unused symbols take no code space.
    std::array<std::uint16_t, kMaxBits + 1> per_length{};
    unsigned max_len = 0;
    for (std::size_t i = 0; i < count; ++i) {
      ++per_length[lengths[i]];
      max_len = std::max<unsigned>(max_len, lengths[i]);
    }
    per_length[0] = 0;
    // left counts the patterns still free at each length: lengths {1,1,1} give 2 - 3 = -1 at
    // length 1, an over-subscribed code, while {1} leaves one pattern free and is accepted.
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - per_length[len];
      if (left < 0) return false;
    }
    std::array<std::uint32_t, kMaxBits + 2> next{};
    // The first canonical code of each length: for lengths {2,1,3,3}, next[2] = (0+1)<<1 = 2 and
    // next[3] = (2+1)<<1 = 6, so symbol 1 gets 0, symbol 0 gets 10, and symbols 2 and 3 get 110
    // and 111.
    for (unsigned len = 1; len <= kMaxBits; ++len) next[len + 1] = (next[len] + per_length[len]) << 1;
    bits_ = max_len;
    // The table spans the longest code; when every length is zero it has a single empty entry, so
    // every lookup fails.
    table_.assign(std::size_t{1} << bits_, 0);
    for (std::size_t sym = 0; sym < count; ++sym) {
      const unsigned len = lengths[sym];
      if (len == 0) continue;
      std::uint32_t code = next[len]++;
      std::uint32_t reversed = 0;
      // Codes are defined most significant bit first, but the stream is read from the low bit, so
      // each code is reversed before it indexes the table.
      for (unsigned i = 0; i < len; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
      // Every index whose low len bits match gets the entry, since the bits above belong to
      // whatever follows the code.
      for (std::size_t i = reversed; i < table_.size(); i += std::size_t{1} << len)
        table_[i] = static_cast<std::uint32_t>(sym) | (len << 16);
    }
    return true;
  }
  std::uint32_t lookup(std::uint64_t bits) const { return table_[bits & ((std::uint64_t{1} << bits_) - 1)]; }

 private:
  std::vector<std::uint32_t> table_;
  unsigned bits_ = 0;
};

enum class Stage { Header, Stored, Codes, Done, Failed };

}  // namespace

struct Inflater::State {
  Source& source;
  std::vector<std::uint8_t> in = std::vector<std::uint8_t>(kInputSize);
  std::size_t in_pos = 0, in_len = 0;
  bool in_end = false;
  // The next bit of the stream is always bit 0 of bitbuf.
  std::uint64_t bitbuf = 0;
  unsigned bitcnt = 0;
  // Zero bytes appended after the input ran out, so a lookup may peek past the end; consuming
  // any of them means the stream was cut short.
  unsigned padding = 0;

  std::vector<std::uint8_t> window = std::vector<std::uint8_t>(kWindow);
  // Running totals of bytes decoded and handed out; masked with kWindowMask they give window
  // slots, and their difference is what still waits.
  std::uint64_t written = 0, delivered = 0;

  Stage stage = Stage::Header;
  bool final_block = false;
  std::uint32_t stored_left = 0;
  std::uint32_t match_left = 0, match_dist = 0;
  Huffman lit, dist;
  std::string error;

  explicit State(Source& s) : source(s) {}

  // A read of zero or less marks the end for good, so a failing source surfaces later as truncated
  // data.
  bool fill_input() {
    if (in_end) return false;
    std::ptrdiff_t n = source.read(in.data(), in.size());
    if (n <= 0) {
      in_end = true;
      return false;
    }
    in_pos = 0;
    in_len = static_cast<std::size_t>(n);
    return true;
  }
  void refill() {
    // Leaves at least 57 bits, more than a 15-bit code plus its 16 extra bits at most need between
    // refills.
    while (bitcnt <= 56) {
      if (in_pos == in_len && !fill_input()) {
        // Past the end, zero bits stand in so lookups can peek; padding counts these bytes for
        // truncated().
        ++padding;
        bitcnt += 8;
        continue;
      }
      bitbuf |= std::uint64_t{in[in_pos++]} << bitcnt;
      bitcnt += 8;
    }
  }
  // Takes n (at most 32) bits that refill() made available.
  std::uint32_t take(unsigned n) {
    std::uint32_t v = static_cast<std::uint32_t>(bitbuf & ((std::uint64_t{1} << n) - 1));
    bitbuf >>= n;
    bitcnt -= n;
    return v;
  }
  // With padding 2, for example, 16 zero bits sit at the top of the buffer, and a bitcnt of 10
  // means 6 of them were consumed.
  bool truncated() const { return bitcnt < padding * 8; }
  bool fail(const char* why) {
    error = why;
    stage = Stage::Failed;
    return false;
  }
  void put(std::uint8_t byte) { window[written++ & kWindowMask] = byte; }

  bool read_header() {
    refill();
    final_block = take(1) != 0;
    switch (take(2)) {
      case 0: {
        // Since bitbuf is filled in whole bytes, bitcnt & 7 is what remains of the current byte:
        // after 3 header bits taken from a full 64-bit buffer, 61 & 7 = 5 bits are dropped.
        take(bitcnt & 7);
        refill();
        std::uint32_t len = take(16), nlen = take(16);
        if (truncated()) return fail("unexpected end of compressed data");
        // nlen must be the ones' complement of len; len 5, for example, needs nlen 0xfffa.
        if ((len ^ 0xffff) != nlen) return fail("invalid stored block lengths");
        stored_left = len;
        stage = Stage::Stored;
        return true;
      }
      case 1: return fixed_codes();
      case 2: return dynamic_codes();
      default: return fail("invalid block type");
    }
  }
  // The fixed code also gives codes to symbols 286 and 287; decode_codes rejects them as lengths
  // beyond the table.
  bool fixed_codes() {
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    std::array<std::uint8_t, 32> dist_lengths;
    dist_lengths.fill(5);
    lit.build(lengths.data(), lengths.size());
    dist.build(dist_lengths.data(), dist_lengths.size());
    stage = Stage::Codes;
    return true;
  }
  bool dynamic_codes() {
    refill();
    // The largest fields give 29 + 257 = 286 literal/length symbols, 32 distances and 19
    // code-length lengths.
    const unsigned nlit = take(5) + 257, ndist = take(5) + 1, nclen = take(4) + 4;
    if (nlit > 286) return fail("too many length or distance symbols");
    std::array<std::uint8_t, 19> clen{};
    for (unsigned i = 0; i < nclen; ++i) {
      refill();
      clen[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(take(3));
    }
    Huffman clcode;
    if (!clcode.build(clen.data(), clen.size())) return fail("invalid code lengths set");
    std::array<std::uint8_t, 286 + 32> lengths{};
    for (unsigned i = 0; i < nlit + ndist;) {
      refill();
      const std::uint32_t e = clcode.lookup(bitbuf);
      if ((e >> 16) == 0) return fail("invalid code lengths set");
      take(e >> 16);
      const unsigned sym = e & 0xffff;
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      unsigned repeat;
      std::uint8_t value = 0;
      // 16 repeats the previous length 3 to 6 times, while 17 and 18 write zeros 3 to 10 and 11 to
      // 138 times; a repeat may run on from the literal lengths into the distance lengths.
      if (sym == 16) {
        if (i == 0) return fail("invalid bit length repeat");
        value = lengths[i - 1];
        repeat = 3 + take(2);
      } else if (sym == 17) {
        repeat = 3 + take(3);
      } else {
        repeat = 11 + take(7);
      }
      if (i + repeat > nlit + ndist) return fail("invalid bit length repeat");
      std::fill_n(lengths.begin() + i, repeat, value);
      i += repeat;
    }
    if (truncated()) return fail("unexpected end of compressed data");
    // Symbol 256 ends a block, so a code without it could never finish.
    if (lengths[256] == 0) return fail("invalid code -- missing end-of-block");
    if (!lit.build(lengths.data(), nlit)) return fail("invalid literal/lengths set");
    if (!dist.build(lengths.data() + nlit, ndist)) return fail("invalid distances set");
    stage = Stage::Codes;
    return true;
  }

  // Places the whole pending match; the window has room for it (see kFill).
  void copy_match() {
    while (match_left > 0) {
      std::size_t to = written & kWindowMask, from = (written - match_dist) & kWindowMask;
      // n also stops at the window's end for both positions, so each copy is contiguous and the
      // loop handles the wrap.
      std::size_t n = std::min<std::size_t>({match_left, kWindow - to, kWindow - from});
      // When the distance is at least n, the source run ends before the target starts; shorter
      // distances copy byte by byte so the run repeats itself, e.g. distance 1 with length 5
      // writes the last byte five times.
      if (match_dist >= n) {
        std::memcpy(&window[to], &window[from], n);
      } else {
        for (std::size_t i = 0; i < n; ++i) window[to + i] = window[from + i];
      }
      written += n;
      match_left -= static_cast<std::uint32_t>(n);
    }
  }

  bool decode_codes() {
    while (written - delivered < kFill) {
      // A match left pending from an earlier call is finished first.
      if (match_left > 0) {
        copy_match();
        continue;
      }
      refill();
      std::uint32_t e = lit.lookup(bitbuf);
      if ((e >> 16) == 0) return fail("invalid literal/length code");
      take(e >> 16);
      const unsigned sym = e & 0xffff;
      if (sym < 256) {
        put(static_cast<std::uint8_t>(sym));
      } else if (sym == 256) {
        stage = final_block ? Stage::Done : Stage::Header;
      } else {
        const unsigned li = sym - 257;
        // Only symbols 286 and 287 of the fixed code can land here.
        if (li >= kLengthBase.size()) return fail("invalid literal/length code");
        const std::uint32_t length = kLengthBase[li] + take(kLengthExtra[li]);
        refill();
        e = dist.lookup(bitbuf);
        if ((e >> 16) == 0) return fail("invalid distance code");
        take(e >> 16);
        const unsigned ds = e & 0xffff;
        const std::uint32_t distance = kDistBase[ds] + take(kDistExtra[ds]);
        // A distance may reach neither before the first decoded byte nor beyond 64 KiB of history.
        if (distance > written || distance > kMaxDistance) return fail("invalid distance too far back");
        match_left = length;
        match_dist = distance;
      }
      // Checked after each symbol: a code resolved from padding bits means the input ended
      // mid-block.
      if (truncated()) return fail("unexpected end of compressed data");
      // After an end-of-block symbol, control goes back to decode() for the next header.
      if (stage != Stage::Codes) return true;
    }
    return true;
  }

  bool copy_stored() {
    while (stored_left > 0 && written - delivered < kFill) {
      // Bytes that refill already pulled into bitbuf come first; only once it holds nothing but
      // padding are bytes copied straight from the input buffer.
      if (bitcnt >= 8 + padding * 8) {
        put(static_cast<std::uint8_t>(take(8)));
        --stored_left;
        continue;
      }
      if (bitcnt > padding * 8) return fail("unexpected end of compressed data");
      if (in_pos == in_len && !fill_input()) return fail("unexpected end of compressed data");
      std::size_t to = written & kWindowMask;
      // Bounded by the stored bytes left, the input at hand and the window's end, so the copy
      // never wraps.
      std::size_t n = std::min<std::size_t>({stored_left, in_len - in_pos, kWindow - to});
      std::memcpy(&window[to], &in[in_pos], n);
      in_pos += n;
      written += n;
      stored_left -= static_cast<std::uint32_t>(n);
    }
    if (stored_left == 0) stage = final_block ? Stage::Done : Stage::Header;
    return true;
  }

  // Decodes until kFill bytes wait or the stream ends.
  bool decode() {
    while (written - delivered < kFill) {
      bool ok = true;
      switch (stage) {
        case Stage::Header: ok = read_header(); break;
        case Stage::Stored: ok = copy_stored(); break;
        case Stage::Codes: ok = decode_codes(); break;
        case Stage::Done: return true;
        case Stage::Failed: return false;
      }
      if (!ok) return false;
    }
    return true;
  }
};

Inflater::Inflater(Source& source) : s_(std::make_unique<State>(source)) {}
Inflater::~Inflater() = default;

const std::string& Inflater::error() const { return s_->error; }

std::ptrdiff_t Inflater::read(std::uint8_t* out, std::size_t size) {
  State& s = *s_;
  // Decodes only once every decoded byte has been handed out; at Done with nothing waiting, n is
  // 0, which signals the end of the stream.
  if (s.written == s.delivered && s.stage != Stage::Done && !s.decode()) return -1;
  std::size_t n = std::min<std::uint64_t>(size, s.written - s.delivered);
  std::size_t done = 0;
  while (done < n) {
    const std::size_t from = s.delivered & kWindowMask;
    // Waiting bytes that cross the window's end come out in two copies.
    const std::size_t chunk = std::min(n - done, kWindow - from);
    std::memcpy(out + done, &s.window[from], chunk);
    done += chunk;
    s.delivered += chunk;
  }
  return static_cast<std::ptrdiff_t>(n);
}

}  // namespace thelib::deflate64
