#include "thelib/fonts/font_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H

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

// One FreeType instance for a listing; FreeType instances are not shared between threads.
class FreeType {
 public:
  FreeType() { error_ = FT_Init_FreeType(&lib_); }
  ~FreeType() {
    if (!error_) FT_Done_FreeType(lib_);
  }
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;

  Result<std::vector<NameRecord>> names_of(std::string_view data) const {
    if (error_) return fail(freetype_error_text(error_));
    // FreeType also digs fonts out of Mac resource forks; we read TrueType and OpenType files
    // only, and such a file gets the answer FreeType gives for data that none of its font
    // drivers reads.
    if (is_resource_fork(data)) return fail(freetype_error_text(FT_Err_Unknown_File_Format));
    FT_Face face = nullptr;
    FT_Error error = FT_New_Memory_Face(lib_, reinterpret_cast<const FT_Byte*>(data.data()),
                                        static_cast<FT_Long>(data.size()), 0, &face);
    if (error) return fail(freetype_error_text(error));
    std::vector<NameRecord> names;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    names.reserve(count);
    for (FT_UInt i = 0; i < count; ++i) {
      FT_SfntName rec{};
      if (FT_Get_Sfnt_Name(face, i, &rec)) continue;
      std::string_view bytes(reinterpret_cast<const char*>(rec.string), rec.string ? rec.string_len : 0);
      names.push_back({rec.platform_id, rec.encoding_id, rec.language_id, rec.name_id,
                       decode_name(rec.platform_id, rec.encoding_id, bytes)});
    }
    FT_Done_Face(face);
    return names;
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
  const bool utf16 = platform_id == 0 || (platform_id == 3 && (encoding_id == 0 || encoding_id == 1));
  if (!utf16) return {};
  return utf16be_to_utf8(bytes).value_or(std::string());
}

Result<std::vector<NameRecord>> read_name_records(std::string_view data) { return FreeType().names_of(data); }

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
    auto names = freetype.names_of(*data);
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
