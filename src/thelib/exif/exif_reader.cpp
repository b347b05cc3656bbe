#include "thelib/exif/exif_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "thelib/bytes.h"
#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/text/json.h"
#include "thelib/text/strings.h"

namespace thelib::exif {
namespace {

constexpr const char* kNoExif = "No EXIF data found";
constexpr const char* kTooLarge = "EXIF data larger than 16 MiB";
// HEIF keeps its item tables in the meta box, read whole; real files need a few kilobytes.
constexpr std::uint64_t kMaxHeifMetaBytes = 4ull << 20;

Error invalid(std::string_view what) { return fail(fmt::format("Invalid EXIF data: {}", what)); }

// Random access to the file through one buffer; reads past the end fail.
class Source {
 public:
  explicit Source(int fd) : fd_(fd) {
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }
  std::uint64_t size() const { return size_; }
  bool has(std::uint64_t offset, std::uint64_t n) const { return offset <= size_ && n <= size_ - offset; }

  // Fills `out` with the n bytes at `offset`. False with an empty error when the file ends first.
  Status read(std::uint64_t offset, void* out, std::size_t n) {
    if (!has(offset, n)) return fail("");
    auto* dst = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      if (offset >= buf_offset_ && offset < buf_offset_ + buf_len_) {
        std::size_t at = static_cast<std::size_t>(offset - buf_offset_);
        std::size_t take = std::min(n, buf_len_ - at);
        std::memcpy(dst, buf_.data() + at, take);
        dst += take;
        offset += take;
        n -= take;
        continue;
      }
      QM_TRY(fill(offset));
      if (buf_len_ == 0) return fail("");
    }
    return {};
  }

  Result<std::string> bytes(std::uint64_t offset, std::size_t n) {
    std::string out(n, '\0');
    QM_TRY(read(offset, out.data(), n));
    return out;
  }

 private:
  Status fill(std::uint64_t offset) {
    buf_offset_ = offset;
    buf_len_ = 0;
    const std::ptrdiff_t got = pread_full(fd_, offset, buf_.data(), buf_.size());
    if (got < 0) return fail(last_sys_error_text());
    buf_len_ = static_cast<std::size_t>(got);
    return {};
  }

  int fd_;
  std::uint64_t size_ = 0;
  std::array<std::uint8_t, kReadBufferBytes> buf_{};
  std::uint64_t buf_offset_ = 0;
  std::size_t buf_len_ = 0;
};

// A short read of the file is the end of the data; any other failure is the system's.
Error end_or(Status status, std::string_view what) {
  if (status.error().empty()) return invalid(what);
  return std::move(status).take_error();
}

// Where the TIFF structure lives: the whole file (TIFF) or a block copied out of a container.
class Tiff {
 public:
  explicit Tiff(std::string block) : block_(std::move(block)) {}
  explicit Tiff(Source& file) : file_(&file) {}

  std::uint64_t size() const { return file_ ? file_->size() : block_.size(); }
  Status read(std::uint64_t offset, void* out, std::size_t n) {
    if (file_) return file_->read(offset, out, n);
    if (offset > block_.size() || n > block_.size() - offset) return fail("");
    if (n > 0) std::memcpy(out, block_.data() + offset, n);  // an empty value has no buffer
    return {};
  }

 private:
  Source* file_ = nullptr;
  std::string block_;
};

std::size_t type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                   // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;         // RATIONAL, SRATIONAL, DOUBLE
    case 16: case 17: case 18: return 8;        // BigTIFF's LONG8, SLONG8, IFD8
    default: return 0;
  }
}

// Reads one IFD's entries; the walk is two fixed steps (IFD 0, then its Exif IFD), so a pointer
// back to an earlier IFD cannot make it loop. BigTIFF has the same layout with 64-bit counts and
// offsets: entries of 20 bytes whose value field holds 8 bytes.
class IfdWalk {
 public:
  explicit IfdWalk(Tiff& tiff) : tiff_(tiff) {}

