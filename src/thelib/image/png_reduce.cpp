// Lossless reductions of a PNG's pixel representation, and the ancillary chunks that depend on
// it (bKGD, sBIT, hIST, tRNS) converted to match. A reduction whose chunks cannot follow is not
// made.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "thelib/image/png_optimizer.h"

namespace thelib::image::png_opt {

namespace {

using Rgb16 = std::array<std::uint16_t, 3>;

// The largest sample at a depth, e.g. 15 at depth 4 and 65535 at depth 16; `1u << 16` still fits
// in unsigned.
unsigned max_value(unsigned depth) { return (1u << depth) - 1; }
// The factor from a sample at `depth` to the same value at 16 bits (exact for 1, 2, 4, 8, 16).
unsigned to16(unsigned depth) { return 65535 / max_value(depth); }

// Exact inverse of scaling by `to16`, or nothing when the 16-bit value lies between two steps. At
// depth 8 the factor is 257: 32896 gives 128, but 32897 has no 8-bit equal.
std::optional<std::uint16_t> from16(unsigned v, unsigned depth) {
  if (v % to16(depth)) return std::nullopt;
  return static_cast<std::uint16_t>(v / to16(depth));
}

// Big-endian read of two bytes; the caller must have checked that `at + 1` is inside `d`.
std::uint16_t get16(std::string_view d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) << 8 | static_cast<unsigned char>(d[at + 1]));
}
void put16(std::string& d, unsigned v) {
  d += char(v >> 8);
  d += char(v & 255);
}

// Only the chunks before the image data are searched.
bool has_chunk(const PngFile& png, std::string_view type) {
  for (const Chunk& c : png.before_idat)
    if (c.type == type) return true;
  return false;
}

// The background colour at 16 bits, read in the format it was written for.
std::optional<Rgb16> read_bkgd(const Format& f, std::string_view d) {
  // A palette background is a one-byte index; an index outside the palette makes the chunk
  // unreadable, which refuses any conversion of it. Entries scale by 257, so 255 becomes 65535.
  if (f.color_type == 3) {
    if (d.size() != 1 || static_cast<unsigned char>(d[0]) >= f.palette.size()) return std::nullopt;
    const auto& e = f.palette[static_cast<unsigned char>(d[0])];
    return Rgb16{std::uint16_t(e[0] * 257), std::uint16_t(e[1] * 257), std::uint16_t(e[2] * 257)};
  }
  // Grey data is two bytes and colour six; for grey, offset 0 is read for all three channels, so
  // the result has equal channels. Depth 4 value 5 becomes 5 * 4369 = 21845, and a value above the
  // depth's maximum is refused.
  const bool grey = f.color_type == 0 || f.color_type == 4;
  if (d.size() != (grey ? 2u : 6u)) return std::nullopt;
  Rgb16 out{};
  for (int c = 0; c < 3; ++c) {
    const unsigned v = get16(d, grey ? 0 : c * 2);
    if (v > max_value(f.depth)) return std::nullopt;
    out[c] = static_cast<std::uint16_t>(v * to16(f.depth));
  }
  return out;
}

// The background in the new format; a palette gains an opaque entry when it has room.
std::optional<std::string> write_bkgd(Format& f, const Rgb16& c) {
  std::string d;
  if (f.color_type == 3) {
    // A palette holds 8-bit channels, so each channel must be a multiple of 257 to be stored
    // without loss.
    if (c[0] % 257 || c[1] % 257 || c[2] % 257) return std::nullopt;
    const std::array<std::uint8_t, 3> rgb = {std::uint8_t(c[0] / 257), std::uint8_t(c[1] / 257), std::uint8_t(c[2] / 257)};
    // The first entry with the same RGB is taken, then replaced by any later opaque one, so an
    // opaque match wins over a transparent one.
    std::size_t found = f.palette.size();
    for (std::size_t i = 0; i < f.palette.size(); ++i)
      if (std::equal(rgb.begin(), rgb.end(), f.palette[i].begin()) && (found == f.palette.size() || f.palette[i][3] == 255))
        found = i;
    // The new entry's index equals the old size, which `found` already holds; `origin` gets -1 so
    // that hIST gives the entry a zero count.
    if (found == f.palette.size()) {
      if (f.palette.size() >= 256) return std::nullopt;
      f.palette.push_back({rgb[0], rgb[1], rgb[2], 255});
      f.origin.push_back(-1);
    }
    d += char(found);
    return d;
  }
  const bool grey = f.color_type == 0 || f.color_type == 4;
  // A grey format can hold only a colour whose three channels are equal; each channel must also
  // convert exactly to the target depth.
  if (grey && (c[0] != c[1] || c[1] != c[2])) return std::nullopt;
  for (int i = 0; i < (grey ? 1 : 3); ++i) {
    auto v = from16(c[i], f.depth);
    if (!v) return std::nullopt;
    put16(d, *v);
  }
  return d;
}

