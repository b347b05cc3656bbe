#include "rmbg/rmbg.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <span>

#include <fmt/format.h>
#include <onnxruntime_c_api.h>

#include "thelib/files/file_io.h"
#include "thelib/image/resample.h"
#include "thelib/platform/memory.h"
#include "thelib/text/json.h"

namespace rmbg {
namespace {

using thelib::fail;
using thelib::image::Layout;

// The oldest API table that has everything used here; the library answers null when it is
// older than that.
constexpr std::uint32_t kOrtApiVersion = 19;
constexpr std::size_t kPlane = std::size_t(kModelSide) * kModelSide;
constexpr const char* kInputName = "input";
constexpr const char* kOutputName = "output";

Result<const OrtApi*> ort_api() {
  static const OrtApi* api = OrtGetApiBase()->GetApi(kOrtApiVersion);
  if (api == nullptr)
    return fail(fmt::format("ONNX Runtime {} does not offer API version {}", OrtGetApiBase()->GetVersionString(),
                            kOrtApiVersion));
  return api;
}

// An OrtStatus turned into our error (ONNX Runtime's own text), or success.
thelib::Status check(const OrtApi* api, OrtStatus* status) {
  if (status == nullptr) return {};
  std::string message = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  return fail(std::move(message));
}

#define ORT_TRY(api, call) QM_TRY(check(api, (api)->call))

// One environment per process, as ONNX Runtime expects; it lives until the process ends.
Result<OrtEnv*> ort_env(const OrtApi* api) {
  static std::mutex mutex;
  static OrtEnv* env = nullptr;
  std::lock_guard lock(mutex);
  if (env == nullptr) ORT_TRY(api, CreateEnv(ORT_LOGGING_LEVEL_WARNING, "quillmarsh", &env));
  return env;
}

template <class T, auto Release>
struct Owned {
  const OrtApi* api;
  T* ptr = nullptr;
  explicit Owned(const OrtApi* a) : api(a) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (ptr != nullptr) (api->*Release)(ptr);
  }
};

using OwnedValue = Owned<OrtValue, &OrtApi::ReleaseValue>;
using OwnedMemoryInfo = Owned<OrtMemoryInfo, &OrtApi::ReleaseMemoryInfo>;
using OwnedShapeInfo = Owned<OrtTensorTypeAndShapeInfo, &OrtApi::ReleaseTensorTypeAndShapeInfo>;
using OwnedSessionOptions = Owned<OrtSessionOptions, &OrtApi::ReleaseSessionOptions>;

std::string shape_text(const std::vector<std::int64_t>& dims) {
  return fmt::format("[{}]", fmt::join(dims, ", "));
}

// Row y of the image as 8-bit RGBA; the common layouts directly, the others pixel by pixel.
void row_rgba8(const Image& image, std::uint32_t y, std::uint8_t* rgba) {
  const std::size_t n = image.width;
  const std::uint8_t* src = image.data.data() + y * image.row_bytes();
  switch (image.layout) {
    case Layout::Rgba8:
      std::copy_n(src, n * 4, rgba);
      return;
    case Layout::Rgb8:
      for (std::size_t x = 0; x < n; ++x, src += 3, rgba += 4) {
        rgba[0] = src[0], rgba[1] = src[1], rgba[2] = src[2], rgba[3] = 255;
      }
      return;
    default:
      for (std::uint32_t x = 0; x < image.width; ++x, rgba += 4) {
        const auto px = image.pixel_rgba8(x, y);
        std::copy(px.begin(), px.end(), rgba);
      }
  }
}

// The planar R, G, B tensor of an RGBA picture of the model's size: (c ÷ 255 − 0.5) ÷ 1.0.
std::vector<float> input_tensor(const std::vector<std::uint8_t>& rgba) {
  std::array<float, 256> value{};
  for (int c = 0; c < 256; ++c) value[c] = (float(c) / 255.0f - 0.5f) / 1.0f;
  auto tensor = thelib::memory::large_vector<float>(3 * kPlane);
  float* r = tensor.data();
  float* g = r + kPlane;
  float* b = g + kPlane;
  for (std::size_t i = 0; i < kPlane; ++i) {
    r[i] = value[rgba[i * 4]];
    g[i] = value[rgba[i * 4 + 1]];
    b[i] = value[rgba[i * 4 + 2]];
  }
  return tensor;
}

// The score plane as a 1024 × 1024 RGB mask: scores rescaled from their own minimum and
// maximum to 0..255, truncated. NaN scores are left out of the search and become 0; when every
// score is equal (or NaN) the quotient is never a number and the whole mask is 0.
Result<Image> mask_of(const float* plane, std::size_t count) {
  if (count == 0) return fail("Should be OK");
  float lo = std::numeric_limits<float>::quiet_NaN();
  float hi = lo;
  for (std::size_t i = 0; i < count; ++i) {
    const float x = plane[i];
    if (std::isnan(x)) continue;
    if (std::isnan(lo) || x < lo) lo = x;
    if (std::isnan(hi) || x > hi) hi = x;
  }
  const float range = hi - lo;
  QM_TRY_ASSIGN(mask, Image::make(kModelSide, kModelSide, Layout::Rgb8));
  for (std::size_t i = 0; i < kPlane; ++i) {
    const float q = (plane[i] - lo) / range * 255.0f;
    const std::uint8_t v = std::isnan(q) ? 0 : q <= 0.0f ? 0 : q >= 255.0f ? 255 : std::uint8_t(q);
    std::fill_n(&mask.data[i * 3], 3, v);
  }
  return mask;
}

// Adds the time since the previous lap to one field of StageTimes, when the caller asked.
class StageClock {
 public:
  explicit StageClock(StageTimes* times) : times_(times), last_(std::chrono::steady_clock::now()) {}
  void lap(double StageTimes::*field) {
    if (times_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    times_->*field += std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
  }

 private:
  StageTimes* times_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

struct Rmbg::Session {
  Session(const OrtApi* a, OrtSession* s) : api(a), session(s) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { api->ReleaseSession(session); }
  const OrtApi* api;
  OrtSession* session;
};

Result<thelib::Fd> open_model_file(const std::string& model_path) {
  return thelib::open_for_reading(
      model_path, fmt::format("{} is not a regular file, so it cannot be a model", thelib::json::debug_quote(model_path)));
}

Result<Rmbg> Rmbg::create(const std::string& model_path) {
  QM_TRY_ASSIGN(file, open_model_file(model_path));
  return create(file, model_path);
}

Result<Rmbg> Rmbg::create(const thelib::Fd& model_file, const std::string& model_path) {
  QM_TRY_ASSIGN(api, ort_api());
  QM_TRY_ASSIGN(env, ort_env(api));
  OwnedSessionOptions options(api);
  ORT_TRY(api, CreateSessionOptions(&options.ptr));
  // ONNX Runtime opens the model by name: the descriptor's own name reaches the file opened,
  // whatever has taken its path since. Its texts name the model's path instead.
  const std::string opened = "/proc/self/fd/" + std::to_string(model_file.get());
  OrtSession* session = nullptr;
  if (auto created = check(api, api->CreateSession(env, opened.c_str(), options.ptr, &session)); !created) {
    std::string text = created.error();
    for (auto at = text.find(opened); at != std::string::npos; at = text.find(opened, at + model_path.size()))
      text.replace(at, opened.size(), model_path);
    return fail(std::move(text));
  }
  return Rmbg(std::make_shared<const Session>(api, session));
}

Result<Image> Rmbg::remove_background(const Image& image, StageTimes* times) const {
  const OrtApi* api = session_->api;
  OrtSession* session = session_->session;
  StageClock clock(times);

  QM_TRY_ASSIGN(small, resize_rgba(image, kModelSide, kModelSide));
  clock.lap(&StageTimes::resize_in);
  std::vector<float> tensor = input_tensor(small);
  small = {};

  OwnedMemoryInfo memory(api);
  ORT_TRY(api, CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory.ptr));
  const std::array<std::int64_t, 4> input_shape = {1, 3, kModelSide, kModelSide};
  OwnedValue input(api);
  ORT_TRY(api, CreateTensorWithDataAsOrtValue(memory.ptr, tensor.data(), tensor.size() * sizeof(float),
                                              input_shape.data(), input_shape.size(),
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input.ptr));
  const char* input_names[] = {kInputName};
  const char* output_names[] = {kOutputName};
  const OrtValue* inputs[] = {input.ptr};
  OwnedValue output(api);
  clock.lap(&StageTimes::tensor);
  ORT_TRY(api, Run(session, nullptr, input_names, inputs, 1, output_names, 1, &output.ptr));
  clock.lap(&StageTimes::inference);

  // The answer is checked before a value is read: a model that breaks the contract fails
  // with what it answered instead of being read out of bounds.
  int is_tensor = 0;
  ORT_TRY(api, IsTensor(output.ptr, &is_tensor));
  if (!is_tensor) return fail("the model's output is not a tensor");
  OwnedShapeInfo info(api);
  ORT_TRY(api, GetTensorTypeAndShape(output.ptr, &info.ptr));
  ONNXTensorElementDataType type{};
  ORT_TRY(api, GetTensorElementType(info.ptr, &type));
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return fail(fmt::format("the model's output holds elements of type {}, not 32-bit floats", int(type)));
  std::size_t rank = 0;
  ORT_TRY(api, GetDimensionsCount(info.ptr, &rank));
  std::vector<std::int64_t> dims(rank);
  ORT_TRY(api, GetDimensions(info.ptr, dims.data(), rank));
  if (rank != 4) return fail(fmt::format("the model's output has shape {}, not four dimensions", shape_text(dims)));
  if (dims[0] < 1 || dims[1] < 1 || dims[2] < kModelSide || dims[3] < kModelSide)
    return fail(fmt::format("the model's output has shape {}, too small for a {} × {} mask", shape_text(dims),
                            kModelSide, kModelSide));
  const OrtMemoryInfo* where = nullptr;
  ORT_TRY(api, GetTensorMemoryInfo(output.ptr, &where));
  OrtMemoryInfoDeviceType device{};
  api->MemoryInfoGetDeviceType(where, &device);
  if (device != OrtMemoryInfoDeviceType_CPU) return fail("the model's output is not in CPU memory");
  void* data = nullptr;
  ORT_TRY(api, GetTensorMutableData(output.ptr, &data));

  // The plane at batch 0, channel 0 is the first rows × columns values.
  const std::size_t plane_size = std::size_t(dims[2]) * std::size_t(dims[3]);
  QM_TRY_ASSIGN(mask, mask_of(static_cast<const float*>(data), plane_size));
  tensor = {};
  clock.lap(&StageTimes::mask);

  QM_TRY_ASSIGN(resized, resize_rgba(mask, image.width, image.height));
  if (resized.size() < std::size_t(image.width) * image.height * 4)
    return fail("Somehow image was resized to incorrect size");
  clock.lap(&StageTimes::resize_back);
  Image result = apply_mask(image, Image{image.width, image.height, Layout::Rgba8, std::move(resized)});
  clock.lap(&StageTimes::apply);
  return result;
}

Result<std::vector<std::uint8_t>> resize_rgba(const Image& image, std::uint32_t width, std::uint32_t height) {
  if (image.width == 0) return fail("Incorrect image width");
  if (image.height == 0) return fail("Incorrect image height");
  if (width == 0) return fail("Incorrect target image width");
  if (height == 0) return fail("Incorrect target image height");
  // Without an alpha channel every pixel is opaque, and the weighting changes no value.
  const bool has_alpha = image.channels() == 2 || image.channels() == 4;
  auto read_row = [&](std::uint32_t y, std::uint8_t* rgba) {
    row_rgba8(image, y, rgba);
    if (!has_alpha) return;
    const std::span<std::uint8_t> row(rgba, std::size_t(image.width) * 4);
    thelib::image::premultiply_alpha(row);
    // The resampler's own alpha handling, on top of the premultiplication above.
    thelib::image::premultiply_alpha(row);
  };
  std::vector<std::uint8_t> out = thelib::image::resample_rgba8_rows(read_row, image.width, image.height, width,
                                                                     height, thelib::image::Filter::Triangle);
  if (has_alpha) {
    thelib::image::unpremultiply_alpha(out);
    thelib::image::unpremultiply_alpha(out);
  }
  return out;
}

Image apply_mask(const Image& image, Image mask) {
  // The result takes the mask's place: its red channel moves to alpha, the colours come in.
  if (mask.layout != Layout::Rgba8) mask = mask.to_rgba8();
  std::vector<std::uint8_t> row(std::size_t(image.width) * 4);
  const std::uint32_t w = std::min(mask.width, image.width);
  for (std::uint32_t y = 0; y < mask.height; ++y) {
    std::uint8_t* out = &mask.data[std::size_t(y) * mask.width * 4];
    if (y < image.height) row_rgba8(image, y, row.data());
    for (std::uint32_t x = 0; x < mask.width; ++x, out += 4) {
      out[3] = out[0];
      // Sizes always agree in the removal; elsewhere the part outside the image stays black.
      const bool inside = x < w && y < image.height;
      out[0] = inside ? row[x * 4] : 0;
      out[1] = inside ? row[x * 4 + 1] : 0;
      out[2] = inside ? row[x * 4 + 2] : 0;
    }
  }
  return mask;
}

}  // namespace rmbg
