#pragma once
// A ZIP archive reader driven by the central directory: ZIP64, data descriptors, and the
// methods stored, deflate, Deflate64, bzip2, LZMA and Zstandard, each entry checked against
// its CRC-32 and size as it is read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// One entry of the central directory. Kept small: an archive may hold hundreds of thousands,
// and all of them stay in memory while it is extracted. Names live in the archive's name store.
struct Entry {
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t header_offset = 0;  // of the local header, from the start of the file
  std::uint64_t end = 0;            // the next entry's local header or the central directory
  std::uint64_t name_at = 0;        // the stored bytes, then the decoded name where it differs
  std::uint32_t crc32 = 0;
  std::uint32_t name_size = 0;  // of the decoded name
  std::uint16_t stored_name_size = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t unix_mode = 0;  // the permission bits a Unix archiver recorded; 0 when none
  bool name_differs = false;  // the decoded name follows the stored bytes in the store

  bool encrypted() const { return flags & 1; }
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
  // owns it) while the archive is used. The end record's entry count and directory size must
  // agree with the entries read. Central records that repeat one file (the same local header,
  // names, method, flags, CRC-32 and sizes) give a single entry; any other sharing is refused.
  static ZipResult<Archive> read(int fd);

  const std::vector<Entry>& entries() const { return entries_; }
  // The name as stored, in bytes.
  std::string_view stored_name(const Entry& e) const;
  // UTF-8 when flag bit 11 says so (or a Unicode path field), or when a Unix-like host wrote
  // bytes that are valid UTF-8; else code page 437.
  std::string_view name(const Entry& e) const;
  // Decided by the stored name alone: a Unicode path field never turns a file into a folder.
  bool is_dir(const Entry& e) const;

  // Opens an entry for reading: refuses encrypted entries before looking at the local
  // header, then unknown compression methods, a local header that disagrees with the central
  // directory, and an entry whose bytes reach into another's.
  ZipResult<std::unique_ptr<EntryReader>> open(std::size_t index) const;

 private:
  // The phases of read(): where the central directory lies, its entries, where each one ends.
  struct Directory;
  static ZipResult<Directory> find_directory(int fd, std::uint64_t file_size);
  ZipResult<bool> read_entries(const Directory& dir);
  ZipResult<bool> set_entry_ends(std::uint64_t cd_start);

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::vector<Entry> entries_;
  std::string names_;
};

}  // namespace thelib::zip