// Significant bits per channel (grey counts for red, green and blue; 0 for no alpha).
std::optional<std::array<unsigned, 4>> read_sbit(const Format& f, std::string_view d) {
  // sBIT has one byte for grey, two for grey with alpha, three for RGB and palette, four for RGBA;
  // a wrong size makes the chunk unreadable.
  auto u = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(d[i])); };
  switch (f.color_type) {
    case 0: if (d.size() != 1) return std::nullopt; return std::array<unsigned, 4>{u(0), u(0), u(0), 0};
    case 4: if (d.size() != 2) return std::nullopt; return std::array<unsigned, 4>{u(0), u(0), u(0), u(1)};
    case 2:
    case 3: if (d.size() != 3) return std::nullopt; return std::array<unsigned, 4>{u(0), u(1), u(2), 0};
    default: if (d.size() != 4) return std::nullopt; return std::array<unsigned, 4>{u(0), u(1), u(2), u(3)};
  }
}

// Grey takes the largest of the three colour counts so that no significant bit is lost. Every
// count is clamped to 1..limit, where a palette's limit is 8 because its entries are 8-bit. A
// missing alpha count (0) is written as the full depth.
std::string write_sbit(const Format& f, const std::array<unsigned, 4>& s) {
  const unsigned limit = f.color_type == 3 ? 8 : f.depth;
  auto clamp = [&](unsigned v) { return char(std::clamp(v, 1u, limit)); };
  std::string d;
  switch (f.color_type) {
    case 0: d += clamp(std::max({s[0], s[1], s[2]})); break;
    case 4: d += clamp(std::max({s[0], s[1], s[2]})), d += clamp(s[3] ? s[3] : limit); break;
    case 2:
    case 3: d += clamp(s[0]), d += clamp(s[1]), d += clamp(s[2]); break;
    default: d += clamp(s[0]), d += clamp(s[1]), d += clamp(s[2]), d += clamp(s[3] ? s[3] : limit); break;
  }
  return d;
}

// Chunks that must come before PLTE, and those that must follow it.
bool before_plte(std::string_view t) {
  return t == "cHRM" || t == "gAMA" || t == "iCCP" || t == "sBIT" || t == "sRGB" || t == "cICP" || t == "mDCV" ||
         t == "cLLI";
}
bool after_plte(std::string_view t) { return t == "bKGD" || t == "hIST" || t == "tRNS"; }

// Bits needed for the index count, e.g. 5 entries need 4 bits and 17 need 8.
unsigned palette_depth(std::size_t entries) { return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8; }

std::string plte_data(const Format& f) {
  std::string d;
  // Only RGB goes into PLTE; the alphas go into tRNS through `trns_data`.
  for (const auto& e : f.palette) d.append(reinterpret_cast<const char*>(e.data()), 3);
  return d;
}

// The palette's alphas up to the last entry that is not opaque; empty when all are.
std::string trns_data(const Format& f) {
  // Trailing opaque entries are left out: alphas {0, 255, 128, 255, 255} give the three bytes {0,
  // 255, 128}.
  std::size_t n = f.palette.size();
  while (n > 0 && f.palette[n - 1][3] == 255) --n;
  std::string d;
  for (std::size_t i = 0; i < n; ++i) d += char(f.palette[i][3]);
  return d;
}

