#pragma once
// The background-removal model: an ONNX segmentation model run on the CPU with ONNX Runtime.
// Contract of the model file: input "input", float [1, 3, 1024, 1024], planar R, G, B with
// values c ÷ 255 − 0.5; output "output", float with four dimensions whose plane at [0, 0] holds
// 1024 × 1024 foreground scores (any range).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "thelib/fd.h"
#include "thelib/image/image.h"
#include "thelib/result.h"

namespace rmbg {

using thelib::Result;
using thelib::image::Image;

inline constexpr std::uint32_t kModelSide = 1024;

// Where the time of one removal went, in milliseconds (for the benchmark).
struct StageTimes {
  double resize_in = 0;     // the input stretched to the model's size
  double tensor = 0;        // the planar float tensor
  double inference = 0;     // the session run
  double mask = 0;          // scores to the 8-bit mask
  double resize_back = 0;   // the mask stretched to the input's size
  double apply = 0;         // the mask put in as alpha
};

// The model file opened for loading, without waiting: only a regular file can be a model. A
// pipe or a device would hold the load (and every removal waiting for the model) until something
// writes to it; they and folders are refused at once.
Result<thelib::Fd> open_model_file(const std::string& model_path);

class Rmbg {
 public:
  // One inference session over the model file, opened with open_model_file, with default
  // options; a failure carries ONNX Runtime's own text.
  static Result<Rmbg> create(const std::string& model_path);
  // The same over a file that open_model_file opened, so that the file loaded is the one
  // checked; `model_path` names it in messages.
  static Result<Rmbg> create(const thelib::Fd& model_file, const std::string& model_path);

  // The image as 8-bit RGBA of its own size: its colours, and the model's mask as alpha.
  Result<Image> remove_background(const Image& image, StageTimes* times = nullptr) const;

 private:
  struct Session;
  explicit Rmbg(std::shared_ptr<const Session> session) : session_(std::move(session)) {}
  std::shared_ptr<const Session> session_;
};

// The image stretched to exactly width × height as 8-bit RGBA bytes, with the bilinear filter.
// Colours are weighted by alpha twice while filtering: once here and once by the resampler's
// own alpha handling, and divided by alpha twice afterwards; opaque images are unaffected.
Result<std::vector<std::uint8_t>> resize_rgba(const Image& image, std::uint32_t width, std::uint32_t height);

// The image's colours with the mask's red channel as alpha, at the mask's size (the two
// images have the same size). The result is built in the mask's own buffer.
Image apply_mask(const Image& image, Image mask);

}  // namespace rmbg
