#include "thelib/archive/zip_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <bzlib.h>
#include <fmt/format.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "thelib/archive/deflate64.h"
#include "thelib/bytes.h"
#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/text/json.h"
#include "thelib/text/strings.h"

namespace thelib::zip {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr unsigned kUnixHost = 3;  // "version made by": the attributes hold a Unix st_mode
constexpr unsigned kBeOsHost = 16, kMacOsHost = 19;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xffff;
constexpr std::size_t kInputSize = 64 * 1024;
constexpr std::uint64_t kMaxLzmaDict = std::uint64_t{1} << 30;

constexpr std::uint16_t kStored = 0, kDeflate = 8, kDeflate64 = 9, kBzip2 = 12, kLzma = 14, kZstd = 93;
constexpr std::uint16_t kUtf8Flag = 1 << 11, kDescriptorFlag = 1 << 3;
constexpr const char* kOverlap = "Entry overlaps another entry";
constexpr std::uint16_t kZip64Extra = 0x0001, kUnicodePathExtra = 0x7075;

ZipError invalid(std::string reason) { return {ZipError::Kind::InvalidArchive, std::move(reason), 0}; }
ZipError unsupported(std::string reason) { return {ZipError::Kind::UnsupportedArchive, std::move(reason), 0}; }
ZipError io_error(int err) { return {ZipError::Kind::Io, {}, err}; }

// Reads exactly size bytes at offset; a short file is an invalid archive, not an i/o error.
ZipResult<bool> read_at(int fd, std::uint64_t offset, void* buf, std::size_t size, const char* what) {
  const std::ptrdiff_t n = pread_full(fd, offset, buf, size);
  if (n < 0) return io_error(errno);
  if (static_cast<std::size_t>(n) < size) return invalid(what);
  return true;
}

constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// The UTF-8 name of an Info-ZIP Unicode path field, used only while it still matches the
// stored name it was written for (its CRC-32), as the format asks.
bool unicode_path_field(const std::uint8_t* extra, std::size_t size, const std::string& raw, std::string& out) {
  for (std::size_t pos = 0; pos + 4 <= size;) {
    const std::uint16_t id = le16(extra + pos), len = le16(extra + pos + 2);
    const std::uint8_t* data = extra + pos + 4;
    if (pos + 4 + len > size) break;
    if (id == kUnicodePathExtra && len >= 5 && data[0] == 1) {
      const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
      if (le32(data + 1) != crc) return false;
      out = utf8_lossy(std::string_view(reinterpret_cast<const char*>(data + 5), len - 5));
      return true;
    }
    pos += 4 + len;
  }
  return false;
}

// Archivers on Unix, BeOS and macOS store names in the system's own encoding, UTF-8 today, and
// most leave flag bit 11 clear. Names from DOS, OS/2 and Windows hosts are code page 437, as
// unzip reads them, and so are those of the other hosts, as the format prescribes.
bool host_names_utf8(unsigned host) { return host == kUnixHost || host == kBeOsHost || host == kMacOsHost; }

// A folder's name ends in a separator of either kind.
bool ends_with_separator(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Fills the sizes and offset that the central record marks as stored in the ZIP64 field.
bool apply_zip64_field(const std::uint8_t* extra, std::size_t size, Entry& e, bool need_usize, bool need_csize,
                       bool need_offset) {
  for (std::size_t pos = 0; pos + 4 <= size;) {
    const std::uint16_t id = le16(extra + pos), len = le16(extra + pos + 2);
    if (pos + 4 + len > size) break;
    if (id == kZip64Extra) {
      const std::uint8_t* p = extra + pos + 4;
      std::size_t left = len;
      for (auto [need, field] : {std::pair{need_usize, &e.uncompressed_size}, std::pair{need_csize, &e.compressed_size},
                                 std::pair{need_offset, &e.header_offset}}) {
        if (!need) continue;
        if (left < 8) return false;
        *field = le64(p);
        p += 8;
        left -= 8;
      }
      return true;
    }
    pos += 4 + len;
  }
  return !(need_usize || need_csize || need_offset);
}

// What stands before the end record: a ZIP64 locator's signature, and whether it leads to a
// ZIP64 end record (where the central directory then ends) and that record's values.
struct Zip64End {
  bool locator = false;
  bool found = false;
  std::uint64_t at = 0, count = 0, cd_size = 0, cd_offset = 0;
};

ZipResult<Zip64End> find_zip64_end(int fd, std::uint64_t end_offset) {
  Zip64End out;
  if (end_offset < kZip64LocatorSize) return out;
  const std::uint64_t loc_offset = end_offset - kZip64LocatorSize;
  std::uint8_t loc[kZip64LocatorSize];
  if (auto r = read_at(fd, loc_offset, loc, sizeof loc, "Could not read ZIP64 locator"); !r.ok()) return r.error();
  out.locator = le32(loc) == kZip64LocatorSig;
  if (!out.locator) return out;
  // An archive with bytes prepended has all its offsets shifted; the record then sits right
  // before the locator instead.
  std::uint8_t rec[kZip64EndSize];
  for (std::uint64_t at : {le64(loc + 8), loc_offset - std::min<std::uint64_t>(loc_offset, kZip64EndSize)}) {
    if (at > loc_offset || loc_offset - at < kZip64EndSize) continue;
    if (auto r = read_at(fd, at, rec, sizeof rec, "Could not read ZIP64 end record"); !r.ok()) return r.error();
    // The record must hold its fixed fields and end before the locator.
    const std::uint64_t rec_size = le64(rec + 4);
    if (le32(rec) == kZip64EndSig && rec_size >= kZip64EndSize - 12 && rec_size <= loc_offset - at - 12) {
      out.found = true;
      out.at = at;
      out.count = le64(rec + 32);
      out.cd_size = le64(rec + 40);
      out.cd_offset = le64(rec + 48);
      break;
    }
  }
  return out;
}

// What the end record says of the central directory, and whether it asks for ZIP64 values.
struct EndRecord {
  std::uint64_t at = 0, count = 0, cd_size = 0, cd_offset = 0;
  bool wants_zip64 = false;
};

ZipResult<EndRecord> find_end_record(int fd, std::uint64_t file_size) {
  // The end record sits in the last 22 bytes plus at most a 65535-byte comment. The last one
  // counts even when its comment runs past the end of the file: an earlier one would describe
  // entries that other readers never see.
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxComment));
  const std::uint64_t tail_start = file_size - tail_size;
  std::vector<std::uint8_t> tail(tail_size);
  if (auto r = read_at(fd, tail_start, tail.data(), tail_size, "Could not read end of file"); !r.ok()) return r.error();
  std::size_t end_pos = std::string::npos;
  for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    if (le32(&tail[i]) == kEndSig) {
      end_pos = i;
      break;
    }
  }
  if (end_pos == std::string::npos) return invalid("Could not find central directory end");
  const std::uint8_t* end = &tail[end_pos];
  EndRecord out;
  out.at = tail_start + end_pos;
  out.count = le16(end + 10);
  out.cd_size = le32(end + 12);
  out.cd_offset = le32(end + 16);
  out.wants_zip64 = le16(end + 4) == 0xffff || le16(end + 6) == 0xffff || le16(end + 8) == 0xffff ||
                    le16(end + 10) == 0xffff || le32(end + 12) == 0xffffffff || le32(end + 16) == 0xffffffff;
  return out;
}

