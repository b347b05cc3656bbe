// Feeds the font listing's parse step arbitrary bytes: FreeType at face 0, the name-table walk
// and the UTF-16 decoding of every record.
#include <cstdint>
#include <string_view>

#include "thelib/fonts/font_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto names = thelib::fonts::read_name_records(std::string_view(reinterpret_cast<const char*>(data), size));
  if (names.ok()) (void)thelib::fonts::make_font_file("", "", std::move(names.value()));
  return 0;
}
