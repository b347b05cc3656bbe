#pragma once
// The name tables of the font files in one folder, read through FreeType.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "thelib/result.h"

namespace thelib::fonts {

// Fonts are read whole; a file beyond this is refused instead of being loaded.
inline constexpr std::uint64_t kMaxFontFileBytes = 64ull << 20;

// The texts of a font's name records together, counted per record: a font beyond this is refused
// as a damaged font is.
inline constexpr std::uint64_t kMaxNameBytes = 1ull << 20;

inline constexpr std::uint16_t kLangEnglishUs = 1033;
inline constexpr std::uint16_t kLangChinesePrc = 2052;
inline constexpr std::uint16_t kNameFamily = 1;
inline constexpr std::uint16_t kNameFull = 4;

struct NameRecord {
  std::uint16_t platform_id = 0;
  std::uint16_t encoding_id = 0;
  std::uint16_t language_id = 0;
  std::uint16_t name_id = 0;
  std::string name;  // UTF-8; empty when the record is not UTF-16 or not valid UTF-16
};

struct FontFile {
  std::string ext;
  std::string family_name;
  std::string full_name;
  std::string local_name;
  std::vector<NameRecord> names;
  std::string path;
};

// The record's text: UTF-16 big-endian for the Unicode platform and for Windows' symbol and
// BMP encodings; anything else, and bytes that are not valid UTF-16, give the empty text.
std::string decode_name(std::uint16_t platform_id, std::uint16_t encoding_id, std::string_view bytes);

// Parses the bytes as a font at face index 0 (a collection through its first face) and answers
// its name records in table order; the error is FreeType's description, or says that the names
// are above kMaxNameBytes.
Result<std::vector<NameRecord>> read_name_records(std::string_view data);

// The font object of one file: the names picked from its records (the last match wins).
FontFile make_font_file(std::string path, std::string ext, std::vector<NameRecord> names);

// The regular files of a folder (not its subfolders) that parse as fonts, sorted by full name
// (byte order, stable). An empty `exts` lets every extension through, otherwise only the exact
// ones listed. A file that cannot be opened, read or parsed is logged under `log_target` and
// skipped; a folder that cannot be listed fails with the system's text.
Result<std::vector<FontFile>> list_fonts(const std::filesystem::path& dir, const std::vector<std::string>& exts,
                                         const char* log_target);

}  // namespace thelib::fonts