ZipError count_mismatch() { return invalid("Entry count or central directory size does not match its entries"); }

// ---- reading an entry's bytes ----

// A byte range of the archive, pulled in large reads: an entry's compressed bytes, or the
// central directory, which is walked through a bounded buffer however large it is.
class Region : public deflate64::Source {
 public:
  Region(int fd, std::uint64_t offset, std::uint64_t size, const char* short_read)
      : fd_(fd), offset_(offset), left_(size), short_read_(short_read) {}

  const std::uint8_t* data() const { return buf_.data() + pos_; }
  std::size_t available() const { return len_ - pos_; }
  // Bytes not yet consumed, read or not.
  std::uint64_t remaining() const { return available() + left_; }
  void consume(std::size_t n) { pos_ += n; }
  bool at_end() const { return remaining() == 0; }
  // Makes min(n, remaining()) bytes available at data(); false (with failure() set) on a read error.
  bool need(std::size_t n) {
    if (available() >= n || left_ == 0) return true;
    if (available() > 0) std::memmove(buf_.data(), data(), available());
    len_ = available();
    pos_ = 0;
    if (buf_.size() < std::max(n, kInputSize))
      buf_.resize(std::max<std::size_t>(n, static_cast<std::size_t>(std::min<std::uint64_t>(remaining(), kInputSize))));
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buf_.size() - len_));
    auto r = read_at(fd_, offset_, buf_.data() + len_, want, short_read_);
    if (!r.ok()) {
      failure_ = r.error();
      return false;
    }
    offset_ += want;
    left_ -= want;
    len_ += want;
    return true;
  }
  // Narrows what is left to the next n bytes (n at most remaining()).
  void limit(std::uint64_t n) {
    if (available() >= n) {
      len_ = pos_ + static_cast<std::size_t>(n);
      left_ = 0;
    } else {
      left_ = n - available();
    }
  }
  // Refills the buffer once it is used up.
  bool fill() { return need(1); }
  std::ptrdiff_t read(std::uint8_t* out, std::size_t size) override {
    if (!fill()) return -1;
    std::size_t n = std::min(size, available());
    if (n > 0) std::memcpy(out, data(), n);
    consume(n);
    return static_cast<std::ptrdiff_t>(n);
  }
  const std::optional<ZipError>& failure() const { return failure_; }

 private:
  int fd_;
  std::uint64_t offset_, left_;
  const char* short_read_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::optional<ZipError> failure_;
};
using CompressedInput = Region;