  Result<ExifData> run() {
    std::uint8_t header[16];
    if (auto s = tiff_.read(0, header, 8); !s) return end_or(std::move(s), "truncated TIFF header");
    if (header[0] == 'I' && header[1] == 'I') little_ = true;
    else if (header[0] == 'M' && header[1] == 'M') little_ = false;
    else return invalid("unknown byte order");
    std::uint64_t ifd0_at = u32(header + 4);
    if (u16(header + 2) == 43) {
      big_ = true;
      if (auto s = tiff_.read(8, header + 8, 8); !s) return end_or(std::move(s), "truncated TIFF header");
      if (u16(header + 4) != 8 || u16(header + 6) != 0) return invalid("bad BigTIFF header");
      ifd0_at = u64(header + 8);
    } else if (u16(header + 2) != 42) {
      return invalid("not a TIFF header");
    }

    ExifData data;
    QM_TRY_ASSIGN(ifd0, entries(ifd0_at, "IFD 0"));
    std::optional<std::uint64_t> exif_ifd;
    for (const auto& e : ifd0) {
      if (tag(e) != kTagExifIfd) continue;
      const std::uint16_t type = u16(e.data() + 2);
      const bool wide = big_ && (type == 16 || type == 18);
      if ((type != 4 && type != 13 && !wide) || count(e) != 1) return invalid("bad Exif IFD pointer");
      exif_ifd = wide ? u64(value(e)) : u32(value(e));
      break;
    }
    if (!exif_ifd) return data;
    QM_TRY_ASSIGN(exif, entries(*exif_ifd, "Exif IFD"));
    for (const auto& e : exif) {
      if (tag(e) != kTagDateTimeOriginal) continue;
      QM_TRY_ASSIGN(field, field_of(e));
      data.date_time_original = std::move(field);
      break;
    }
    return data;
  }

 private:
  using Entry = std::array<std::uint8_t, 20>;

  std::uint16_t u16(const std::uint8_t* p) const { return little_ ? le16(p) : be16(p); }
  std::uint32_t u32(const std::uint8_t* p) const { return little_ ? le32(p) : be32(p); }
  std::uint64_t u64(const std::uint8_t* p) const { return little_ ? le64(p) : be64(p); }
  std::uint16_t tag(const Entry& e) const { return u16(e.data()); }
  std::uint64_t count(const Entry& e) const { return big_ ? u64(e.data() + 4) : u32(e.data() + 4); }
  // The value field: the value itself when it fits, else its offset.
  const std::uint8_t* value(const Entry& e) const { return e.data() + (big_ ? 12 : 8); }
  std::size_t value_size() const { return big_ ? 8 : 4; }
  std::size_t entry_size() const { return big_ ? 20 : 12; }

  Result<std::vector<Entry>> entries(std::uint64_t offset, std::string_view which) {
    std::uint8_t count_bytes[8];
    const std::size_t count_size = big_ ? 8 : 2;
    if (auto s = tiff_.read(offset, count_bytes, count_size); !s)
      return end_or(std::move(s), fmt::format("{} offset out of range", which));
    const std::uint64_t count = big_ ? u64(count_bytes) : u16(count_bytes);
    const std::string runs_past = fmt::format("{} runs past the end of the data", which);
    // Checked before anything is allocated: a BigTIFF count may claim any number of entries.
    if (count > (tiff_.size() - std::min(tiff_.size(), offset + count_size)) / entry_size()) return invalid(runs_past);
    std::string raw(static_cast<std::size_t>(count) * entry_size(), '\0');
    if (auto s = tiff_.read(offset + count_size, raw.data(), raw.size()); !s) return end_or(std::move(s), runs_past);
    std::vector<Entry> out(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < out.size(); ++i) std::memcpy(out[i].data(), raw.data() + i * entry_size(), entry_size());
    return out;
  }

  Result<Field> field_of(const Entry& e) {
    Field field;
    field.type = u16(e.data() + 2);
    field.little_endian = little_;
    const std::size_t unit = type_size(field.type);
    if (unit == 0) return invalid(fmt::format("unknown field type {}", field.type));
    const std::uint64_t n = count(e);
    if (n > kMaxExifBytes / unit) return invalid("field value too large");
    field.count = static_cast<std::uint32_t>(n);
    const std::uint64_t length = n * unit;
    if (length <= value_size()) {
      field.bytes.assign(reinterpret_cast<const char*>(value(e)), static_cast<std::size_t>(length));
      return field;
    }
    field.bytes.resize(static_cast<std::size_t>(length));
    const std::uint64_t at = big_ ? u64(value(e)) : u32(value(e));
    if (auto s = tiff_.read(at, field.bytes.data(), field.bytes.size()); !s)
      return end_or(std::move(s), "field value out of range");
    return field;
  }

  Tiff& tiff_;
  bool little_ = false;
  bool big_ = false;
};

