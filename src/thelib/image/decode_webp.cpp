/*
 * Decodes a WebP file into an Image. A still picture is decoded straight into the Image's own
 * buffer, as RGB or as RGBA when the file has alpha. An animation goes through the demuxing
 * animation decoder and yields only its first frame, composed on the full canvas as RGBA. Both
 * paths check the pixel count against the shared cap before allocating. libwebp status codes
 * become the text after the error prefix.
 */
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

// Any code not listed, VP8_STATUS_OK included, falls to the generic text.
const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "invalid bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
    default:
      return "decoding failed";
  }
}

Error webp_error(const char* why) { return fail(std::string("Failed to decode WebP: ") + why); }

struct AnimFree {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// The first frame of an animation, composed on its canvas.
Result<Image> first_frame(std::string_view bytes) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return webp_error("library version mismatch");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{ubytes(bytes), bytes.size()};
  // The decoder reads from the caller's bytes, so they must outlive dec; the frame it hands out
  // belongs to dec and is copied below before dec is deleted on return.
  std::unique_ptr<WebPAnimDecoder, AnimFree> dec(WebPAnimDecoderNew(&data, &options));
  WebPAnimInfo info{};
  if (!dec || !WebPAnimDecoderGetInfo(dec.get(), &info)) return webp_error("invalid animation");
  QM_TRY(check_pixel_count(info.canvas_width, info.canvas_height));
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) return webp_error("invalid animation frame");
  QM_TRY_ASSIGN(image, Image::make(info.canvas_width, info.canvas_height, Layout::Rgba8));
  // The frame is canvas-sized RGBA, exactly width × height × 4 bytes, the size of an Rgba8 image
  // of the canvas.
  std::memcpy(image.data.data(), frame, image.data.size());
  return image;
}

}  // namespace

Result<Image> decode_webp(std::string_view bytes) {
  WebPBitstreamFeatures features{};
  VP8StatusCode status = WebPGetFeatures(ubytes(bytes), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return webp_error(status_text(status));
  // Animations skip the width/height check below; first_frame checks the canvas size instead.
  if (features.has_animation) return first_frame(bytes);
  QM_TRY(check_pixel_count(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)));
  QM_TRY_ASSIGN(image, Image::make(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                                   features.has_alpha ? Layout::Rgba8 : Layout::Rgb8));
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return webp_error("library version mismatch");
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  // With external memory libwebp writes rows into image.data at the image's stride (width × 3 or ×
  // 4 bytes), so no copy follows.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.data.data();
  config.output.u.RGBA.stride = static_cast<int>(image.row_bytes());
  config.output.u.RGBA.size = image.data.size();
  status = WebPDecode(ubytes(bytes), bytes.size(), &config);
  // Called on success and failure alike; with external memory it leaves image.data in place.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return webp_error(status_text(status));
  return image;
}

}  // namespace thelib::image
