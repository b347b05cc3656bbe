// Portable anymaps: PBM, PGM and PPM in their text (P1-P3) and binary (P4-P6) forms, and PAM
// (P7), with 1 to 16 bits per sample.
#include <cstring>
#include <string>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

Error pnm_error(const char* why) { return fail(std::string("Failed to decode PNM: ") + why); }

// These are the six C white-space bytes.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

class Reader {
 public:
  explicit Reader(std::string_view bytes) : p_(ubytes(bytes)), end_(p_ + bytes.size()) {}

  // Skips white space and "#" comments that run to the end of their line.
  void skip_space() {
    while (p_ < end_) {
      if (*p_ == '#') {
        while (p_ < end_ && *p_ != '\n') ++p_;
      } else if (is_space(*p_)) {
        ++p_;
      } else {
        break;
      }
    }
  }

  // A decimal number after white space; false when there is none or it exceeds `max`.
  bool number(std::uint32_t max, std::uint32_t& out) {
    // Digits may follow any white space or comments.
    skip_space();
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    std::uint64_t v = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      v = v * 10 + (*p_++ - '0');
      // Checking after every digit stops at the first one past max. Because v is 64-bit, v * 10 +
      // 9 cannot wrap for any max up to UINT32_MAX.
      if (v > max) return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
  }

  // One digit 0 or 1 of a text bitmap, which needs no separators.
  bool bit(std::uint32_t& out) {
    skip_space();
    if (p_ == end_ || (*p_ != '0' && *p_ != '1')) return false;
    out = *p_++ - '0';
    return true;
  }

  // A word of a PAM header line.
  std::string word() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
    const unsigned char* start = p_;
    while (p_ < end_ && !is_space(*p_)) ++p_;
    return std::string(reinterpret_cast<const char*>(start), p_ - start);
  }

  void skip_line() {
    while (p_ < end_ && *p_ != '\n') ++p_;
    if (p_ < end_) ++p_;
  }

  // The one white-space byte that ends the header of a binary map.
  bool end_of_header() {
    // Exactly one byte is taken, so binary data whose first byte has a white-space value is left
    // intact.
    if (p_ == end_ || !is_space(*p_)) return false;
    ++p_;
    return true;
  }

  const unsigned char* pos() const { return p_; }
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

struct Header {
  std::uint32_t width = 0, height = 0, depth = 0, maxval = 0;
  bool bitmap = false;  // PBM: 1 is black
};

Result<Header> read_pam_header(Reader& in) {
  Header h;
  bool have_w = false, have_h = false, have_d = false, have_m = false;
  for (;;) {
    in.skip_space();
    if (in.left() == 0) return pnm_error("header ends before ENDHDR");
    // After skip_space there is at least one non-space byte, so the key is never empty.
    const std::string key = in.word();
    if (key == "ENDHDR") {
      // Pixel data starts after the newline that ends the ENDHDR line.
      in.skip_line();
      break;
    }
    // A key repeated later overwrites the earlier value. Each key's line is skipped to its end
    // afterwards.
    if (key == "WIDTH") have_w = in.number(UINT32_MAX, h.width);
    else if (key == "HEIGHT") have_h = in.number(UINT32_MAX, h.height);
    else if (key == "DEPTH") have_d = in.number(4, h.depth);
    else if (key == "MAXVAL") have_m = in.number(65535, h.maxval);
    else if (key != "TUPLTYPE" && key[0] != '#') return pnm_error("unknown header line");
    in.skip_line();
  }
  // DEPTH must be 1 to 4, which layout_for relies on for its index.
  if (!have_w || !have_h || !have_d || !have_m || h.depth == 0 || h.maxval == 0)
    return pnm_error("incomplete PAM header");
  return h;
}

Layout layout_for(unsigned depth, bool deep) {
  const Layout narrow[] = {Layout::Grey8, Layout::GreyAlpha8, Layout::Rgb8, Layout::Rgba8};
  const Layout wide[] = {Layout::Grey16, Layout::GreyAlpha16, Layout::Rgb16, Layout::Rgba16};
  // Depth 1 to 4 maps to grey, grey-alpha, RGB and RGBA, in 8- or 16-bit samples.
  return deep ? wide[depth - 1] : narrow[depth - 1];
}

}  // namespace

Result<Image> decode_pnm(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7') return pnm_error("not a PNM file");
  const int kind = bytes[1] - '0';
  Reader in(bytes.substr(2));
  Header h;
  if (kind == 7) {
    QM_TRY_ASSIGN(pam, read_pam_header(in));
    h = pam;
  } else {
    // Plain formats have depth 3 for PPM and 1 otherwise. A bitmap has no maxval field and is
    // fixed at 1.
    h.depth = (kind == 3 || kind == 6) ? 3 : 1;
    h.bitmap = kind == 1 || kind == 4;
    h.maxval = 1;
    if (!in.number(UINT32_MAX, h.width) || !in.number(UINT32_MAX, h.height) ||
        (!h.bitmap && !in.number(65535, h.maxval)) || h.maxval == 0)
      return pnm_error("invalid header");
    if (kind >= 4 && !in.end_of_header()) return pnm_error("invalid header");
  }
  QM_TRY(check_pixel_count(h.width, h.height));

  const bool text = kind <= 3;
  // A maxval above 255 selects 16-bit samples, stored as two big-endian bytes in binary maps.
  const bool wide = h.maxval > 255;
  const std::uint64_t samples = std::uint64_t{h.width} * h.height * h.depth;
  // Enough bytes must be there before the pixels are allocated: one per text sample at least.
  const std::uint64_t row_bits = kind == 4 ? (std::uint64_t{h.width} + 7) / 8 * 8 : 0;
  // Text samples take at least one byte each, P4 takes whole padded rows, and other binary maps
  // take exact sample bytes.
  const std::uint64_t needed = text ? samples : kind == 4 ? row_bits / 8 * h.height : samples * (wide ? 2 : 1);
  if (in.left() < needed) return pnm_error("truncated pixel data");

  QM_TRY_ASSIGN(image, Image::make(h.width, h.height, layout_for(h.depth, wide)));
  const std::uint32_t full = wide ? 65535 : 255;
  const unsigned char* raw = in.pos();
  for (std::uint64_t i = 0; i < samples; ++i) {
    std::uint32_t v = 0;
    if (kind == 1) {
      if (!in.bit(v)) return pnm_error("invalid or truncated pixel data");
    } else if (text) {
      if (!in.number(65535, v)) return pnm_error("invalid or truncated pixel data");
    } else if (kind == 4) {
      const std::uint64_t x = i % h.width, y = i / h.width;
      // Bits run from the high bit of each byte, and each row starts on a fresh byte.
      v = (raw[y * (row_bits / 8) + x / 8] >> (7 - x % 8)) & 1;
    } else {
      v = wide ? be16(raw + i * 2) : raw[i];
    }
    if (v > h.maxval) return pnm_error("sample above the maximum value");
    // In a bitmap 1 is black, so it is inverted to intensity 0.
    if (h.bitmap) v = 1 - v;
    // The value is rescaled to the full range with rounding. For maxval 15 and v = 7: (7 * 255 +
    // 7) / 15 = 119.
    const std::uint32_t scaled = (v * full + h.maxval / 2) / h.maxval;
    if (wide) {
      const auto s = static_cast<std::uint16_t>(scaled);
      // 16-bit samples are written in the host's byte order.
      std::memcpy(image.data.data() + i * 2, &s, 2);
    } else {
      image.data[i] = static_cast<std::uint8_t>(scaled);
    }
  }
  return image;
}

}  // namespace thelib::image