// `f.key` must be set; a grey key writes only its first value.
std::string key_data(const Format& f) {
  std::string d;
  put16(d, (*f.key)[0]);
  if (f.color_type == 2) put16(d, (*f.key)[1]), put16(d, (*f.key)[2]);
  return d;
}

// The chunks of the file for pixels stored as `to`; nothing when one cannot follow. `to` may
// gain a palette entry for the background colour.
std::optional<Candidate> convert_chunks(const PngFile& png, const Format& from, Format& to) {
  Candidate c;
  // When the representation is unchanged, every chunk is copied as it was and always gives a
  // result.
  const bool same = from.color_type == to.color_type && from.depth == to.depth && from.palette == to.palette &&
                    from.key == to.key;
  if (same) {
    c.before_idat = png.before_idat;
    c.after_idat = png.after_idat;
    return c;
  }
  // The background first: it may add a palette entry and so change the bit depth.
  std::optional<std::string> bkgd;
  // If any bKGD cannot be read in the old format or written in the new one, the whole conversion
  // is refused. Because `bkgd` is set for every bKGD here, the dereference below is always valid.
  for (const Chunk& chunk : png.before_idat) {
    if (chunk.type != "bKGD") continue;
    auto colour = read_bkgd(from, chunk.data);
    if (!colour || !(bkgd = write_bkgd(to, *colour))) return std::nullopt;
  }
  // A background entry can push the palette past a depth limit, e.g. 16 entries at depth 4 plus
  // one becomes 17, which needs depth 8.
  if (to.color_type == 3) to.depth = std::max<std::uint8_t>(to.depth, palette_depth(to.palette.size()));

  const bool to_palette = to.color_type == 3;
  bool plte_written = false;
  auto write_plte = [&](std::vector<Chunk>& out) {
    out.push_back({"PLTE", plte_data(to)});
    if (std::string t = trns_data(to); !t.empty()) out.push_back({"tRNS", std::move(t)});
    plte_written = true;
  };
  for (const Chunk& chunk : png.before_idat) {
    const std::string& t = chunk.type;
    // The new PLTE, with its tRNS, takes the old PLTE's place; for a non-palette target the old
    // PLTE stays as a suggested palette.
    if (t == "PLTE") {
      if (to_palette) write_plte(c.before_idat);
      else c.before_idat.push_back(chunk);  // a suggested palette of a colour image
    } else if (t == "tRNS") {
      // The old tRNS is always dropped: a palette target's tRNS comes from `write_plte`, and a key
      // is written afresh in the target's layout.
      if (!to_palette && to.key) c.before_idat.push_back({"tRNS", key_data(to)});
    } else if (t == "bKGD") {
      c.before_idat.push_back({"bKGD", *bkgd});
    } else if (t == "sBIT") {
      auto s = read_sbit(from, chunk.data);
      if (!s) return std::nullopt;
      c.before_idat.push_back({"sBIT", write_sbit(to, *s)});
    } else if (t == "hIST") {
      // A histogram may pass unchanged only from a colour image to a non-palette target; any other
      // mix of palette and non-palette is refused.
      if (from.color_type != 3 || !to_palette) {
        if (to.color_type == 3 || !(from.color_type == 2 || from.color_type == 6)) return std::nullopt;
        c.before_idat.push_back(chunk);
        continue;
      }
      std::string d;
      // Palette to palette: counts are moved to the new order through `origin`, so origins {2, 0,
      // -1} take the old entries 2 and 0, then a zero count. An origin past the old hIST also
      // gives zero.
      for (int origin : to.origin) {
        if (origin >= 0 && static_cast<std::size_t>(origin) * 2 + 1 < chunk.data.size()) d.append(chunk.data, origin * 2, 2);
        else d.append(2, '\0');
      }
      c.before_idat.push_back({"hIST", std::move(d)});
    } else {
      c.before_idat.push_back(chunk);
    }
  }
  // Example: [gAMA, bKGD, sRGB, tEXt] puts `at` at 3; bKGD leaves the head, giving [gAMA, sRGB,
  // PLTE, tRNS if any, bKGD, tEXt].
  if (to_palette && !plte_written) {
    // A new palette goes after the chunks that must precede it; chunks that must follow it and
    // stood earlier move to just after it.
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.before_idat.size(); ++i)
      if (before_plte(c.before_idat[i].type)) at = i + 1;
    std::vector<Chunk> head(c.before_idat.begin(), c.before_idat.begin() + static_cast<std::ptrdiff_t>(at));
    std::vector<Chunk> moved, rest;
    for (std::size_t i = 0; i < head.size();)
      if (after_plte(head[i].type)) moved.push_back(std::move(head[i])), head.erase(head.begin() + static_cast<std::ptrdiff_t>(i));
      else ++i;
    write_plte(head);
    for (auto& m : moved) head.push_back(std::move(m));
    for (std::size_t i = at; i < c.before_idat.size(); ++i) head.push_back(std::move(c.before_idat[i]));
    c.before_idat = std::move(head);
  }
  // Chunks after the image data are carried over unchanged in every case.
  c.after_idat = png.after_idat;
  return c;
}