// One compression method: decodes into out, 0 at the end of its stream.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual ZipResult<std::size_t> decode(CompressedInput& in, std::uint8_t* out, std::size_t size) = 0;
};

ZipError input_failure(const CompressedInput& in) {
  return in.failure() ? *in.failure() : invalid("Unexpected end of compressed data");
}

class StoredDecoder : public Decoder {
 public:
  ZipResult<std::size_t> decode(CompressedInput& in, std::uint8_t* out, std::size_t size) override {
    if (!in.fill()) return input_failure(in);
    std::size_t n = std::min(size, in.available());
    if (n > 0) std::memcpy(out, in.data(), n);
    in.consume(n);
    return n;
  }
};

// What one call into a streaming library did.
struct Step {
  std::size_t consumed = 0, produced = 0;
  bool end = false;
  std::optional<ZipError> error;
};

// Feeds a library decoder until it produces bytes or its stream ends; a decoder that wants
// more input than the entry holds was cut short.
template <class Fn>
ZipResult<std::size_t> pump(CompressedInput& in, bool& done, std::uint8_t* out, std::size_t size, Fn step) {
  if (done) return std::size_t{0};
  for (;;) {
    if (!in.fill()) return input_failure(in);
    Step r = step(in.data(), in.available(), out, size);
    in.consume(r.consumed);
    if (r.error) return *r.error;
    done = r.end;
    if (r.produced > 0 || done) return r.produced;
    if (in.at_end()) return invalid("Unexpected end of compressed data");
  }
}

class DeflateDecoder : public Decoder {
 public:
  DeflateDecoder() {
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) ok_ = false;
  }
  ~DeflateDecoder() override {
    if (ok_) inflateEnd(&z_);
  }
  ZipResult<std::size_t> decode(CompressedInput& in, std::uint8_t* out, std::size_t size) override {
    if (!ok_) return invalid("Failed to start the deflate decoder");
    return pump(in, done_, out, size, [this](const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t cap) {
      z_.next_in = const_cast<Bytef*>(src);
      z_.avail_in = static_cast<uInt>(n);
      z_.next_out = dst;
      z_.avail_out = static_cast<uInt>(cap);
      const int rc = inflate(&z_, Z_NO_FLUSH);
      Step r{n - z_.avail_in, cap - z_.avail_out, rc == Z_STREAM_END, std::nullopt};
      if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END)
        r.error = invalid(fmt::format("Corrupt deflate stream: {}", z_.msg ? z_.msg : "invalid data"));
      return r;
    });
  }

 private:
  z_stream z_{};
  bool ok_ = true, done_ = false;
};

