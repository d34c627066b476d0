/*
 * Checks the byte writer and reader against fixed byte sequences. The cases cover the
 * variable-length compact size, little-endian integers and floats, and what the reader does when
 * input runs short or is left over. A reader failure is sticky, so code can read several fields
 * and test the outcome once at the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ByteCodec.h"

namespace {

using CodecBytes = std::vector<uint8_t>;

// The top bits of the first byte give the length: 0 for one byte, 10 for two, 11 for four. In the
// four-byte form the upper half is big-endian and the lower half little-endian: 0x12345678 splits
// into 0x1234, which becomes D2 34 with the prefix, and 0x5678, written 78 56.
TEST(ByteCodecTest, CompactSizeForms) {
  struct Case {
    uint32_t count;
    CodecBytes bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x80}},
      {2048, {0x88, 0x00}},
      {8192, {0xA0, 0x00}},
      {16383, {0xBF, 0xFF}},
      {16384, {0xC0, 0x00, 0x00, 0x40}},
      {0x12345678, {0xD2, 0x34, 0x78, 0x56}},
      {ByteCodec::kMaxCompactSize, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    ByteCodec::ByteWriter writer;
    ASSERT_TRUE(writer.WriteCompactSize(c.count));
    EXPECT_EQ(writer.Bytes(), c.bytes) << c.count;
    ByteCodec::ByteReader reader(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(reader.ReadCompactSize(), c.count);
    EXPECT_TRUE(reader.Finished()) << c.count;
  }
  ByteCodec::ByteWriter writer;
  // One above the largest size is refused, and no partial bytes are left in the writer.
  EXPECT_FALSE(writer.WriteCompactSize(ByteCodec::kMaxCompactSize + 1));
  EXPECT_TRUE(writer.Bytes().empty());
}

TEST(ByteCodecTest, LittleEndianFields) {
  ByteCodec::ByteWriter writer;
  writer.WriteU32(0x01020304);
  writer.WriteI32(-2);
  writer.WriteF32(1.0f);
  EXPECT_EQ(writer.Bytes(),
            (CodecBytes{0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F}));
  ByteCodec::ByteReader reader(writer.Bytes().data(), writer.Bytes().size());
  EXPECT_EQ(reader.ReadU32(), 0x01020304u);
  EXPECT_EQ(reader.ReadI32(), -2);
  EXPECT_EQ(reader.ReadF32(), 1.0f);
  EXPECT_TRUE(reader.Finished());
}

TEST(ByteCodecTest, ShortInputReadsZeroAndStaysFailed) {
  const CodecBytes truncated = {0x01, 0x02, 0x03};
  ByteCodec::ByteReader reader(truncated.data(), truncated.size());
  EXPECT_EQ(reader.ReadU32(), 0u);
  EXPECT_FALSE(reader.Ok());
  // The failed read above also makes this one return 0, although the input starts with a valid
  // one-byte size.
  EXPECT_EQ(reader.ReadCompactSize(), 0u);
  EXPECT_FALSE(reader.Finished());

  // A compact size cut inside its two- and four-byte forms.
  for (const CodecBytes& cut : {CodecBytes{0x80}, CodecBytes{0xC0, 0x00, 0x00}}) {
    ByteCodec::ByteReader sizeReader(cut.data(), cut.size());
    sizeReader.ReadCompactSize();
    EXPECT_FALSE(sizeReader.Ok());
  }

  // Six bytes hold one whole float, but two are asked for; the read fails without storing even the
  // first, so out keeps its 7.
  const CodecBytes floats = {0, 0, 0x80, 0x3F, 0, 0};
  ByteCodec::ByteReader floatReader(floats.data(), floats.size());
  float out[2] = {7, 7};
  EXPECT_FALSE(floatReader.ReadFloats(out, 2));
  EXPECT_EQ(out[0], 7.0f);

  // A null pointer counts as empty input whatever length comes with it.
  ByteCodec::ByteReader empty(nullptr, 10);
  EXPECT_EQ(empty.ReadU32(), 0u);
  EXPECT_FALSE(empty.Ok());
}

TEST(ByteCodecTest, LeftoverBytesAreNotFinished) {
  const CodecBytes bytes = {1, 0, 0, 0, 9};
  ByteCodec::ByteReader reader(bytes.data(), bytes.size());
  EXPECT_EQ(reader.ReadU32(), 1u);
  EXPECT_TRUE(reader.Ok());
  // Ok only says that no read has failed; Finished also needs all bytes used, and here the 9
  // remains.
  EXPECT_FALSE(reader.Finished());
  // Reject lets the calling code fail the reader itself, even though the reads succeeded.
  reader.Reject();
  EXPECT_FALSE(reader.Ok());
}

}  // namespace
