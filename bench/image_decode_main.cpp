// Decodes one raster file with load_image, for timing beside the format's reference decoder.
#include <cstdio>

#include "thelib/image/image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillmarsh-image-decode FILE\n");
    return 2;
  }
  auto image = thelib::image::load_image(argv[1]);
  if (!image.ok()) {
    std::fprintf(stderr, "%s\n", image.error().c_str());
    return 1;
  }
  std::printf("%u x %u\n", image->width, image->height);
  return 0;
}