class Deflate64Decoder : public Decoder {
 public:
  explicit Deflate64Decoder(CompressedInput& in) : inflater_(in) {}
  ZipResult<std::size_t> decode(CompressedInput& in, std::uint8_t* out, std::size_t size) override {
    std::ptrdiff_t n = inflater_.read(out, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A failed read looks like the end of the input to the inflater; report the failure itself.
    if (in.failure()) return *in.failure();
    return invalid("Corrupt Deflate64 stream: " + inflater_.error());
  }

 private:
  deflate64::Inflater inflater_;
};

class Bzip2Decoder : public Decoder {
 public:
  Bzip2Decoder() {
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) ok_ = false;
  }
  ~Bzip2Decoder() override {
    if (ok_) BZ2_bzDecompressEnd(&bz_);
  }
  ZipResult<std::size_t> decode(CompressedInput& in, std::uint8_t* out, std::size_t size) override {
    if (!ok_) return invalid("Failed to start the bzip2 decoder");
    return pump(in, done_, out, size, [this](const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t cap) {
      bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(src));
      bz_.avail_in = static_cast<unsigned>(n);
      bz_.next_out = reinterpret_cast<char*>(dst);
      bz_.avail_out = static_cast<unsigned>(cap);
      const int rc = BZ2_bzDecompress(&bz_);
      Step r{n - bz_.avail_in, cap - bz_.avail_out, rc == BZ_STREAM_END, std::nullopt};
      if (rc != BZ_OK && rc != BZ_STREAM_END) r.error = invalid(fmt::format("Corrupt bzip2 stream (error {})", rc));
      return r;
    });
  }

 private:
  bz_stream bz_{};
  bool ok_ = true, done_ = false;
};

// ZIP's LZMA entries begin with a small header (version, properties size, the 5 property
// bytes) before a raw LZMA1 stream, which may or may not end with an end marker.
class LzmaDecoder : public Decoder {
 public:
  explicit LzmaDecoder(std::uint64_t uncompressed_size) : size_(uncompressed_size) {}
  ~LzmaDecoder() override { lzma_end(&strm_); }
  ZipResult<std::size_t> decode(CompressedInput& in, std::uint8_t* out, std::size_t size) override {
    if (!started_) {
      auto r = start(in);
      if (!r.ok()) return r.error();
    }
    return pump(in, done_, out, size, [this](const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t cap) {
      strm_.next_in = src;
      strm_.avail_in = n;
      strm_.next_out = dst;
      strm_.avail_out = cap;
      const lzma_ret rc = lzma_code(&strm_, LZMA_RUN);
      Step r{n - strm_.avail_in, cap - strm_.avail_out, rc == LZMA_STREAM_END, std::nullopt};
      if (rc != LZMA_OK && rc != LZMA_STREAM_END)
        r.error = invalid(fmt::format("Corrupt LZMA stream (error {})", static_cast<int>(rc)));
      return r;
    });
  }