Result<ExifData> parse_block(std::string block) {
  // Some writers keep the JPEG "Exif\0\0" prefix in the other containers too.
  if (block.size() >= 6 && block.compare(0, 6, std::string_view("Exif\0\0", 6)) == 0) block.erase(0, 6);
  if (block.size() > kMaxExifBytes) return fail(kTooLarge);
  Tiff tiff(std::move(block));
  return IfdWalk(tiff).run();
}

// Reads a block that the container declared; one that runs past the end of the file is damaged.
Result<std::string> block_at(Source& src, std::uint64_t offset, std::uint64_t length) {
  if (length > kMaxExifBytes + 6) return fail(kTooLarge);
  auto bytes = src.bytes(offset, static_cast<std::size_t>(length));
  if (!bytes) return end_or(Status(std::move(bytes).take_error()), "EXIF block runs past the end of the file");
  return bytes;
}

// JPEG: the first APP1 segment that starts with "Exif\0\0", before the image data.
Result<std::string> jpeg_block(Source& src) {
  std::uint64_t pos = 2;
  for (;;) {
    std::uint8_t b = 0;
    if (!src.read(pos, &b, 1) || b != 0xFF) return fail(kNoExif);
    while (b == 0xFF) {
      if (!src.read(++pos, &b, 1)) return fail(kNoExif);
    }
    const std::uint8_t marker = b;
    ++pos;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length follows
    if (marker == 0xD9 || marker == 0xDA) return fail(kNoExif);          // end of image, scan data
    std::uint8_t len_bytes[2];
    if (!src.read(pos, len_bytes, 2)) return fail(kNoExif);
    const std::uint16_t length = be16(len_bytes);
    if (length < 2) return invalid("bad JPEG segment length");
    if (marker == 0xE1 && length >= 8) {
      char id[6];
      if (src.read(pos + 2, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0)
        return block_at(src, pos + 8, length - 8u);
    }
    pos += length;
  }
}

// PNG: the eXIf chunk.
Result<std::string> png_block(Source& src) {
  std::uint64_t pos = 8;
  for (;;) {
    std::uint8_t head[8];
    if (!src.read(pos, head, 8)) return fail(kNoExif);
    const std::uint32_t length = be32(head);
    if (length > 0x7FFFFFFFu) return invalid("bad PNG chunk length");
    if (std::memcmp(head + 4, "eXIf", 4) == 0) return block_at(src, pos + 8, length);
    if (std::memcmp(head + 4, "IEND", 4) == 0) return fail(kNoExif);
    pos += 12 + std::uint64_t{length};
  }
}

// WebP: the EXIF chunk of the RIFF container.
Result<std::string> webp_block(Source& src) {
  std::uint8_t riff[4];
  if (!src.read(4, riff, 4)) return fail(kNoExif);
  const std::uint64_t end = std::min<std::uint64_t>(src.size(), 8 + std::uint64_t{le32(riff)});
  std::uint64_t pos = 12;
  while (pos + 8 <= end) {
    std::uint8_t head[8];
    if (!src.read(pos, head, 8)) break;
    const std::uint32_t length = le32(head + 4);
    if (std::memcmp(head, "EXIF", 4) == 0) return block_at(src, pos + 8, length);
    pos += 8 + std::uint64_t{length} + (length & 1u);
  }
  return fail(kNoExif);
}

// A bounds-checked reader over a byte range; reading past the end clears `ok` and yields zeros.
struct Cursor {
  const std::uint8_t* p;
  std::size_t size;
  std::size_t pos = 0;
  bool ok = true;

  Cursor(std::string_view data) : p(reinterpret_cast<const std::uint8_t*>(data.data())), size(data.size()) {}
  bool has(std::size_t n) const { return ok && n <= size - pos; }
  const std::uint8_t* take(std::size_t n) {
    if (!has(n)) {
      ok = false;
      pos = size;
      return nullptr;
    }
    const std::uint8_t* at = p + pos;
    pos += n;
    return at;
  }
  std::uint64_t uint(std::size_t n) {  // n is 0, 1, 2, 4 or 8 bytes, big-endian
    const std::uint8_t* at = take(n);
    if (!at) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | at[i];
    return v;
  }
  std::string_view rest() const { return {reinterpret_cast<const char*>(p + pos), size - pos}; }
};

// One ISO BMFF box inside a byte range: its four-character type and its body.
struct Box {
  std::string_view type;
  std::string_view body;
};

// The boxes of a range, in order; a box whose size does not fit ends the list.
std::vector<Box> child_boxes(std::string_view data) {
  std::vector<Box> out;
  Cursor c(data);
  while (c.has(8)) {
    const std::size_t start = c.pos;
    std::uint64_t size = c.uint(4);
    std::string_view type(reinterpret_cast<const char*>(c.take(4)), 4);
    if (size == 1) size = c.uint(8);
    else if (size == 0) size = data.size() - start;
    const std::size_t header = c.pos - start;
    if (!c.ok || size < header || size > data.size() - start) break;
    out.push_back({type, data.substr(c.pos, static_cast<std::size_t>(size - header))});
    c.pos = start + static_cast<std::size_t>(size);
  }
  return out;
}

bool is_heif_brand(std::string_view brand) {
  static constexpr std::string_view kBrands[] = {"mif1", "msf1", "mif2", "heic", "heix", "hevc",
                                                 "hevx", "heim", "heis", "avif", "avis"};
  return std::find(std::begin(kBrands), std::end(kBrands), brand) != std::end(kBrands);
}

// Whether the ftyp box at the start names a HEIF brand.
bool is_heif(Source& src) {
  std::uint8_t head[8];
  if (!src.read(0, head, 8) || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
  const std::uint32_t size = be32(head);
  if (size < 16) return false;
  auto body = src.bytes(8, std::min<std::size_t>(size - 8, 256));
  if (!body) return false;
  if (is_heif_brand(std::string_view(*body).substr(0, 4))) return true;
  for (std::size_t i = 8; i + 4 <= body->size(); i += 4)
    if (is_heif_brand(std::string_view(*body).substr(i, 4))) return true;
  return false;
}

// The body of the top-level meta box.
Result<std::string> heif_meta(Source& src) {
  std::uint64_t pos = 0;
  while (src.has(pos, 8)) {
    std::uint8_t head[16];
    if (!src.read(pos, head, 8)) break;
    std::uint64_t size = be32(head);
    std::uint64_t header = 8;
    if (size == 1) {
      if (!src.read(pos + 8, head + 8, 8)) break;
      size = be64(head + 8);
      header = 16;
    } else if (size == 0) {
      size = src.size() - pos;
    }
    if (size < header || !src.has(pos, size)) return invalid("bad HEIF box size");
    if (std::memcmp(head + 4, "meta", 4) == 0) {
      if (size - header > kMaxHeifMetaBytes) return invalid("HEIF meta box too large");
      auto body = src.bytes(pos + header, static_cast<std::size_t>(size - header));
      if (!body) return end_or(Status(std::move(body).take_error()), "truncated HEIF meta box");
      return body;
    }
    pos += size;
  }
  return fail(kNoExif);
}

// The boxes of the meta box that lead to an item's bytes.
struct ItemBoxes {
  std::string_view pitm, iinf, iloc, iref, idat;
};

ItemBoxes item_boxes(std::string_view meta_body) {
  ItemBoxes out;
  for (const Box& box : child_boxes(meta_body)) {
    if (box.type == "pitm") out.pitm = box.body;
    else if (box.type == "iinf") out.iinf = box.body;
    else if (box.type == "iloc") out.iloc = box.body;
    else if (box.type == "iref") out.iref = box.body;
    else if (box.type == "idat") out.idat = box.body;
  }
  return out;
}

// The primary image's item id, when the pitm box names one.
std::optional<std::uint32_t> primary_item(std::string_view pitm) {
  if (pitm.empty()) return std::nullopt;
  Cursor c(pitm);
  const std::uint64_t version = c.uint(1);
  c.take(3);
  const std::uint64_t id = c.uint(version == 0 ? 2 : 4);
  if (!c.ok) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

// The ids of the items of type Exif, in the order iinf lists them.
std::vector<std::uint32_t> exif_items(std::string_view iinf) {
  std::vector<std::uint32_t> out;
  Cursor c(iinf);
  const std::uint64_t version = c.uint(1);
  c.take(3);
  c.take(version == 0 ? 2 : 4);
  if (!c.ok) return out;
  for (const Box& infe : child_boxes(c.rest())) {
    if (infe.type != "infe") continue;
    Cursor e(infe.body);
    const std::uint64_t v = e.uint(1);
    e.take(3);
    if (v < 2) continue;  // item types came with version 2
    const std::uint64_t id = e.uint(v == 2 ? 2 : 4);
    e.take(2);
    const std::uint8_t* type = e.take(4);
    if (e.ok && std::memcmp(type, "Exif", 4) == 0) out.push_back(static_cast<std::uint32_t>(id));
  }
  return out;
}

// The Exif item that a cdsc reference ties to the primary image, else the first one.
std::uint32_t primary_exif_item(std::string_view iref, std::optional<std::uint32_t> primary,
                                const std::vector<std::uint32_t>& items) {
  std::uint32_t item = items.front();
  if (!primary || iref.empty()) return item;
  Cursor c(iref);
  const std::size_t id_size = c.uint(1) == 0 ? 2 : 4;
  c.take(3);
  bool found = false;
  for (const Box& ref : child_boxes(c.ok ? c.rest() : std::string_view())) {
    if (ref.type != "cdsc" || found) continue;
    Cursor r(ref.body);
    const std::uint64_t from = r.uint(id_size);
    const std::uint64_t count = r.uint(2);
    for (std::uint64_t i = 0; i < count && r.ok && !found; ++i) {
      if (r.uint(id_size) == *primary && r.ok && std::find(items.begin(), items.end(), from) != items.end()) {
        item = static_cast<std::uint32_t>(from);
        found = true;
      }
    }
  }
  return item;
}

// The bytes of one item, joined from the extents iloc gives it, in the file or in idat.
Result<std::string> item_bytes(Source& src, const ItemBoxes& boxes, std::uint32_t item) {
  const std::string_view idat = boxes.idat;
  Cursor c(boxes.iloc);
  const std::uint64_t version = c.uint(1);
  c.take(3);
  const std::uint64_t sizes = c.uint(2);
  const std::size_t offset_size = (sizes >> 12) & 0xF, length_size = (sizes >> 8) & 0xF;
  const std::size_t base_size = (sizes >> 4) & 0xF;
  const std::size_t index_size = version == 1 || version == 2 ? sizes & 0xF : 0;
  for (std::size_t n : {offset_size, length_size, base_size, index_size})
    if (n != 0 && n != 4 && n != 8) return invalid("bad HEIF iloc field size");
  if (version > 2) return invalid("unknown HEIF iloc version");
  const std::uint64_t count = c.uint(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && c.ok; ++i) {
    const std::uint64_t id = c.uint(version < 2 ? 2 : 4);
    const std::uint64_t method = version == 0 ? 0 : c.uint(2) & 0xF;
    c.take(2);  // data reference index: the data is in this file
    const std::uint64_t base = c.uint(base_size);
    const std::uint64_t extents = c.uint(2);
    std::string block;
    for (std::uint64_t k = 0; k < extents && c.ok; ++k) {
      c.take(index_size);
      const std::uint64_t offset = c.uint(offset_size);
      std::uint64_t length = c.uint(length_size);
      if (id != item || !c.ok) continue;
      if (method == 0) {
        if (base > src.size() || offset > src.size() - base) return invalid("HEIF item outside the file");
        if (length == 0) length = src.size() - base - offset;  // to the end of the file
        if (block.size() + length > kMaxExifBytes + 16) return fail(kTooLarge);
        QM_TRY_ASSIGN(part, block_at(src, base + offset, length));
        block += part;
      } else if (method == 1) {
        if (base > idat.size() || offset > idat.size() - base) return invalid("HEIF item outside its idat box");
        if (length == 0) length = idat.size() - base - offset;
        if (length > idat.size() - base - offset) return invalid("HEIF item outside its idat box");
        if (block.size() + length > kMaxExifBytes + 16) return fail(kTooLarge);
        block.append(idat.substr(static_cast<std::size_t>(base + offset), static_cast<std::size_t>(length)));
      } else {
        return invalid("unsupported HEIF item construction");
      }
    }
    if (id == item && c.ok) return block;
  }
  return invalid("HEIF Exif item has no location");
}

// HEIF: the Exif item of the primary image (else the first Exif item), located through iloc.
Result<std::string> heif_block(Source& src) {
  QM_TRY_ASSIGN(meta, heif_meta(src));
  if (meta.size() < 4) return invalid("truncated HEIF meta box");
  const ItemBoxes boxes = item_boxes(std::string_view(meta).substr(4));
  const std::vector<std::uint32_t> items = exif_items(boxes.iinf);
  if (items.empty()) return fail(kNoExif);
  const std::uint32_t item = primary_exif_item(boxes.iref, primary_item(boxes.pitm), items);
  QM_TRY_ASSIGN(block, item_bytes(src, boxes, item));
  // The item starts with the offset of the TIFF header past this field.
  Cursor payload(block);
  const std::uint64_t skip = payload.uint(4);
  if (!payload.ok || skip > payload.rest().size()) return invalid("bad HEIF Exif item header");
  return std::string(payload.rest().substr(static_cast<std::size_t>(skip)));
}

}  // namespace

Result<ExifData> read_exif(int fd) {
  Source src(fd);
  std::uint8_t magic[12] = {};
  if (auto s = src.read(0, magic, std::min<std::uint64_t>(sizeof magic, src.size())); !s && !s.error().empty())
    return std::move(s).take_error();
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof magic, src.size()));
  auto starts = [&](std::string_view sig, std::size_t at = 0) {
    return n >= at + sig.size() && std::memcmp(magic + at, sig.data(), sig.size()) == 0;
  };

  Result<std::string> block = fail(kNoExif);
  if (starts("\xFF\xD8")) {
    block = jpeg_block(src);
  } else if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
             starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4))) {
    Tiff tiff(src);
    return IfdWalk(tiff).run();
  } else if (starts("\x89PNG\r\n\x1a\n")) {
    block = png_block(src);
  } else if (starts("RIFF") && starts("WEBP", 8)) {
    block = webp_block(src);
  } else if (starts("ftyp", 4) && is_heif(src)) {
    block = heif_block(src);
  }
  if (!block) return std::move(block).take_error();
  return parse_block(std::move(*block));
}