// --- the reductions: each checks the pixels, then rewrites them ---

std::size_t pixel_count(const Raster& r) { return std::size_t{r.width} * r.height; }

// A 16-bit sample whose two bytes are equal is b * 257, so it equals the 8-bit value b exactly;
// the key must also be a multiple of 257.
bool fits_8_bits(const Raster& r) {
  if (r.format.depth != 16) return false;
  for (std::size_t i = 0; i < r.samples.size(); i += 2)
    if (r.samples[i] != r.samples[i + 1]) return false;
  if (r.format.key)
    for (auto v : *r.format.key)
      if (v % 257) return false;
  return true;
}
void to_8_bits(Raster& r) {
  // This runs in place and front to back: the read index 2i is never behind the write index i.
  for (std::size_t i = 0; i * 2 < r.samples.size(); ++i) r.samples[i] = r.samples[i * 2];
  r.samples.resize(r.samples.size() / 2);
  r.samples.shrink_to_fit();
  r.format.depth = 8;
  if (r.format.key)
    for (auto& v : *r.format.key) v = static_cast<std::uint16_t>(v / 257);
}

// Only colour types with alpha qualify. The alpha is the last sample of each pixel, and at 16 bits
// both of its bytes must be 255.
bool all_opaque(const Raster& r) {
  const unsigned ct = r.format.color_type;
  if (ct != 4 && ct != 6) return false;
  const unsigned ch = channels(ct), bps = r.format.depth == 16 ? 2 : 1;
  const std::size_t step = ch * bps, alpha = (ch - 1) * bps;
  for (std::size_t i = alpha; i < r.samples.size(); i += step)
    if (r.samples[i] != 255 || (bps == 2 && r.samples[i + 1] != 255)) return false;
  return true;
}
void drop_alpha(Raster& r) {
  const unsigned ch = channels(r.format.color_type), bps = r.format.depth == 16 ? 2 : 1;
  const std::size_t keep = (ch - 1) * bps, n = pixel_count(r);
  // memmove because the regions can overlap: in 8-bit RGBA, pixel 1 moves from bytes 4..6 to bytes
  // 3..5. Subtracting 4 turns type 6 into 2 and type 4 into 0.
  for (std::size_t i = 0; i < n; ++i) std::memmove(r.samples.data() + i * keep, r.samples.data() + i * ch * bps, keep);
  r.samples.resize(n * keep);
  r.samples.shrink_to_fit();
  r.format.color_type = static_cast<std::uint8_t>(r.format.color_type - 4);
}