 private:
  ZipResult<bool> take(CompressedInput& in, std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (!in.fill()) return input_failure(in);
      if (in.available() == 0) return invalid("Invalid LZMA header");
      std::size_t k = std::min(n, in.available());
      std::memcpy(out, in.data(), k);
      in.consume(k);
      out += k;
      n -= k;
    }
    return true;
  }
  ZipResult<bool> start(CompressedInput& in) {
    started_ = true;
    std::uint8_t header[9];
    auto r = take(in, header, 4);
    if (!r.ok()) return r;
    if (le16(header + 2) != 5) return invalid("Invalid LZMA header");
    r = take(in, header + 4, 5);
    if (!r.ok()) return r;
    unsigned props = header[4];
    if (props >= 9 * 5 * 5) return invalid("Invalid LZMA header");
    lzma_options_lzma opt{};
    opt.lc = props % 9;
    props /= 9;
    opt.lp = props % 5;
    opt.pb = props / 5;
    // The stream never reaches back past its own start, so a dictionary larger than the entry
    // would only claim memory.
    const std::uint64_t dict = std::max<std::uint64_t>(std::min<std::uint64_t>(le32(header + 5), size_), LZMA_DICT_SIZE_MIN);
    if (dict > kMaxLzmaDict) return unsupported("LZMA dictionary larger than 1 GiB");
    opt.dict_size = static_cast<std::uint32_t>(dict);
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    opt.ext_size_low = static_cast<std::uint32_t>(size_);
    opt.ext_size_high = static_cast<std::uint32_t>(size_ >> 32);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&strm_, filters) != LZMA_OK) return invalid("Invalid LZMA header");
    return true;
  }

  std::uint64_t size_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  bool started_ = false, done_ = false;
};

class ZstdDecoder : public Decoder {
 public:
  ZstdDecoder() : d_(ZSTD_createDStream()) {}
  ~ZstdDecoder() override { ZSTD_freeDStream(d_); }
  ZipResult<std::size_t> decode(CompressedInput& in, std::uint8_t* out, std::size_t size) override {
    if (!d_) return invalid("Failed to start the Zstandard decoder");
    for (;;) {
      if (!in.fill()) return input_failure(in);
      // An entry may hold several frames; the stream ends where the input does, between frames.
      if (in.at_end() && frame_done_) return std::size_t{0};
      ZSTD_inBuffer src{in.data(), in.available(), 0};
      ZSTD_outBuffer dst{out, size, 0};
      std::size_t rc = ZSTD_decompressStream(d_, &dst, &src);
      in.consume(src.pos);
      if (ZSTD_isError(rc)) return invalid(fmt::format("Corrupt Zstandard stream: {}", ZSTD_getErrorName(rc)));
      frame_done_ = rc == 0;
      if (dst.pos > 0) return dst.pos;
      if (in.at_end() && !frame_done_ && src.pos == 0) return invalid("Unexpected end of compressed data");
    }
  }

 private:
  ZSTD_DStream* d_;
  bool frame_done_ = true;
};

class Reader : public EntryReader {
 public:
  Reader(Region in, const Entry& e)
      : in_(std::move(in)), expected_size_(e.uncompressed_size), expected_crc_(e.crc32) {}
  void set_decoder(std::unique_ptr<Decoder> d) { decoder_ = std::move(d); }
  CompressedInput& input() { return in_; }

  ZipResult<std::size_t> read(std::uint8_t* out, std::size_t size) override {
    auto r = decoder_->decode(in_, out, size);
    if (!r.ok()) return r;
    const std::size_t n = r.value();
    if (n == 0) {
      if (produced_ != expected_size_) return invalid("Uncompressed size does not match the recorded size");
      if (crc_ != expected_crc_) return invalid("Invalid checksum");
      return n;
    }
    produced_ += n;
    // Stop at once rather than filling the disk when the data runs past its recorded size.
    if (produced_ > expected_size_) return invalid("Uncompressed size does not match the recorded size");
    // libdeflate's CRC runs about twice as fast as zlib's, which shows on entries of a gigabyte.
    crc_ = libdeflate_crc32(crc_, out, n);
    return n;
  }

 private:
  CompressedInput in_;
  std::unique_ptr<Decoder> decoder_;
  std::uint64_t expected_size_;
  std::uint32_t expected_crc_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
};

}  // namespace

std::string ZipError::text() const {
  switch (kind) {
    case Kind::InvalidArchive: return "invalid Zip archive: " + reason;
    case Kind::UnsupportedArchive: return "unsupported Zip archive: " + reason;
    case Kind::Io: return "i/o error: " + sys_error_text(os_error);
  }
  return reason;
}

