// Radiance RGBE: header lines up to an empty one, the resolution line, then one scan line after
// another, each flat (with the old form of runs) or run-length coded per component. Every read
// is checked against the end of the data, so a cut file fails where it ends.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "thelib/image/codecs.h"
#include "thelib/platform/memory.h"

namespace thelib::image {

namespace {

Error hdr_error(std::string_view why) { return fail("Failed to decode HDR: " + std::string(why)); }

struct Cursor {
  const unsigned char* p;
  const unsigned char* end;
  std::size_t left() const { return static_cast<std::size_t>(end - p); }
};

// One header line without its newline; nothing when the data ends first.
bool next_line(std::string_view bytes, std::size_t& at, std::string_view& line) {
  const std::size_t nl = bytes.find('\n', at);
  if (nl == std::string_view::npos) return false;
  line = bytes.substr(at, nl - at);
  at = nl + 1;
  return true;
}

// "-Y <height> +X <width>": rows top to bottom, pixels left to right, the layout every writer uses.
bool parse_resolution(std::string_view line, std::uint32_t& width, std::uint32_t& height) {
  const auto number = [&line](std::string_view prefix, std::uint32_t& out) {
    if (line.substr(0, prefix.size()) != prefix) return false;
    line.remove_prefix(prefix.size());
    const auto [next, ec] = std::from_chars(line.data(), line.data() + line.size(), out);
    if (ec != std::errc{} || next == line.data()) return false;
    line.remove_prefix(static_cast<std::size_t>(next - line.data()));
    return true;
  };
  return number("-Y ", height) && number(" +X ", width) && line.find_first_not_of(" \r") == std::string_view::npos;
}

// A scan line coded per component: runs (count above 128, then the value) and literal stretches.
Status read_rle_line(Cursor& in, std::uint8_t* row, std::uint32_t width) {
  for (unsigned c = 0; c < 4; ++c) {
    std::uint32_t x = 0;
    while (x < width) {
      if (in.left() < 1) return hdr_error("data ends inside a scan line");
      std::uint32_t count = *in.p++;
      const bool run = count > 128;
      if (run) count -= 128;
      if (count == 0 || count > width - x) return hdr_error("bad run length");
      if (in.left() < (run ? 1 : count)) return hdr_error("data ends inside a scan line");
      for (std::uint32_t i = 0; i < count; ++i, ++x) row[x * 4 + c] = run ? *in.p : in.p[i];
      in.p += run ? 1 : count;
    }
  }
  return {};
}

// A flat scan line, where (1, 1, 1, n) repeats the previous pixel n times, and n more times
// 256 for each such pixel that follows directly.
Status read_flat_line(Cursor& in, std::uint8_t* row, std::uint32_t width) {
  unsigned shift = 0;
  for (std::uint32_t x = 0; x < width;) {
    if (in.left() < 4) return hdr_error("data ends inside a scan line");
    const unsigned char* px = in.p;
    in.p += 4;
    if (px[0] == 1 && px[1] == 1 && px[2] == 1) {
      if (x == 0 || shift > 24) return hdr_error("bad run length");
      const std::uint64_t count = std::uint64_t{px[3]} << shift;
      if (count > width - x) return hdr_error("bad run length");
      for (std::uint64_t i = 0; i < count; ++i, ++x) std::memcpy(row + x * 4, row + (x - 1) * 4, 4);
      shift += 8;
      continue;
    }
    std::memcpy(row + x * 4, px, 4);
    ++x;
    shift = 0;
  }
  return {};
}

// 2^(e - 136) for each exponent byte: the mantissa bytes scale by it straight to floats.
const std::array<float, 256>& exponent_scale() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int e = 1; e < 256; ++e) t[e] = std::ldexp(1.0f, e - (128 + 8));
    return t;
  }();
  return table;
}

Status read_line(Cursor& in, std::uint8_t* row, std::uint32_t width) {
  const bool rle = width >= 8 && width <= 0x7fff && in.left() >= 4 && in.p[0] == 2 && in.p[1] == 2 && in.p[2] < 128;
  if (!rle) return read_flat_line(in, row, width);
  if (be16(in.p + 2) != width) return hdr_error("scan line width does not match");
  in.p += 4;
  return read_rle_line(in, row, width);
}

}  // namespace

Result<Image> decode_hdr(std::string_view bytes) {
  std::size_t at = 0;
  std::string_view line;
  if (!next_line(bytes, at, line) || (line != "#?RADIANCE" && line != "#?RGBE")) return hdr_error("not an HDR file");
  while (true) {
    if (!next_line(bytes, at, line)) return hdr_error("header ends early");
    if (line.empty()) break;
    if (line.substr(0, 7) == "FORMAT=" && line != "FORMAT=32-bit_rle_rgbe") return hdr_error("unsupported format");
  }
  std::uint32_t width = 0, height = 0;
  if (!next_line(bytes, at, line) || !parse_resolution(line, width, height)) return hdr_error("unsupported data layout");
  if (width == 0 || height == 0) return hdr_error("invalid image size");
  QM_TRY(check_pixel_count(width, height));

  // Every coding takes at least four bytes for 255 pixels (an old-style run marker; only chains
  // of them do better), so a file shorter than that can never fill its picture: refused before
  // anything is allocated, as a few bytes could otherwise claim the largest picture allowed.
  Cursor in{ubytes(bytes) + at, ubytes(bytes) + bytes.size()};
  if (std::uint64_t{width} * height * 4 > std::uint64_t{in.left()} * 255)
    return hdr_error("data too short for the declared size");

  // The floats are made row by row and appended to space reserved once: a cut file stops where
  // its data does, and the picture's memory is written once, not zero-filled first.
  Image image;
  image.width = width;
  image.height = height;
  image.layout = Layout::RgbF32;
  const std::size_t out_row = image.row_bytes();
  image.data.reserve(out_row * height);
  memory::advise_huge_pages(image.data.data(), out_row * height);
  const auto& scale = exponent_scale();
  std::vector<std::uint8_t> rgbe(std::size_t{width} * 4);
  std::vector<float> floats(std::size_t{width} * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    QM_TRY(read_line(in, rgbe.data(), width));
    float* out = floats.data();
    for (const std::uint8_t* px = rgbe.data(); px != rgbe.data() + rgbe.size(); px += 4, out += 3) {
      const float s = scale[px[3]];
      out[0] = px[0] * s;
      out[1] = px[1] * s;
      out[2] = px[2] * s;
    }
    const auto* row = reinterpret_cast<const std::uint8_t*>(floats.data());
    image.data.insert(image.data.end(), row, row + out_row);
  }
  return image;
}

}  // namespace thelib::image
