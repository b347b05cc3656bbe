#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include <libdeflate.h>
#include <spng.h>

#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/image/codecs.h"
#include "thelib/image/image.h"
#include "thelib/image/png_optimizer.h"

namespace thelib::image {

namespace png_opt {

namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";

Error opt_error(std::string_view why) { return fail("Failed to optimise PNG: " + std::string(why)); }

void put32(std::string& out, std::uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type);
  out.append(data);
  put32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

std::string ihdr_data(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t ct, std::uint8_t interlace) {
  std::string d;
  put32(d, w);
  put32(d, h);
  d += char(depth);
  d += char(ct);
  d += '\0';
  d += '\0';
  d += char(interlace);
  return d;
}

// Image data chunks of at most 1 GiB each.
void put_idat(std::string& out, std::string_view idat) {
  constexpr std::size_t kMax = std::size_t{1} << 30;
  do {
    const std::string_view part = idat.substr(0, kMax);
    put_chunk(out, "IDAT", part);
    idat.remove_prefix(part.size());
  } while (!idat.empty());
}

// A whole file: the header, the chunks before the image data, the data, the chunks after it.
std::string write_png(const std::string& ihdr, const std::vector<Chunk>& before, std::string_view idat,
                      const std::vector<Chunk>& after) {
  std::string out(kSignature);
  put_chunk(out, "IHDR", ihdr);
  for (const Chunk& chunk : before) put_chunk(out, chunk.type, chunk.data);
  put_idat(out, idat);
  for (const Chunk& chunk : after) put_chunk(out, chunk.type, chunk.data);
  put_chunk(out, "IEND", "");
  return out;
}

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

bool is_type(std::string_view t) {
  for (char c : t)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// Bytes of the filtered rows, all passes of an interlaced image included.
std::uint64_t raw_size(const PngFile& png) {
  const unsigned bits = png.depth * channels(png.color_type);
  const auto rows = [&](std::uint64_t w, std::uint64_t h) { return w && h ? h * (1 + (w * bits + 7) / 8) : 0; };
  if (!png.interlace) return rows(png.width, png.height);
  static constexpr int kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const auto& [x0, y0, dx, dy] : kAdam7)
    total += rows((png.width + dx - 1 - x0) / dx, (png.height + dy - 1 - y0) / dy);
  return total;
}

// The image data inflated, or nothing when the stream is damaged (a bad checksum included).
std::optional<std::string> inflate_idat(const PngFile& png) {
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  std::string raw(raw_size(png), '\0');
  if (!d || libdeflate_zlib_decompress(d.get(), png.idat.data(), png.idat.size(), raw.data(), raw.size(), nullptr) !=
                LIBDEFLATE_SUCCESS)
    return std::nullopt;
  return raw;
}

// An animation keeps its representation, its interlacing and its frames: only the first
// image's data is compressed again, and kept as it was when that is not smaller.
std::string recompress_only(const PngFile& png) {
  std::string idat = png.idat;
  if (auto raw = inflate_idat(png)) {
    std::string again = deflate_best(*raw);
    if (again.size() < idat.size()) idat = std::move(again);
  }
  return write_png(ihdr_data(png.width, png.height, png.depth, png.color_type, png.interlace), png.before_idat, idat,
                   png.after_idat);
}

}  // namespace

unsigned channels(std::uint8_t color_type) {
  switch (color_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

Result<PngFile> read_chunks(std::string_view bytes) {
  if (bytes.substr(0, 8) != kSignature) return opt_error("not a PNG file");
  PngFile png;
  std::size_t at = 8;
  bool have_ihdr = false, in_idat = false, seen_idat = false;
  // Checksums are not trusted: a chunk with a bad CRC is read all the same. A file cut short
  // keeps the chunks that arrived whole.
  while (bytes.size() - at >= 12) {
    const auto* p = ubytes(bytes) + at;
    const std::uint32_t len = be32(p);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (!is_type(type)) return opt_error("invalid chunk type");
    if (len > bytes.size() - at - 12) break;
    const std::string_view data = bytes.substr(at + 8, len);
    at += 12 + std::size_t{len};
    if (!have_ihdr) {
      if (type != "IHDR" || len != 13) return opt_error("IHDR is not the first chunk");
      const auto* d = ubytes(data);
      png.width = be32(d);
      png.height = be32(d + 4);
      png.depth = d[8];
      png.color_type = d[9];
      png.interlace = d[12];
      if (d[10] != 0 || d[11] != 0 || d[12] > 1) return opt_error("invalid IHDR");
      QM_TRY(check_pixel_count(png.width, png.height));
      have_ihdr = true;
      continue;
    }
    if (type == "IEND") break;
    if (type == "IHDR") return opt_error("more than one IHDR");
    if (type == "IDAT") {
      if (seen_idat && !in_idat) return opt_error("IDAT chunks are not consecutive");
      png.idat.append(data);
      in_idat = seen_idat = true;
      continue;
    }
    in_idat = false;
    // A critical chunk we do not know may change what the pixels mean: rewriting them could
    // corrupt the picture, and copying the chunk leaves a file that decoders refuse.
    if ((type[0] & 0x20) == 0 && type != "PLTE") return opt_error("unknown critical chunk " + std::string(type));
    if (type == "acTL") png.animated = true;
    (seen_idat ? png.after_idat : png.before_idat).push_back({std::string(type), std::string(data)});
  }
  if (!have_ihdr) return opt_error("no IHDR");
  if (!seen_idat) return opt_error("no image data");
  return png;
}

Result<Raster> decode_raster(const PngFile& png) {
  // Deflate cannot expand data more than about 1032 times: a file whose image data is far too
  // short for its declared size is refused before the pixels are allocated.
  if (raw_size(png) / 1032 > png.idat.size() + 64) return opt_error("image data too short for the image size");
  // A clean stream of the critical chunks, with checksums made afresh, for the decoder.
  std::string clean(kSignature);
  put_chunk(clean, "IHDR", ihdr_data(png.width, png.height, png.depth, png.color_type, png.interlace));
  for (const Chunk& c : png.before_idat)
    if (c.type == "PLTE" || c.type == "tRNS") put_chunk(clean, c.type, c.data);
  put_idat(clean, png.idat);
  put_chunk(clean, "IEND", "");

  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
  if (!ctx) return opt_error("out of memory");
  spng_set_png_buffer(ctx.get(), clean.data(), clean.size());
  spng_ihdr ihdr{};
  int err = spng_get_ihdr(ctx.get(), &ihdr);
  std::size_t size = 0;
  if (!err) err = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size);
  std::vector<std::uint8_t> rows;
  if (!err) {
    resize_pixels(rows, size);
    err = spng_decode_image(ctx.get(), rows.data(), size, SPNG_FMT_PNG, 0);
  }
  if (err) return opt_error(spng_strerror(err));

  Raster r;
  r.width = png.width;
  r.height = png.height;
  r.format.color_type = png.color_type;
  r.format.depth = png.depth;
  spng_plte plte{};
  if (png.color_type == 3 && spng_get_plte(ctx.get(), &plte) == 0) {
    spng_trns trns{};
    const bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
      const auto& e = plte.entries[i];
      const std::uint8_t a = has_trns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
      r.format.palette.push_back({e.red, e.green, e.blue, a});
    }
  } else if (spng_trns trns{}; spng_get_trns(ctx.get(), &trns) == 0) {
    if (png.color_type == 0) r.format.key = std::array<std::uint16_t, 3>{trns.gray, trns.gray, trns.gray};
    if (png.color_type == 2) r.format.key = std::array<std::uint16_t, 3>{trns.red, trns.green, trns.blue};
  }

  // Unpacked: one byte per sample below 16 bits, big-endian pairs at 16.
  const std::size_t per_row = std::size_t{png.width} * channels(png.color_type);
  const std::size_t stride = size / png.height;
  resize_pixels(r.samples, per_row * png.height * (png.depth == 16 ? 2 : 1));
  for (std::uint32_t y = 0; y < png.height; ++y) {
    const std::uint8_t* src = rows.data() + y * stride;
    std::uint8_t* dst = r.samples.data() + y * per_row * (png.depth == 16 ? 2 : 1);
    if (png.depth == 16) {
      for (std::size_t i = 0; i < per_row; ++i) {
        std::uint16_t v;
        std::memcpy(&v, src + i * 2, 2);
        dst[i * 2] = std::uint8_t(v >> 8);
        dst[i * 2 + 1] = std::uint8_t(v);
      }
    } else if (png.depth == 8) {
      std::memcpy(dst, src, per_row);
    } else {
      const unsigned d = png.depth, mask = (1u << d) - 1;
      for (std::size_t i = 0; i < per_row; ++i) {
        const std::size_t bit = i * d;
        dst[i] = std::uint8_t((src[bit / 8] >> (8 - d - bit % 8)) & mask);
      }
    }
  }
  return r;
}

namespace {

// Readers (load_image among them) show an index past the palette's end as opaque black: the
// palette gains such entries, in the raster and in the file's PLTE (and hIST), so that the output
// is a valid file with the pixels the input shows.
void widen_palette(PngFile& png, Raster& r) {
  if (png.color_type != 3) return;
  std::size_t needed = 0;
  for (std::uint8_t v : r.samples) needed = std::max<std::size_t>(needed, v + 1u);
  auto& palette = r.format.palette;
  if (needed <= palette.size()) return;
  palette.resize(needed, {0, 0, 0, 255});
  for (Chunk& c : png.before_idat) {
    if (c.type == "PLTE") c.data.resize(needed * 3, '\0');
    if (c.type == "hIST") c.data.resize(needed * 2, '\0');
  }
}

}  // namespace


static Result<std::string> optimize_or_throw(std::string_view bytes);

Result<std::string> optimize(std::string_view bytes) {
  try {
    return optimize_or_throw(bytes);
  } catch (const std::bad_alloc&) {
    return opt_error("out of memory");
  }
}

static Result<std::string> optimize_or_throw(std::string_view bytes) {
  QM_TRY_ASSIGN(png, read_chunks(bytes));
  QM_TRY_ASSIGN(raster, decode_raster(png));
  widen_palette(png, raster);
  if (png.animated) return recompress_only(png);
  const std::vector<Candidate> candidates = reduce(png, std::move(raster));
  if (candidates.empty()) return opt_error("no representation fits the chunks");
  std::size_t chosen = 0;
  std::string idat = compress_best(candidates, chosen);
  const Candidate& best = candidates[chosen];
  const auto chunk_bytes = [](const std::vector<Chunk>& list) {
    std::size_t n = 0;
    for (const Chunk& c : list) n += 12 + c.data.size();
    return n;
  };
  // A plain input whose own intact data makes a smaller file stays as it was, with its chunks.
  const bool keep = !png.interlace &&
                    png.idat.size() + chunk_bytes(png.before_idat) + chunk_bytes(png.after_idat) <=
                        idat.size() + chunk_bytes(best.before_idat) + chunk_bytes(best.after_idat) &&
                    inflate_idat(png).has_value();
  if (keep)
    return write_png(ihdr_data(png.width, png.height, png.depth, png.color_type, 0), png.before_idat, png.idat,
                     png.after_idat);
  const Format& f = best.raster.format;
  return write_png(ihdr_data(png.width, png.height, f.depth, f.color_type, 0), best.before_idat, idat,
                   best.after_idat);
}

}  // namespace png_opt

Result<std::string> png_optimize(const std::string& input_path, const std::string& output_path, const Output& out) {
  QM_TRY_ASSIGN(bytes, read_file_bytes(input_path));
  struct stat st{};
  if (::stat(input_path.c_str(), &st) != 0) return fail(last_sys_error_text());
  QM_TRY_ASSIGN(optimized, png_opt::optimize(bytes));
  // Written beside the output and renamed over it only when whole, so that a failure leaves an
  // existing output (the input itself, when optimising in place) as it was.
  // An output that is a symbolic link gets its target rewritten; the link stays.
  QM_TRY_ASSIGN(pending, out.pending(output_path, true));
  QM_TRY(write_all(pending.fd(), optimized));
  if (::fchmod(pending.fd(), st.st_mode & 07777) != 0) return fail(last_sys_error_text());
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(pending.fd(), times) != 0) return fail(last_sys_error_text());
  QM_TRY(pending.commit());
  return output_path;
}

}  // namespace thelib::image
