// Feeds every image decoder of load_image (our own and the libraries behind the others) with
// arbitrary bytes. QUILLMARSH_FUZZ_FORMAT names one format ("hdr", "jpeg" ...) whose decoder
// gets the whole input; without it the first byte picks the decoder. Every image that comes
// back is read whole, so that a size that disagrees with the pixels shows up.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "thelib/image/codecs.h"

namespace {

using thelib::image::kFormats;

// The index into kFormats named by the environment, or kFormats.size() for none.
std::size_t chosen_format() {
  const char* name = std::getenv("QUILLMARSH_FUZZ_FORMAT");
  if (name == nullptr || *name == '\0') return kFormats.size();
  for (std::size_t i = 0; i < kFormats.size(); ++i)
    if (kFormats[i].first == name) return i;
  std::fprintf(stderr, "unknown QUILLMARSH_FUZZ_FORMAT: %s\n", name);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::size_t format = chosen_format();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t pick = format;
  if (pick == kFormats.size()) {
    if (bytes.empty()) return 0;
    pick = static_cast<std::uint8_t>(bytes[0]) % kFormats.size();
    bytes.remove_prefix(1);
  }
  auto image = kFormats[pick].second(bytes);
  if (image.ok()) {
    const auto rgba = image->to_rgba8();
    if (rgba.data.size() != std::size_t{image->width} * image->height * 4) __builtin_trap();
  }
  return 0;
}
