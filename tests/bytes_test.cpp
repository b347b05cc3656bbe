// Byte-order readers over buffers whose high bits are set, where a signed shift would go wrong.
#include <cstdint>

#include <gtest/gtest.h>

#include "thelib/bytes.h"

namespace {

// Expected values sit in uint64_t fields so one struct serves all six readers; a narrow reader
// matches only if it sets no bits above its width.
TEST(ByteOrder, ReadsEachWidthBothWays) {
  const std::uint8_t rising[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  const std::uint8_t high[8] = {0xff, 0xfe, 0x80, 0x81, 0xf0, 0x0f, 0x90, 0xa0};
  const struct {
    const std::uint8_t* bytes;
    std::uint64_t be16, le16, be32, le32, be64, le64;
  } cases[] = {
      {rising, 0x0102, 0x0201, 0x01020304, 0x04030201, 0x0102030405060708, 0x0807060504030201},
      {high, 0xfffe, 0xfeff, 0xfffe8081, 0x8180feff, 0xfffe8081f00f90a0, 0xa0900ff08180feff},
  };
  for (const auto& c : cases) {
    // Big-endian takes the first byte as most significant: rising gives 0x01 then 0x02, so 0x0102,
    // and le16 reverses them to 0x0201.
    EXPECT_EQ(thelib::be16(c.bytes), c.be16);
    EXPECT_EQ(thelib::le16(c.bytes), c.le16);
    EXPECT_EQ(thelib::be32(c.bytes), c.be32);
    EXPECT_EQ(thelib::le32(c.bytes), c.le32);
    EXPECT_EQ(thelib::be64(c.bytes), c.be64);
    EXPECT_EQ(thelib::le64(c.bytes), c.le64);
  }
}

}  // namespace
