#pragma once
// The raster fixtures of the image tests, made by tests/fixtures/image/make_images.py.
#include <filesystem>

#include "test_env.h"

namespace qmtest {

inline const std::filesystem::path& image_fixtures() {
  static const std::filesystem::path dir = generated_fixtures(
      "image", {"tests/fixtures/image/make_images.py", "tests/fixtures/image/pngwrite.py"});
  return dir;
}

}  // namespace qmtest
