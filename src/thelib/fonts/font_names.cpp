#include "thelib/fonts/font_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <fmt/format.h>

#include "thelib/bytes.h"
#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/files/file_path.h"
#include "thelib/log.h"
#include "thelib/text/json.h"
#include "thelib/text/strings.h"

namespace thelib::fonts {
namespace fs = std::filesystem;
namespace {

// FreeType's own descriptions, built from its error list (the library keeps none at run time).
const char* freetype_error_text(FT_Error error) {
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {e, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
  static const struct {
    int code;
    const char* text;
  } kErrors[] =
#include FT_ERRORS_H
  for (const auto& e : kErrors)
    if (e.text && e.code == FT_ERROR_BASE(error)) return e.text;
  return "unknown FreeType error";
}

// A Mac resource fork (a .dfont): its header's data and map sections lie inside the file, and
// the map starts with a copy of the header or with zeros. Files that start like a font never are.
bool is_resource_fork(std::string_view data) {
  static constexpr std::string_view kFontTags[] = {std::string_view("\0\1\0\0", 4), "OTTO", "true", "typ1",
                                                   "ttcf", "wOFF", "wOF2"};
  if (data.size() < 16) return false;
  for (std::string_view tag : kFontTags)
    if (data.starts_with(tag)) return false;
  const auto* head = reinterpret_cast<const unsigned char*>(data.data());
  const std::uint64_t data_at = be32(head), map_at = be32(head + 4), data_len = be32(head + 8),
                      map_len = be32(head + 12);
  if (data_at < 16 || map_at < 16 || map_len < 16 || data_at + data_len > data.size() ||
      map_at + map_len > data.size())
    return false;
  const std::string_view copy = data.substr(static_cast<std::size_t>(map_at), 16);
  return copy == data.substr(0, 16) || copy == std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
}

bool is_utf16(std::uint16_t platform_id, std::uint16_t encoding_id) {
  return platform_id == 0 || (platform_id == 3 && (encoding_id == 0 || encoding_id == 1));
}

// The records of a name table that FreeType would answer: a record's text must be non-empty and
// lie inside the table's storage, and a language tag it names must exist. Many records may point at
// one text: each text is decoded once, and the texts of all records together are bounded, since
// every record carries its own copy into the listing; `what` names the font in that refusal.
Result<std::vector<NameRecord>> names_in_table(std::string_view table, std::string_view what) {
  const auto* t = reinterpret_cast<const std::uint8_t*>(table.data());
  if (table.size() < 6) return std::vector<NameRecord>{};
  const std::uint16_t format = be16(t), count = be16(t + 2), storage_offset = be16(t + 4);
  std::uint64_t storage_start = 6 + 12 * std::uint64_t{count};
  const std::uint64_t storage_limit = table.size();
  if (storage_start > storage_limit) return std::vector<NameRecord>{};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> lang_tags;  // offset, length
  if (format == 1) {
    if (storage_start + 2 > storage_limit) return std::vector<NameRecord>{};
    const std::uint16_t tag_count = be16(t + storage_start);
    const std::uint64_t tags_at = storage_start + 2;
    storage_start = tags_at + 4 * std::uint64_t{tag_count};
    if (storage_start > storage_limit) return std::vector<NameRecord>{};
    for (std::uint16_t i = 0; i < tag_count; ++i) {
      const std::uint8_t* tag = t + tags_at + 4 * std::uint64_t{i};
      const std::uint64_t length = be16(tag), offset = std::uint64_t{storage_offset} + be16(tag + 2);
      lang_tags.emplace_back(offset, offset < storage_start || offset + length > storage_limit ? 0 : length);
    }
  }
  std::vector<NameRecord> names;
  std::unordered_map<std::uint64_t, std::string> decoded;  // by offset, length and UTF-16-ness
  std::uint64_t total = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* rec = t + 6 + 12 * std::uint64_t{i};
    NameRecord name{be16(rec), be16(rec + 2), be16(rec + 4), be16(rec + 6), {}};
    const std::uint64_t length = be16(rec + 8), offset = std::uint64_t{storage_offset} + be16(rec + 10);
    if (length == 0 || offset < storage_start || offset + length > storage_limit) continue;
    if (format == 1 && name.language_id >= 0x8000 &&
        (name.language_id - 0x8000u >= lang_tags.size() || lang_tags[name.language_id - 0x8000u].second == 0))
      continue;
    total += length;
    if (total > kMaxNameBytes) return fail(fmt::format("{} has names of more than {} MiB", what, kMaxNameBytes >> 20));
    const std::string_view bytes = table.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    const std::uint64_t key = offset << 17 | length << 1 | (is_utf16(name.platform_id, name.encoding_id) ? 1 : 0);
    auto found = decoded.find(key);
    if (found == decoded.end())
      found = decoded.emplace(key, decode_name(name.platform_id, name.encoding_id, bytes)).first;
    name.name = found->second;
    names.push_back(std::move(name));
  }
  return names;
}

// One FreeType instance for a listing; FreeType instances are not shared between threads.
class FreeType {
 public:
  FreeType() { error_ = FT_Init_FreeType(&lib_); }
  ~FreeType() {
    if (!error_) FT_Done_FreeType(lib_);
  }
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;

