/*
 * Checks the codec on worked examples, on malformed texts and against a Python reference, and
 * checks the CppSQLite3Binary class that holds a value in both forms. EncodeBytes and DecodeBytes
 * handle buffer sizes and the terminating zero, so the tests compare plain byte vectors. Hex
 * serves failure messages as well as the files exchanged with the reference script.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "face_test/temp_dir.h"
#include "sqlite/CppSQLite3Binary.h"
#include "sqlite/SQLiteBinaryCodec.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes EncodeBytes(const Bytes& data) {
  Bytes out(static_cast<size_t>(sqlite3_encoded_capacity(static_cast<int>(data.size()))));
  const int length = sqlite3_encode_binary(data.data(), static_cast<int>(data.size()), out.data());
  // Strictly less, because the terminating zero must fit in the stated capacity as well.
  EXPECT_LT(static_cast<size_t>(length), out.size());
  EXPECT_EQ(out[length], 0);
  out.resize(static_cast<size_t>(length));
  return out;
}

// Decodes `text` (terminating zero added); nullopt-like empty plus false on failure.
bool DecodeBytes(Bytes text, Bytes* data) {
  text.push_back(0);
  // Decoding never yields more bytes than the text has, so the size of the text is enough room.
  data->assign(text.size(), 0);
  const int length = sqlite3_decode_binary(text.data(), data->data());
  if (length < 0) return false;
  data->resize(static_cast<size_t>(length));
  return true;
}

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

TEST(SQLiteBinaryCodec, KnownEncodings) {
  // Offset 1 would put 0x01 on 0 and need an escape. Offset 2 needs none and is taken: 0x00 - 2
  // wraps to 0xFE, 0x01 to 0xFF, and 0x27 becomes 0x25.
  EXPECT_EQ(EncodeBytes({0x00, 0x01, 0x27}), (Bytes{0x02, 0xFE, 0xFF, 0x25}));

  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  const Bytes encoded = EncodeBytes(all);
  // With each value present once, every offset costs 3 escapes, so the first one tried, 1, stays.
  // The length is 1 offset byte + 256 + 3 = 260.
  ASSERT_EQ(encoded.size(), 260u);
  EXPECT_EQ(encoded[0], 0x01);
  // 1, 2 and 40 land on 0, 1 and the quote and are escaped.
  EXPECT_EQ(encoded[1], 0xFF);
  EXPECT_EQ((Bytes{encoded[2], encoded[3], encoded[4], encoded[5]}), (Bytes{1, 1, 1, 2}));
  Bytes decoded;
  ASSERT_TRUE(DecodeBytes(encoded, &decoded));
  EXPECT_EQ(decoded, all);

  EXPECT_EQ(EncodeBytes({}), (Bytes{'x'}));
  ASSERT_TRUE(DecodeBytes({'x'}, &decoded));
  EXPECT_TRUE(decoded.empty());
}

TEST(SQLiteBinaryCodec, InvalidTextsFail) {
  Bytes decoded;
  // The three cases are an unknown escape code 9, an escape cut off by the end of the text, and a
  // text without an offset byte.
  for (const Bytes& text : {Bytes{0x05, 0x01, 0x09}, Bytes{0x05, 0x01}, Bytes{}}) {
    EXPECT_FALSE(DecodeBytes(text, &decoded)) << Hex(text);
  }
  // A raw quote is a valid, if not canonical, way to write x = 39.
  ASSERT_TRUE(DecodeBytes({0x02, 0x27}, &decoded));
  // 0x27 + 2 = 0x29. The encoder itself would write this byte as 01 28, with offset 1.
  EXPECT_EQ(decoded, Bytes{0x29});
}

TEST(CppSQLite3BinaryTest, RoundTripAndDecodingError) {
  const Bytes data = {0x00, 0x01, 0x27};
  CppSQLite3Binary binary;
  binary.setBinary(data.data(), 3);
  EXPECT_EQ(binary.getEncodedLength(), 4);
  // Five bytes are compared for an encoded length of 4, so the terminating zero is checked too.
  EXPECT_EQ(Bytes(binary.getEncoded(), binary.getEncoded() + 5), (Bytes{2, 0xFE, 0xFF, 0x25, 0}));
  EXPECT_EQ(binary.getBinaryLength(), 3);
  EXPECT_EQ(Bytes(binary.getBinary(), binary.getBinary() + 3), data);

  const unsigned char bad[] = {0x05, 0x01, 0x09, 0x00};
  binary.setEncoded(bad);
  EXPECT_EQ(binary.getBinary(), nullptr);
  EXPECT_EQ(binary.getBinaryLength(), -1);
  // Asked again after the length call, because a failed decoding must give the same answer
  // whichever getter ran before.
  EXPECT_EQ(binary.getBinary(), nullptr);

  const unsigned char empty[] = {'x', 0};
  binary.setEncoded(empty);
  EXPECT_EQ(binary.getBinaryLength(), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(binary.getEncoded()), "x");

  // Ignored inputs leave the value as it was.
  binary.setBinary(nullptr, 3);
  binary.setBinary(data.data(), 0);
  // Still the single "x" of the empty value set above; had the three bytes been accepted, this
  // would be 4.
  EXPECT_EQ(binary.getEncodedLength(), 1);

  CppSQLite3Binary fresh;
  EXPECT_STREQ(reinterpret_cast<const char*>(fresh.getEncoded()), "x");
}

// A foreign encoder may write quotes unescaped; the decoded data then encodes longer than the
// text it came from, and must not run past the buffer.
TEST(CppSQLite3BinaryTest, ReencodingForeignTextGrowsTheBuffer) {
  Bytes data;
  // The text is built by hand with offset 1, the one the encoder also picks for this data, so the
  // two forms differ in their escapes alone.
  Bytes text = {1};
  for (int round = 0; round < 4; ++round) {
    for (int value = 0; value < 256; ++value) {
      data.push_back(static_cast<unsigned char>(value));
      const unsigned char x = static_cast<unsigned char>(value - 1);
      // 0 and 1 are escaped as codes 1 and 2, but 39 is written raw, which saves one byte per
      // round against the encoder.
      if (x <= 1) text.push_back(1);
      text.push_back(x <= 1 ? static_cast<unsigned char>(x + 1) : x);
    }
  }
  text.push_back(0);
  CppSQLite3Binary binary;
  binary.setEncoded(text.data());
  ASSERT_EQ(binary.getBinaryLength(), static_cast<int>(data.size()));
  EXPECT_EQ(Bytes(binary.getBinary(), binary.getBinary() + data.size()), data);
  const Bytes expected = EncodeBytes(data);
  // Guards the premise of the test: the new form needs 1 + 1024 + 12 + 1 = 1038 bytes, while the
  // text has 1 + 4 * 258 + 1 = 1034.
  ASSERT_GT(expected.size() + 1, text.size());
  ASSERT_EQ(binary.getEncodedLength(), static_cast<int>(expected.size()));
  EXPECT_EQ(Bytes(binary.getEncoded(), binary.getEncoded() + expected.size()), expected);
}

// Every length from 0 to 600, with random contents and with contents drawn from the escaped
// values only, against an independent implementation in Python.
TEST(SQLiteBinaryCodec, AgreesWithIndependentImplementation) {
  face_test::TempDir dir;
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(20261217);
  std::vector<Bytes> inputs;
  for (int length = 0; length <= 600; ++length) {
    for (int kind = 0; kind < 2; ++kind) {
      Bytes data(static_cast<size_t>(length));
      for (auto& byte : data) {
        const unsigned value = random();
        // The second kind uses four values. Offset 1 would put 0x01 on 0 and 0x28 on the quote, so
        // data containing either must move on to offset 2, which needs no escape.
        byte = kind == 0 ? static_cast<unsigned char>(value) : "\x00\x01\x27\x28"[value % 4];
      }
      inputs.push_back(data);
    }
  }
  {
    // The inner scope closes the file, and so flushes it, before the script reads it.
    std::ofstream file(dir / "inputs");
    for (const Bytes& data : inputs) file << Hex(data) << "\n";
  }
  const std::string command = "python3 " FACE_SOURCE_DIR
                              "/src/OrviSDK/database/sqlite/test/binary_codec_reference.py " +
                              (dir / "inputs") + " " + (dir / "outputs");
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream outputs(dir / "outputs");
  for (const Bytes& data : inputs) {
    std::string expected;
    // The script must write one line per input in the same order; an empty input is an empty line
    // in its file.
    ASSERT_TRUE(std::getline(outputs, expected));
    const Bytes encoded = EncodeBytes(data);
    ASSERT_EQ(Hex(encoded), expected) << "length " << data.size();
    for (size_t i = 0; i < encoded.size(); ++i) ASSERT_NE(encoded[i], 0) << i;
    Bytes decoded;
    ASSERT_TRUE(DecodeBytes(encoded, &decoded));
    ASSERT_EQ(decoded, data);
  }
}

}  // namespace
