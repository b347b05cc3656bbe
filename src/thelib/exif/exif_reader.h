#pragma once
// A small EXIF reader: finds the EXIF block of a JPEG, TIFF (BigTIFF too), PNG, WebP or HEIF
// file by its content and reads fields of the primary image's Exif IFD. Every offset taken from
// the file is checked against the data it points into, and no offset is followed more than once,
// so damaged or looping files cannot make it read out of bounds or hang.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "thelib/result.h"

namespace thelib::exif {

// EXIF blocks (and single field values) are refused above this. A JPEG APP1 segment holds at
// most 64 KiB, but PNG, WebP and HEIF blocks may be larger; this bound only keeps memory in check.
inline constexpr std::uint64_t kMaxExifBytes = 16ull << 20;
// The file is read through a buffer of this size.
inline constexpr std::size_t kReadBufferBytes = 8192;

inline constexpr std::uint16_t kTagExifIfd = 0x8769;
inline constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;

// One IFD entry with its value's raw bytes (in the block's byte order).
struct Field {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  bool little_endian = false;
  std::string bytes;
};

// What the reader keeps of the primary image's Exif IFD.
struct ExifData {
  std::optional<Field> date_time_original;
};

// Reads from an open file, from its start. Failures: the system's text, "No EXIF data found",
// "EXIF data larger than 16 MiB", or "Invalid EXIF data: " with what is wrong.
Result<ExifData> read_exif(int fd);
// The same for a path; a file that cannot be opened fails with the system's text.
Result<ExifData> read_exif_file(const std::filesystem::path& path);

// The display text of a value: an EXIF date-time "2021:07:04 15:30:00" as
// "2021-07-04 15:30:00", a blank one (spaces and colons only) as "unknown", any other text
// between double quotes and numbers joined by ", ".
std::string display_value(const Field& field);

}  // namespace thelib::exif
