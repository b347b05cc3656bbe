/*
 * Decodes only the first image of a GIF with giflib, feeding the library the in-memory bytes
 * through a read callback. decode_gif walks the records in order and remembers the transparent
 * index from any graphics control extension seen before the image. It then sizes an RGBA canvas
 * from the logical screen and lets draw_frame fill it row by row. The Source cursor reaches
 * read_fn through the handle's user data, and the unique_ptr with GifClose closes the handle on
 * every return path.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

struct Source {
  std::string_view bytes;
  std::size_t pos = 0;
};

int read_fn(GifFileType* gif, GifByteType* buf, int len) {
  auto* s = static_cast<Source*>(gif->UserData);
  // Clamps the copy to what remains, so a read near the end returns fewer bytes than asked and pos
  // never passes the end of the data.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), s->bytes.size() - s->pos);
  std::memcpy(buf, s->bytes.data() + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

struct GifClose {
  void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

Error gif_error(const char* why) { return fail(std::string("Failed to decode GIF: ") + why); }
// Turns the handle's last error code into text; the null check covers codes that have no message.
Error gif_error(GifFileType* gif) {
  const char* text = GifErrorString(gif->Error);
  return gif_error(text ? text : "unknown error");
}

// Reads the first image's rows onto the transparent canvas.
Status draw_frame(GifFileType* gif, int transparent, Image& canvas) {
  const GifImageDesc& d = gif->Image;
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (!map) return gif_error("no colour table");
  if (d.Width <= 0 || d.Height <= 0) return gif_error("invalid frame size");
  // Bounding the frame size first also bounds the line buffer and the row order built below.
  QM_TRY(check_pixel_count(static_cast<std::uint32_t>(d.Width), static_cast<std::uint32_t>(d.Height)));
  // Interlaced rows arrive in four passes.
  std::vector<int> order;
  if (d.Interlace) {
    // For 10 rows the passes give 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9; the nth line read
    // goes to row order[n].
    const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = starts[pass]; y < d.Height; y += steps[pass]) order.push_back(y);
  } else {
    for (int y = 0; y < d.Height; ++y) order.push_back(y);
  }
  std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
  for (int row : order) {
    if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return gif_error(gif);
    const std::int64_t y = std::int64_t{d.Top} + row;
    for (int x = 0; x < d.Width; ++x) {
      const int index = line[static_cast<std::size_t>(x)];
      // The transparent test comes before the range check, and -1 matches no index, so nothing is
      // skipped unless a control block set one.
      if (index == transparent) continue;
      if (index >= map->ColorCount) return gif_error("colour index out of range");
      const std::int64_t cx = std::int64_t{d.Left} + x;
      if (cx >= canvas.width || y >= canvas.height) continue;  // frames may reach past the screen
      std::uint8_t* p = canvas.data.data() + (static_cast<std::size_t>(y) * canvas.width + static_cast<std::size_t>(cx)) * 4;
      const GifColorType& c = map->Colors[index];
      p[0] = c.Red;
      p[1] = c.Green;
      p[2] = c.Blue;
      p[3] = 255;
    }
  }
  return {};
}

}  // namespace

Result<Image> decode_gif(std::string_view bytes) {
  Source src{bytes};
  int err = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&src, read_fn, &err));
  if (!gif) {
    const char* text = GifErrorString(err);
    return gif_error(text ? text : "unknown error");
  }
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gif_error(gif.get());
    if (type == TERMINATE_RECORD_TYPE) return gif_error("no image in the file");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return gif_error(gif.get());
      // ext[0] is the block's length, and a graphics control block needs at least 4 bytes; a later
      // block replaces an earlier index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks are read off so that the next record type is read from the right
      // place.
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return gif_error(gif.get());
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error(gif.get());
    // The logical screen is the canvas; a file that leaves it empty gets the frame's extent.
    std::uint32_t width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
    std::uint32_t height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
    if (width == 0 || height == 0) {
      // A frame at Left 10 with Width 20 gives a width of 30; the max with 1 keeps the size
      // nonzero.
      width = static_cast<std::uint32_t>(std::max(gif->Image.Left + gif->Image.Width, 1));
      height = static_cast<std::uint32_t>(std::max(gif->Image.Top + gif->Image.Height, 1));
    }
    QM_TRY(check_pixel_count(width, height));
    QM_TRY_ASSIGN(canvas, Image::make(width, height, Layout::Rgba8));
    QM_TRY(draw_frame(gif.get(), transparent, canvas));
    return canvas;
  }
}

}  // namespace thelib::image