  Result<std::vector<NameRecord>> names_of(std::string_view data, std::string_view what) const {
    if (error_) return fail(freetype_error_text(error_));
    // FreeType also digs fonts out of Mac resource forks; we read TrueType and OpenType files
    // only, and such a file gets the answer FreeType gives for data that none of its font
    // drivers reads.
    if (is_resource_fork(data)) return fail(freetype_error_text(FT_Err_Unknown_File_Format));
    FT_Face face = nullptr;
    FT_Error error = FT_New_Memory_Face(lib_, reinterpret_cast<const FT_Byte*>(data.data()),
                                        static_cast<FT_Long>(data.size()), 0, &face);
    if (error) return fail(freetype_error_text(error));
    // The name table as FreeType found it (also inside a collection or a WOFF file); a font
    // without one has no names.
    std::string table;
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, TTAG_name, 0, nullptr, &length) == 0 && length > 0) {
      table.resize(length);
      if (FT_Load_Sfnt_Table(face, TTAG_name, 0, reinterpret_cast<FT_Byte*>(table.data()), &length) != 0)
        table.clear();
    }
    FT_Done_Face(face);
    return names_in_table(table, what);
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Error error_ = 0;
};

// The whole file, or the reason it could not be had; `opened` tells the two failures apart.
Result<std::string> read_font_file(const fs::path& path, bool& opened) {
  auto f = open_for_reading(path);
  opened = f.ok();
  if (!opened) return std::move(f).take_error();
  // The log record carries only this reason, so the reason names the file.
  const std::string too_large = json::debug_quote(path.string()) + " is larger than 64 MiB";
  struct stat st{};
  if (::fstat(f->get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxFontFileBytes)
    return fail(too_large);
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  QM_TRY(read_chunks(f->get(), buf, sizeof buf, [&](std::string_view chunk) -> Status {
    // The file may have grown since it was measured.
    if (chunk.size() > kMaxFontFileBytes - data.size()) return fail(too_large);
    data.append(chunk);
    return {};
  }));
  return data;
}

}  // namespace

std::string decode_name(std::uint16_t platform_id, std::uint16_t encoding_id, std::string_view bytes) {
  if (!is_utf16(platform_id, encoding_id)) return {};
  return utf16be_to_utf8(bytes).value_or(std::string());
}

Result<std::vector<NameRecord>> read_name_records(std::string_view data) { return FreeType().names_of(data, "the font"); }

FontFile make_font_file(std::string path, std::string ext, std::vector<NameRecord> names) {
  FontFile font;
  for (const auto& rec : names) {
    if (rec.language_id == kLangChinesePrc && rec.name_id == kNameFamily) font.local_name = rec.name;
    if (rec.language_id == kLangEnglishUs && rec.name_id == kNameFamily) font.family_name = rec.name;
    if (rec.language_id == kLangEnglishUs && rec.name_id == kNameFull) font.full_name = rec.name;
  }
  font.path = std::move(path);
  font.ext = std::move(ext);
  font.names = std::move(names);
  return font;
}

Result<std::vector<FontFile>> list_fonts(const fs::path& dir, const std::vector<std::string>& exts,
                                         const char* log_target) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return fail(last_sys_error_text());
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{listing};

  FreeType freetype;
  std::vector<FontFile> fonts;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) return fail(last_sys_error_text());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = dir / std::string(name);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;

    const std::string_view ext_view = file_path::name_extension(name);
    const std::string ext = ext_view.data() && is_valid_utf8(ext_view) ? std::string(ext_view) : std::string();
    if (!exts.empty() && std::find(exts.begin(), exts.end(), ext) == exts.end()) continue;

    bool opened = false;
    auto data = read_font_file(path, opened);
    if (!data) {
      LOG_ERROR(log_target, "{}{}", opened ? "Unable to read font file: " : "Unable to open font file: ",
                data.error());
      continue;
    }
    auto names = freetype.names_of(*data, json::debug_quote(path.string()));
    if (!names) {
      LOG_ERROR(log_target, "Unable to parse font file: {}", names.error());
      continue;
    }
    std::string path_text = path.string();
    if (!is_valid_utf8(path_text)) path_text.clear();
    fonts.push_back(make_font_file(std::move(path_text), ext, std::move(*names)));
  }
  std::stable_sort(fonts.begin(), fonts.end(),
                   [](const FontFile& a, const FontFile& b) { return a.full_name < b.full_name; });
  return fonts;
}

}  // namespace thelib::fonts
