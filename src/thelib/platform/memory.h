#pragma once
// Large zero-filled buffers (whole images, tensors). Their pages are asked for as huge pages:
// first writes to fresh memory page by page cost more than the work on a 12 MP image on some
// machines (virtual machines above all), and 2 MB pages take a 512th of the faults.
#include <cstddef>
#include <vector>

namespace thelib::memory {

// A hint only; without support for it nothing changes.
void advise_huge_pages(void* data, std::size_t bytes);

template <class T>
std::vector<T> large_vector(std::size_t count) {
  std::vector<T> v;
  v.reserve(count);  // allocated, not yet written
  advise_huge_pages(v.data(), count * sizeof(T));
  v.resize(count);
  return v;
}

}  // namespace thelib::memory