std::string ZipError::debug() const {
  switch (kind) {
    case Kind::InvalidArchive: return "InvalidArchive(" + json::debug_quote(reason) + ")";
    case Kind::UnsupportedArchive: return "UnsupportedArchive(" + json::debug_quote(reason) + ")";
    case Kind::Io: return "Io(" + sys_error_debug(os_error) + ")";
  }
  return reason;
}

std::string decode_cp437(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const char16_t cp = kCp437High[c - 0x80];
    if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
    } else {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

std::string sanitized_path(const std::string& name) {
  const std::string_view cut(name.data(), std::min(name.find('\0'), name.size()));
  std::string out;
  std::size_t start = 0;
  while (start <= cut.size()) {
    std::size_t end = cut.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = cut.size();
    const std::string_view part = cut.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out.push_back('/');
      out.append(part);
    }
    start = end + 1;
  }
  return out;
}

std::string_view Archive::stored_name(const Entry& e) const {
  return std::string_view(names_).substr(e.name_at, e.stored_name_size);
}

std::string_view Archive::name(const Entry& e) const {
  if (!e.name_differs) return stored_name(e);
  return std::string_view(names_).substr(e.name_at + e.stored_name_size, e.name_size);
}

bool Archive::is_dir(const Entry& e) const { return ends_with_separator(stored_name(e)); }

// Where the central directory lies: the offset it records, the bytes prepended before it
// (`shift`), its size and its entry count.
struct Archive::Directory {
  std::uint64_t offset = 0, shift = 0, size = 0, count = 0;
  std::uint64_t start() const { return offset + shift; }
};

ZipResult<Archive::Directory> Archive::find_directory(int fd, std::uint64_t file_size) {
  auto found = find_end_record(fd, file_size);
  if (!found.ok()) return found.error();
  const EndRecord& end = found.value();
  Directory dir{end.cd_offset, 0, end.cd_size, end.count};
  std::uint64_t cd_end = end.at;  // where the central directory should stop

  // ZIP64: a locator right before the end record counts when it leads to a ZIP64 end record;
  // several writers add one even when no field of the end record is at its maximum. Looking
  // anywhere else would let name bytes pose as one, and a locator-like tail without a record
  // is only an error when the end record needs it.
  auto zip64 = find_zip64_end(fd, end.at);
  if (!zip64.ok()) return zip64.error();
  if (const Zip64End& rec = zip64.value(); rec.found) {
    if (!end.wants_zip64 && (rec.count != dir.count || rec.cd_size != dir.size || rec.cd_offset != dir.offset))
      return invalid("ZIP64 end record does not match the end record");
    dir.count = rec.count;
    dir.size = rec.cd_size;
    dir.offset = rec.cd_offset;
    cd_end = rec.at;
  } else if (rec.locator && end.wants_zip64) {
    return invalid("Invalid ZIP64 end of central directory");
  }
  if (dir.size > cd_end) return invalid("Invalid central directory size or offset");
  // Bytes prepended to the archive (a self-extractor's stub) shift every offset it records.
  if (dir.offset > cd_end - dir.size) return invalid("Invalid central directory size or offset");
  dir.shift = cd_end - dir.size - dir.offset;
  // The end record's count and size must agree with each other and with the entries read.
  if (dir.count > dir.size / kCentralSize || dir.count > UINT32_MAX) return count_mismatch();
  return dir;
}