Result<ExifData> read_exif_file(const std::filesystem::path& path) {
  QM_TRY_ASSIGN(f, open_for_reading(path));
  return read_exif(f.get());
}

namespace {

// "YYYY:MM:DD HH:MM:SS" with every part in its range.
bool is_exif_date_time(std::string_view t) {
  if (t.size() != 19) return false;
  for (std::size_t i = 0; i < 19; ++i) {
    const bool sep = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    if (sep) {
      if (t[i] != (i == 10 ? ' ' : ':')) return false;
    } else if (t[i] < '0' || t[i] > '9') {
      return false;
    }
  }
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = 0; i < len; ++i) v = v * 10 + (t[at + i] - '0');
    return v;
  };
  const int month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60;
}

bool is_blank_date_time(std::string_view t) {
  return !t.empty() && t.find_first_not_of(" :") == std::string_view::npos;
}

}  // namespace

std::string display_value(const Field& field) {
  const std::string_view raw = field.bytes;
  if (field.type == 2) {
    std::string_view first = raw.substr(0, raw.find('\0'));
    if (is_exif_date_time(first)) {
      std::string out(first);
      out[4] = out[7] = '-';
      return out;
    }
    if (is_blank_date_time(first)) return "unknown";
    // Several texts may share one field, each ended by a NUL.
    std::string out;
    std::string_view rest = raw;
    do {
      const std::size_t end = rest.find('\0');
      if (!out.empty()) out += ", ";
      out += json::debug_quote(utf8_lossy(rest.substr(0, end)));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    } while (!rest.empty());
    return out.empty() ? "\"\"" : out;
  }

  const std::size_t unit = type_size(field.type);
  auto get = [&](std::size_t at, std::size_t len) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < len; ++i) {
      const std::size_t k = field.little_endian ? at + len - 1 - i : at + i;
      v = v << 8 | static_cast<std::uint8_t>(raw[k]);
    }
    return v;
  };
  std::string out;
  for (std::size_t at = 0; unit != 0 && at + unit <= raw.size(); at += unit) {
    if (!out.empty()) out += ", ";
    switch (field.type) {
      case 6: out += fmt::format("{}", static_cast<std::int8_t>(get(at, 1))); break;
      case 8: out += fmt::format("{}", static_cast<std::int16_t>(get(at, 2))); break;
      case 9: out += fmt::format("{}", static_cast<std::int32_t>(get(at, 4))); break;
      case 17: out += fmt::format("{}", static_cast<std::int64_t>(get(at, 8))); break;
      case 5: out += fmt::format("{}/{}", get(at, 4), get(at + 4, 4)); break;
      case 10:
        out += fmt::format("{}/{}", static_cast<std::int32_t>(get(at, 4)), static_cast<std::int32_t>(get(at + 4, 4)));
        break;
      case 11: {
        const auto bits = static_cast<std::uint32_t>(get(at, 4));
        float f;
        std::memcpy(&f, &bits, 4);
        out += fmt::format("{}", f);
        break;
      }
      case 12: {
        const std::uint64_t bits = get(at, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        out += fmt::format("{}", d);
        break;
      }
      case 7: out += fmt::format("0x{:02x}", get(at, 1)); break;
      default: out += fmt::format("{}", get(at, unit)); break;
    }
  }
  return out;
}

}  // namespace thelib::exif
