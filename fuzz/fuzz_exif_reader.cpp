// Feeds the EXIF reader arbitrary files: the container scanners (JPEG, TIFF, PNG, WebP, HEIF),
// the IFD walk and the value rendering. Nothing is written to disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "thelib/exif/exif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("exif", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
    auto exif = thelib::exif::read_exif(fd);
    if (exif.ok() && exif.value().date_time_original)
      (void)thelib::exif::display_value(*exif.value().date_time_original);
  }
  ::close(fd);
  return 0;
}