ZipResult<bool> Archive::read_entries(const Directory& dir) {
  entries_.reserve(static_cast<std::size_t>(dir.count));
  names_.reserve(static_cast<std::size_t>(dir.size - dir.count * kCentralSize));
  Region cd(fd_, dir.start(), dir.size, "Could not read central directory");
  for (std::uint64_t i = 0; i < dir.count; ++i) {
    if (cd.at_end()) return count_mismatch();
    if (cd.remaining() < kCentralSize) return invalid("Invalid central directory header");
    if (!cd.need(kCentralSize)) return *cd.failure();
    if (le32(cd.data()) != kCentralSig) return invalid("Invalid central directory header");
    const std::size_t name_len = le16(cd.data() + 28), extra_len = le16(cd.data() + 30);
    const std::size_t record_size = kCentralSize + name_len + extra_len + le16(cd.data() + 32);
    if (cd.remaining() < record_size) return invalid("Invalid central directory header");
    if (!cd.need(record_size)) return *cd.failure();
    const std::uint8_t* h = cd.data();
    Entry e;
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.crc32 = le32(h + 16);
    e.compressed_size = le32(h + 20);
    e.uncompressed_size = le32(h + 24);
    e.header_offset = le32(h + 42);
    const unsigned host = le16(h + 4) >> 8;
    if (host == kUnixHost) e.unix_mode = static_cast<std::uint16_t>((le32(h + 38) >> 16) & 07777);
    const std::uint8_t* name = h + kCentralSize;
    const std::uint8_t* extra = name + name_len;
    if (!apply_zip64_field(extra, extra_len, e, e.uncompressed_size == 0xffffffff, e.compressed_size == 0xffffffff,
                           e.header_offset == 0xffffffff))
      return invalid("Invalid ZIP64 extra field");
    e.header_offset += dir.shift;
    const std::string raw(reinterpret_cast<const char*>(name), name_len);
    std::string decoded;
    if (e.flags & kUtf8Flag) decoded = utf8_lossy(raw);
    else if (!unicode_path_field(extra, extra_len, raw, decoded))
      decoded = host_names_utf8(host) && is_valid_utf8(raw) ? raw : decode_cp437(raw);
    e.name_at = names_.size();
    e.stored_name_size = static_cast<std::uint16_t>(name_len);
    names_ += raw;
    if (decoded != raw) {
      e.name_differs = true;
      e.name_size = static_cast<std::uint32_t>(decoded.size());
      names_ += decoded;
    }
    entries_.push_back(e);
    cd.consume(record_size);
  }
  if (!cd.at_end()) return count_mismatch();
  return true;
}

ZipResult<bool> Archive::set_entry_ends(std::uint64_t cd_start) {
  // Each entry's local header and data must end where the next one in the file begins (or the
  // central directory): entries sharing bytes would let a small archive declare any size. Some
  // writers repeat a file's central record; such repeats name one header and agree in every
  // field that decides what is written, so they make one entry, at the place of the last.
  auto& entries = entries_;
  const auto same_file = [this](const Entry& a, const Entry& b) {
    return a.method == b.method && a.flags == b.flags && a.crc32 == b.crc32 &&
           a.compressed_size == b.compressed_size && a.uncompressed_size == b.uncompressed_size &&
           stored_name(a) == stored_name(b) && name(a) == name(b);
  };
  std::vector<std::uint32_t> order(entries.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::pair(entries[a].header_offset, a) < std::pair(entries[b].header_offset, b);
  });
  std::vector<bool> repeat(entries.size());
  for (std::size_t k = 0, next; k < order.size(); k = next) {
    const Entry& first = entries[order[k]];
    for (next = k + 1; next < order.size() && entries[order[next]].header_offset == first.header_offset;) ++next;
    std::uint64_t end_at = cd_start;
    if (next < order.size()) end_at = std::min(end_at, entries[order[next]].header_offset);
    if (end_at == first.header_offset) return invalid(kOverlap);
    for (std::size_t j = k; j < next; ++j) {
      if (!same_file(first, entries[order[j]])) return invalid(kOverlap);
      entries[order[j]].end = end_at;
      repeat[order[j]] = j + 1 < next;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!repeat[i]) entries[kept++] = entries[i];
  entries.resize(kept);
  return true;
}