bool all_grey(const Raster& r) {
  const unsigned ct = r.format.color_type;
  if (ct != 2 && ct != 6) return false;
  const unsigned bps = r.format.depth == 16 ? 2 : 1, step = channels(ct) * bps;
  // Each pixel's red is compared with its green and its blue, at `bps` bytes each.
  for (std::size_t i = 0; i < r.samples.size(); i += step)
    if (std::memcmp(&r.samples[i], &r.samples[i + bps], bps) || std::memcmp(&r.samples[i], &r.samples[i + 2 * bps], bps))
      return false;
  if (r.format.key && ((*r.format.key)[0] != (*r.format.key)[1] || (*r.format.key)[1] != (*r.format.key)[2]))
    return false;
  return true;
}
void to_grey(Raster& r) {
  const unsigned ct = r.format.color_type, bps = r.format.depth == 16 ? 2 : 1;
  const unsigned from = channels(ct), to = ct == 6 ? 2 : 1;
  const std::size_t n = pixel_count(r);
  for (std::size_t i = 0; i < n; ++i) {
    // Red is kept as the grey value; for RGBA the alpha, at sample 3, follows it.
    std::memmove(r.samples.data() + i * to * bps, r.samples.data() + i * from * bps, bps);
    if (ct == 6) std::memmove(r.samples.data() + (i * to + 1) * bps, r.samples.data() + (i * from + 3) * bps, bps);
  }
  r.samples.resize(n * to * bps);
  r.samples.shrink_to_fit();
  r.format.color_type = ct == 6 ? 4 : 0;
}

// The fewest bits that hold every grey value exactly (scaled); 8 when none fewer do.
unsigned low_grey_depth(const Raster& r) {
  // Only 8-bit grey without alpha. Depths 1, 2 and 4 are tried in that order, so the smallest
  // fitting depth wins. The factors are 255, 85 and 17: a value of 170 fits depth 2 as 2.
  if (r.format.color_type != 0 || r.format.depth != 8) return 8;
  for (unsigned d : {1u, 2u, 4u}) {
    const unsigned f = 255 / max_value(d);
    bool ok = !r.format.key || (*r.format.key)[0] % f == 0;
    for (std::size_t i = 0; ok && i < r.samples.size(); ++i) ok = r.samples[i] % f == 0;
    if (ok) return d;
  }
  return 8;
}
void to_low_grey(Raster& r, unsigned depth) {
  const unsigned f = 255 / max_value(depth);
  // Division is exact because `low_grey_depth` checked every sample and the key.
  for (auto& v : r.samples) v = static_cast<std::uint8_t>(v / f);
  if (r.format.key)
    for (auto& v : *r.format.key) v = static_cast<std::uint16_t>(v / f);
  r.format.depth = static_cast<std::uint8_t>(depth);
}

// The pixels as indices into a palette of their distinct colours (at most 256): colours with
// transparency first so that tRNS stays short, then the most frequent. For a palette image, the
// used entries only. Nothing when there are more colours.
std::optional<Raster> to_palette(const Raster& r) {
  const unsigned ct = r.format.color_type, ch = channels(ct);
  std::unordered_map<std::uint32_t, std::uint32_t> counts;
  // Each pixel becomes packed RGBA, red in the top byte; palette pixels use their entry, so
  // duplicate entries merge into one colour.
  auto colour_of = [&](std::size_t i) -> std::uint32_t {
    const std::uint8_t* s = &r.samples[i * ch];
    std::array<std::uint8_t, 4> c;
    switch (ct) {
      case 3: c = r.format.palette[s[0]]; break;
      case 0: c = {s[0], s[0], s[0], 255}; break;
      case 4: c = {s[0], s[0], s[0], s[1]}; break;
      case 2: c = {s[0], s[1], s[2], 255}; break;
      default: c = {s[0], s[1], s[2], s[3]}; break;
    }
    return std::uint32_t{c[0]} << 24 | std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3];
  };
  const std::size_t n = pixel_count(r);
  for (std::size_t i = 0; i < n; ++i)
    if (++counts[colour_of(i)] == 1 && counts.size() > 256) return std::nullopt;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order(counts.begin(), counts.end());
  // Colours with alpha below 255 sort first, then by falling count; ties go by packed value so
  // that the order does not depend on the hash map.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    const bool ta = (a.first & 255) != 255, tb = (b.first & 255) != 255;
    if (ta != tb) return ta;
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  Raster out;
  out.width = r.width;
  out.height = r.height;
  out.format.color_type = 3;
  std::unordered_map<std::uint32_t, std::uint8_t> index;
  for (const auto& [colour, count] : order) {
    index[colour] = static_cast<std::uint8_t>(out.format.palette.size());
    out.format.palette.push_back({std::uint8_t(colour >> 24), std::uint8_t(colour >> 16), std::uint8_t(colour >> 8),
                                  std::uint8_t(colour)});
    int origin = -1;
    // An origin is the first old entry with identical RGBA; hIST conversion uses it.
    if (ct == 3)
      for (std::size_t k = 0; k < r.format.palette.size() && origin < 0; ++k)
        if (r.format.palette[k] == out.format.palette.back()) origin = static_cast<int>(k);
    out.format.origin.push_back(origin);
  }
  out.format.depth = static_cast<std::uint8_t>(palette_depth(out.format.palette.size()));
  out.samples.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.samples[i] = index[colour_of(i)];
  return out;
}

}  // namespace

