// JPEG through libjpeg. Its warnings (stray bytes before a marker, odd markers) leave a usable
// picture and pass; the two that mean the data stopped early are errors, told apart by their
// message codes. Every call into libjpeg sits in a function of plain locals, because its errors
// leave by longjmp.
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Level -1 is a warning; higher levels are trace messages.
void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  // Past the end of the data libjpeg would go on filling the picture with grey.
  if (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER) on_error(cinfo);
  ++cinfo->err->num_warnings;
}

struct Decompress {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  Decompress() {
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.emit_message = on_message;
    jpeg_create_decompress(&cinfo);
  }
  ~Decompress() { jpeg_destroy_decompress(&cinfo); }
  Decompress(const Decompress&) = delete;
  Decompress& operator=(const Decompress&) = delete;
  Error error() const { return fail(std::string("Failed to decode JPEG: ") + err.message); }
};

bool read_header(Decompress& d, std::string_view bytes) {
  if (setjmp(d.err.jump)) return false;
  jpeg_mem_src(&d.cinfo, ubytes(bytes), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d.cinfo, TRUE);
  return true;
}

// `rows` points at every output row: libjpeg then writes as many as it can per call.
bool read_rows(Decompress& d, J_COLOR_SPACE space, JSAMPARRAY rows) {
  if (setjmp(d.err.jump)) return false;
  d.cinfo.out_color_space = space;
  jpeg_start_decompress(&d.cinfo);
  while (d.cinfo.output_scanline < d.cinfo.output_height)
    jpeg_read_scanlines(&d.cinfo, rows + d.cinfo.output_scanline, d.cinfo.output_height - d.cinfo.output_scanline);
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

Status read_pixels(Decompress& d, J_COLOR_SPACE space, Image& image) {
  std::vector<JSAMPROW> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = image.data.data() + image.row_bytes() * y;
  if (!read_rows(d, space, rows.data())) return d.error();
  return {};
}

// Huffman coding spends at least one bit on the DC value of every block of every component, so
// data shorter than that cannot hold the picture; it is refused before the pixels are allocated.
// Arithmetic coding can spend less, and is not bounded.
bool too_short(const jpeg_decompress_struct& cinfo, std::size_t size) {
  if (cinfo.arith_code) return false;
  std::uint64_t blocks = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const auto& c = cinfo.comp_info[i];
    const auto scaled = [](std::uint64_t n, int factor, int max) { return (n * factor + max - 1) / max; };
    const std::uint64_t w = scaled(cinfo.image_width, c.h_samp_factor, cinfo.max_h_samp_factor);
    const std::uint64_t h = scaled(cinfo.image_height, c.v_samp_factor, cinfo.max_v_samp_factor);
    blocks += ((w + 7) / 8) * ((h + 7) / 8);
  }
  return size < blocks / 8;
}

}  // namespace

Result<Image> decode_jpeg(std::string_view bytes) {
  Decompress d;
  if (!read_header(d, bytes)) return d.error();
  const std::uint32_t w = d.cinfo.image_width, h = d.cinfo.image_height;
  QM_TRY(check_pixel_count(w, h));
  if (too_short(d.cinfo, bytes.size())) return fail("Failed to decode JPEG: data too short for the image size");

  const J_COLOR_SPACE space = d.cinfo.jpeg_color_space;
  if (space == JCS_GRAYSCALE) {
    QM_TRY_ASSIGN(image, Image::make(w, h, Layout::Grey8));
    QM_TRY(read_pixels(d, JCS_GRAYSCALE, image));
    return image;
  }
  if (space == JCS_CMYK || space == JCS_YCCK) {
    // Print files: the inks come stored inverted (the Adobe convention libjpeg follows).
    QM_TRY_ASSIGN(cmyk, Image::make(w, h, Layout::Rgba8));
    QM_TRY(read_pixels(d, JCS_CMYK, cmyk));
    QM_TRY_ASSIGN(image, Image::make(w, h, Layout::Rgb8));
    const std::size_t n = std::size_t{w} * h;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned k = cmyk.data[i * 4 + 3];
      for (int c = 0; c < 3; ++c) image.data[i * 3 + c] = static_cast<std::uint8_t>((cmyk.data[i * 4 + c] * k + 127) / 255);
    }
    return image;
  }
  QM_TRY_ASSIGN(image, Image::make(w, h, Layout::Rgb8));
  QM_TRY(read_pixels(d, JCS_RGB, image));
  return image;
}

}  // namespace thelib::image
