// Feeds the ZIP reader and the Deflate64 decoder with arbitrary bytes. The first byte picks
// the target: even reads the rest as an archive and every entry's bytes, odd inflates the rest
// as a Deflate64 stream. Nothing is written to disk.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "thelib/archive/deflate64.h"
#include "thelib/archive/zip_reader.h"

namespace {

class Bytes : public thelib::deflate64::Source {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    // Small pieces, so refills happen in the middle of codes and stored blocks.
    n = std::min<std::size_t>({n, size_ - pos_, std::size_t{7}});
    std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, pos_ = 0;
};

void read_archive(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("zip", MFD_CLOEXEC);
  if (fd < 0) return;
  if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
    auto archive = thelib::zip::Archive::read(fd);
    if (archive.ok()) {
      for (std::size_t i = 0; i < archive.value().entries().size(); ++i) {
        const auto& info = archive.value().entries()[i];
        (void)thelib::zip::sanitized_path(std::string(archive.value().name(info)));
        (void)archive.value().is_dir(info);
        auto entry = archive.value().open(i);
        if (!entry.ok()) continue;
        std::uint8_t buf[8192];
        // A declared size may be huge; a bounded number of reads is enough to reach the checks.
        for (int reads = 0; reads < 4096; ++reads) {
          auto r = entry.value()->read(buf, sizeof buf);
          if (!r.ok() || r.value() == 0) break;
        }
      }
    }
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    read_archive(data + 1, size - 1);
    return 0;
  }
  Bytes source(data + 1, size - 1);
  thelib::deflate64::Inflater inflater(source);
  std::uint8_t buf[4096];
  for (int reads = 0; reads < 4096 && inflater.read(buf, sizeof buf) > 0; ++reads) {
  }
  return 0;
}
