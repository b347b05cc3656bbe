// Times background removal stage by stage on one image, or the image's decode and PNG write
// alone, and prints one line of milliseconds per stage. Used by bench/rmbg_bench.sh.
//   quillmarsh-rmbg-bench pipeline IMAGE MODEL OUT
//   quillmarsh-rmbg-bench convert IMAGE OUT
#include <chrono>
#include <cstdio>
#include <string>

#include "rmbg/rmbg.h"
#include "thelib/image/image.h"

namespace {

double since(std::chrono::steady_clock::time_point& t) {
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - t).count();
  t = now;
  return ms;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "pipeline" && argc == 5) || (mode == "convert" && argc == 4)))
    return fail("usage: quillmarsh-rmbg-bench pipeline IMAGE MODEL OUT | convert IMAGE OUT");
  auto t = std::chrono::steady_clock::now();
  auto image = thelib::image::load_image(argv[2]);
  if (!image) return fail(image.error());
  const double load = since(t);

  if (mode == "convert") {
    auto written = thelib::image::save_image_with_png(*image, argv[3]);
    if (!written) return fail(written.error());
    std::printf("load %.1f write %.1f\n", load, since(t));
    return 0;
  }

  auto model = rmbg::Rmbg::create(argv[3]);
  if (!model) return fail(model.error());
  const double session = since(t);
  rmbg::StageTimes s;
  auto result = model->remove_background(*image, &s);
  if (!result) return fail(result.error());
  since(t);
  auto written = thelib::image::save_image_with_png(*result, argv[4]);
  if (!written) return fail(written.error());
  const double write = since(t);
  const double own = s.resize_in + s.tensor + s.mask + s.resize_back + s.apply;
  std::printf("load %.1f session %.1f resize_in %.1f tensor %.1f inference %.1f mask %.1f resize_back %.1f "
              "apply %.1f write %.1f own %.1f\n",
              load, session, s.resize_in, s.tensor, s.inference, s.mask, s.resize_back, s.apply, write, own);
  return 0;
}
