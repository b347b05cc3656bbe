#pragma once
// A streaming decoder for Deflate64 ("enhanced deflate", ZIP method 9): deflate with a 64 KiB
// window, length code 285 carrying 16 extra bits and distance codes 30 and 31. No Debian
// library reads it, so the ZIP reader uses this one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace thelib::deflate64 {

// Where the decoder pulls compressed bytes from. Answers the count placed in buf, 0 at the
// end of the input, or -1 after a failure that the source keeps track of itself (the
// decoder then sees the end of its input).
class Source {
 public:
  virtual ~Source() = default;
  virtual std::ptrdiff_t read(std::uint8_t* buf, std::size_t size) = 0;
};

class Inflater {
 public:
  explicit Inflater(Source& source);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Up to size decompressed bytes into out: 0 once the final block has been delivered, -1 on
  // corrupt or truncated data (error() says why).
  std::ptrdiff_t read(std::uint8_t* out, std::size_t size);
  const std::string& error() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace thelib::deflate64