ZipResult<Archive> Archive::read(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return io_error(errno);
  if (S_ISDIR(st.st_mode)) return io_error(EISDIR);
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
  if (file_size < kEndSize) return invalid("Could not find central directory end");
  auto dir = find_directory(fd, file_size);
  if (!dir.ok()) return dir.error();
  Archive archive;
  archive.fd_ = fd;
  archive.size_ = file_size;
  if (auto r = archive.read_entries(dir.value()); !r.ok()) return r.error();
  if (auto r = archive.set_entry_ends(dir.value().start()); !r.ok()) return r.error();
  return archive;
}

ZipResult<std::unique_ptr<EntryReader>> Archive::open(std::size_t index) const {
  const Entry& e = entries_.at(index);
  if (e.encrypted()) return unsupported("Password required to decrypt file");
  if (e.header_offset > size_ || size_ - e.header_offset < kLocalSize) return invalid("Invalid local file header");
  // One region from the local header on: a small entry then costs a single read. It ends where
  // the entry must, unless even the header's fixed part would not fit there (refused below).
  const std::uint64_t region_end = e.end >= e.header_offset + kLocalSize ? e.end : size_;
  auto reader = std::make_unique<Reader>(
      Region(fd_, e.header_offset, region_end - e.header_offset, "Unexpected end of file in compressed data"), e);
  Region& in = reader->input();
  if (!in.need(kLocalSize)) return *in.failure();
  if (le32(in.data()) != kLocalSig) return invalid("Invalid local file header");
  const std::size_t name_len = le16(in.data() + 26), extra_len = le16(in.data() + 28);
  const std::uint64_t data_offset = e.header_offset + kLocalSize + name_len + extra_len;
  if (data_offset > size_ || e.compressed_size > size_ - data_offset)
    return invalid("Compressed data runs past the end of the archive");
  if (data_offset > e.end || e.compressed_size > e.end - data_offset) return invalid(kOverlap);
  if (!in.need(kLocalSize + name_len + extra_len)) return *in.failure();
  const std::uint8_t* h = in.data();
  const std::uint8_t* name = h + kLocalSize;

  // Readers that trust the local header would see another file than we do.
  const ZipError mismatch = invalid("Local file header does not match the central directory");
  // Some writers (IZArc) put backslashes in one name and slashes in the other: the two headers
  // agree when they give the same path and the same kind of entry once the names are made safe.
  const std::string_view local_name(reinterpret_cast<const char*>(name), name_len), central_name = stored_name(e);
  if (local_name != central_name &&
      (ends_with_separator(local_name) != ends_with_separator(central_name) ||
       sanitized_path(std::string(local_name)) != sanitized_path(std::string(central_name))))
    return mismatch;
  if (!((le16(h + 6) | e.flags) & kDescriptorFlag)) {
    Entry sizes;
    sizes.compressed_size = le32(h + 18);
    sizes.uncompressed_size = le32(h + 22);
    if (!apply_zip64_field(name + name_len, extra_len, sizes, sizes.uncompressed_size == 0xffffffff,
                           sizes.compressed_size == 0xffffffff, false) ||
        sizes.compressed_size != e.compressed_size || sizes.uncompressed_size != e.uncompressed_size)
      return mismatch;
  }
  in.consume(kLocalSize + name_len + extra_len);
  in.limit(e.compressed_size);

  switch (e.method) {
    case kStored:
      // Folders carry no data, whatever sizes their writer recorded.
      if (e.compressed_size != e.uncompressed_size && !is_dir(e)) return invalid("Stored entry sizes differ");
      reader->set_decoder(std::make_unique<StoredDecoder>());
      break;
    case kDeflate: reader->set_decoder(std::make_unique<DeflateDecoder>()); break;
    case kDeflate64: reader->set_decoder(std::make_unique<Deflate64Decoder>(reader->input())); break;
    case kBzip2: reader->set_decoder(std::make_unique<Bzip2Decoder>()); break;
    case kLzma: reader->set_decoder(std::make_unique<LzmaDecoder>(e.uncompressed_size)); break;
    case kZstd: reader->set_decoder(std::make_unique<ZstdDecoder>()); break;
    default: return unsupported("Compression method not supported");
  }
  return std::unique_ptr<EntryReader>(std::move(reader));
}

}  // namespace thelib::zip