// `from` is copied before any step so that every chunk conversion starts from the file's own
// format. Each step first tests a copy of the format with `chunks_follow`, then rewrites the
// raster. The order matters: 16 to 8 bits comes before the checks that assume one byte per sample,
// and dropping alpha comes before grey.
std::vector<Candidate> reduce(const PngFile& png, Raster raster) {
  const Format from = raster.format;
  std::vector<Candidate> out;
  auto candidate_for = [&](Raster& r) {
    auto c = convert_chunks(png, from, r.format);
    if (c) c->raster = std::move(r);
    return c;
  };
  if (png.animated) {
    // The dereference holds because an unchanged format always converts.
    out.push_back(*candidate_for(raster));
    return out;
  }
  const bool iccp = has_chunk(png, "iCCP");
  const bool suggested_palette = (from.color_type == 2 || from.color_type == 6) && has_chunk(png, "PLTE");

  // Each step is kept only when the chunks can follow it; a step that is not made does not
  // stop the later ones.
  auto chunks_follow = [&](Format f) { return convert_chunks(png, from, f).has_value(); };
  if (fits_8_bits(raster)) {
    Format f = raster.format;
    f.depth = 8;
    if (f.key)
      for (auto& v : *f.key) v = static_cast<std::uint16_t>(v / 257);
    if (chunks_follow(f)) to_8_bits(raster);
  }
  if (all_opaque(raster)) {
    Format f = raster.format;
    f.color_type = static_cast<std::uint8_t>(f.color_type - 4);
    if (chunks_follow(f)) drop_alpha(raster);
  }
  // Grey and colour are not swapped under an ICC profile or a suggested palette, which
  // belong to one of them.
  if (!iccp && !suggested_palette && all_grey(raster)) {
    Format f = raster.format;
    f.color_type = f.color_type == 6 ? 4 : 0;
    if (chunks_follow(f)) to_grey(raster);
  }
  if (const unsigned d = low_grey_depth(raster); d < 8) {
    Format f = raster.format;
    f.depth = static_cast<std::uint8_t>(d);
    if (f.key)
      for (auto& v : *f.key) v = static_cast<std::uint16_t>(v / (255 / max_value(d)));
    if (chunks_follow(f)) to_low_grey(raster, d);
  }

  const unsigned ct = raster.format.color_type;
  // A palette is not tried for a colour key, for grey under an ICC profile, or for grey that fits
  // a lower depth even when that step was refused. Apart from palette input, only 8-bit samples
  // qualify, as `to_palette` reads one byte per sample.
  const bool palette_ok = ct == 3 || (raster.format.depth == 8 && !raster.format.key && !suggested_palette &&
                                      !(iccp && (ct == 0 || ct == 4)) && !(ct == 0 && low_grey_depth(raster) < 8));
  if (palette_ok) {
    if (auto indexed = to_palette(raster)) {
      if (auto c = candidate_for(*indexed)) out.push_back(std::move(*c));
    }
  }
  // A palette input whose used entries were rebuilt gives only that candidate. Otherwise the
  // unindexed raster follows the palette one, so the most reduced comes first. The list can be
  // empty when neither set of chunks converts.
  if (ct != 3 || out.empty()) {
    if (auto c = candidate_for(raster)) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace thelib::image::png_opt
