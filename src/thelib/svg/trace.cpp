// Tracing with the fixed options of the media commands.
#include <exception>

#include "thelib/svg/svg.h"
#include "thelib/svg/tracer/svg_writer.h"
#include "thelib/svg/tracer/tracer.h"

namespace thelib::svg {

Result<std::string> image_to_svg(const image::Image& image, bool colorful) {
  try {
    const image::Image rgba = image.to_rgba8();
    tracer::Options options;
    options.colour = colorful;
    const tracer::Traced traced = tracer::trace({rgba.data.data(), rgba.width, rgba.height}, options);
    return tracer::write_svg(traced, options.path_precision);
  } catch (const std::exception& e) {
    // The tracer's only failure is running out of memory on a large image.
    return fail(std::string("Failed to convert image to svg: ") + e.what());
  }
}

}  // namespace thelib::svg
