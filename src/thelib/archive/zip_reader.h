#pragma once
// A ZIP archive reader driven by the central directory: ZIP64, data descriptors, and the
// methods stored, deflate, Deflate64, bzip2, LZMA and Zstandard, each entry checked against
// its CRC-32 and size as it is read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace thelib::zip {

struct ZipError {
  enum class Kind { InvalidArchive, UnsupportedArchive, Io };
  Kind kind = Kind::InvalidArchive;
  std::string reason;
  int os_error = 0;  // for Io

  // "invalid Zip archive: <reason>", "unsupported Zip archive: <reason>", "i/o error: <text>".
  std::string text() const;
  // InvalidArchive("<reason>"), UnsupportedArchive("<reason>"), Io(Os { code: .. }).
  std::string debug() const;
};

template <class T>
class [[nodiscard]] ZipResult {
 public:
  ZipResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  ZipResult(ZipError error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const ZipError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ZipError> v_;
};

struct Entry {
  std::string raw_name;  // the stored bytes
  std::string name;      // UTF-8 when flag bit 11 says so (or a Unicode path field), else code page 437
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t header_offset = 0;  // of the local header, from the start of the file

  bool encrypted() const { return flags & 1; }
  bool is_dir() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

// The stored name made safe to join to a folder: cut at its first NUL, backslashes taken as
// separators, and only ordinary components kept ("../a/./b" gives "a/b"; "/" gives "").
std::string sanitized_path(const std::string& name);

// Code page 437 to UTF-8.
std::string decode_cp437(const std::string& bytes);

class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // Up to size uncompressed bytes; 0 at the end, once the size and the CRC-32 have matched.
  virtual ZipResult<std::size_t> read(std::uint8_t* out, std::size_t size) = 0;
};

class Archive {
 public:
  // Reads the central directory of the archive open at fd; the caller keeps fd open (and
  // owns it) while the archive is used.
  static ZipResult<Archive> read(int fd);

  const std::vector<Entry>& entries() const { return entries_; }
  // Opens an entry for reading: refuses encrypted entries before looking at the local
  // header, then unknown compression methods.
  ZipResult<std::unique_ptr<EntryReader>> open(std::size_t index) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace thelib::zip
