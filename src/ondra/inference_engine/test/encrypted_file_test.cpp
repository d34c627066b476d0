/*
 * Checks the reading of scrambled files and the loading of the network description they hold. The
 * file tests write scrambled bytes to a temporary directory and compare what EncryptedFile hands
 * back with the plain bytes. The loader tests convert one small network from text to binary form,
 * then run it whole, cut it short at each length and damage chosen words. After a failed load they
 * also expect a network without layers, so a half-built one counts as a failure too.
 */
#include "ondra/inference_engine/encrypted_file.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <net.h>

#include "face_test/model_writer.h"
#include "face_test/temp_dir.h"
#include "ondra/inference_engine/network_param_loader.h"
#include "ondra/inference_engine/test/binary_param.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::EncryptedFile;
using ondra_test::LogCapture;

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Works on its own copy, so the caller keeps the plain bytes for the comparison.
std::vector<uint8_t> Scrambled(std::vector<uint8_t> bytes) {
  HVF::ScrambleNetworkBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// Copies the content, because a later Initialize may reuse or replace the buffer behind the
// pointer. The file must be initialised, as the pointer is null otherwise.
std::vector<uint8_t> PlainData(EncryptedFile* file) {
  const uint8_t* data = file->GetPlainData();
  return std::vector<uint8_t>(data, data + file->GetPlainDataSize());
}

// Input of four values into a fully connected layer of two outputs.
face_test::ModelWriter SmallNetwork() {
  face_test::ModelWriter model;
  model.Input("data", 4, 1, 1)
      .InnerProduct("data", "out", 2, {1, 0, 0, 0, 0, 1, 1, 1}, {0.5f, -1.0f});
  return model;
}

TEST(EncryptedFileTest, ScramblingIsItsOwnInverse) {
  std::vector<uint8_t> bytes(256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> once = Scrambled(bytes);
  // Without this check a scramble that changed nothing would also pass as its own inverse.
  EXPECT_NE(once, bytes);
  EXPECT_EQ(Scrambled(once), bytes);
}

TEST(EncryptedFileTest, ReadsAndUnscramblesTheWholeFile) {
  face_test::TempDir dir;
  std::vector<uint8_t> plain(1000);
  // Neighbouring bytes differ, so shifted or misplaced content shows up in the comparison.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 31 + 7);
  WriteBytes(dir / "net.g", Scrambled(plain));

  EncryptedFile file;
  ASSERT_TRUE(file.Initialize(dir / "net.g"));
  EXPECT_EQ(file.GetPlainDataSize(), 1000u);
  EXPECT_EQ(PlainData(&file), plain);
}

TEST(EncryptedFileTest, ReusesItsBufferForSmallerFiles) {
  face_test::TempDir dir;
  // Each file has its own fill byte, so bytes left over from the file before would be noticed.
  const std::vector<uint8_t> large(400, 0x11), small(100, 0x22), larger(700, 0x33);
  WriteBytes(dir / "large.g", Scrambled(large));
  WriteBytes(dir / "small.g", Scrambled(small));
  WriteBytes(dir / "larger.g", Scrambled(larger));

  EncryptedFile file;
  ASSERT_TRUE(file.Initialize(dir / "large.g"));
  const uint8_t* first = file.GetPlainData();
  ASSERT_TRUE(file.Initialize(dir / "small.g"));
  // The same address shows that 100 bytes went into the allocation made for 400.
  EXPECT_EQ(file.GetPlainData(), first);
  EXPECT_EQ(PlainData(&file), small);
  ASSERT_TRUE(file.Initialize(dir / "larger.g"));
  EXPECT_EQ(PlainData(&file), larger);
}

TEST(EncryptedFileTest, MissingEmptyAndDirectoryPaths) {
  face_test::TempDir dir;
  LogCapture log;
  EncryptedFile file;
  const std::string missing = dir / "missing.g";
  EXPECT_FALSE(file.Initialize(missing));
  EXPECT_EQ(log.Count("file doesn't exist, path = " + missing, hv_utility::LS_ERROR), 1);
  EXPECT_EQ(file.GetPlainData(), nullptr);
  // The refused read above logs this line, so a failed Initialize leaves the object in the same
  // state as one never initialised.
  EXPECT_EQ(log.Count("non-inited"), 1);

  // An empty file and a directory both read as zero bytes.
  WriteBytes(dir / "empty.g", {});
  EXPECT_TRUE(file.Initialize(dir / "empty.g"));
  EXPECT_EQ(file.GetPlainDataSize(), 0u);
  EXPECT_TRUE(file.Initialize(dir.path().string()));
  EXPECT_EQ(file.GetPlainDataSize(), 0u);
}

TEST(EncryptedFileTest, FinalizeForgetsTheContent) {
  face_test::TempDir dir;
  WriteBytes(dir / "net.g", Scrambled({1, 2, 3}));
  LogCapture log;
  EncryptedFile file;
  ASSERT_TRUE(file.Initialize(dir / "net.g"));
  EXPECT_TRUE(file.Finalize());
  EXPECT_EQ(file.GetPlainData(), nullptr);
  EXPECT_EQ(file.GetPlainDataSize(), 0u);
  // GetPlainData and GetPlainDataSize each log one line after Finalize.
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 2);
}

TEST(NetworkParamLoaderTest, ScrambledDescriptionRunsWithPlainWeights) {
  face_test::TempDir dir;
  const face_test::ModelWriter model = SmallNetwork();
  WriteBytes(dir / "feature.g", Scrambled(ondra_test::BinaryParamFromText(model.ParamText())));
  WriteBytes(dir / "feature.w", model.WeightBytes());

  EncryptedFile file;
  ASSERT_TRUE(file.Initialize(dir / "feature.g"));
  ncnn::Net net;
  // The description has to be loaded before the weights, since it creates the layers that
  // load_model fills.
  ASSERT_TRUE(HVF::LoadNetworkParam(file.GetPlainData(), file.GetPlainDataSize(), &net));
  ASSERT_EQ(net.load_model((dir / "feature.w").c_str()), 0);

  ncnn::Mat input(4);
  for (int i = 0; i < 4; ++i) input[i] = static_cast<float>(i + 1);
  ncnn::Extractor extractor = net.create_extractor();
  ASSERT_EQ(extractor.input(0, input), 0);  // blobs by index: 0 is the input
  ncnn::Mat output;
  // Index 1 is "out", the second blob produced; the binary form carries no names to ask by.
  ASSERT_EQ(extractor.extract(1, output), 0);
  ASSERT_EQ(output.w, 2);
  // For the input 1, 2, 3, 4 the first output is 1 * 1 + 0.5 = 1.5 and the second is 2 + 3 + 4 - 1
  // = 8.
  EXPECT_FLOAT_EQ(output[0], 1.5f);
  EXPECT_FLOAT_EQ(output[1], 8.0f);
}

TEST(NetworkParamLoaderTest, EveryTruncationFails) {
  const std::vector<uint8_t> whole = ondra_test::BinaryParamFromText(SmallNetwork().ParamText());
  // Stops one byte short of the whole description, which is the only length that should load.
  for (size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    // A copy of exactly `size` bytes, so that any read past it is caught.
    std::vector<uint8_t> prefix(whole.begin(), whole.begin() + size);
    ncnn::Net net;
    // An empty vector's data() need not be null, so size 0 is given an explicit null pointer.
    EXPECT_FALSE(HVF::LoadNetworkParam(prefix.empty() ? nullptr : prefix.data(), size, &net));
    EXPECT_TRUE(net.layers().empty());
  }
}

TEST(NetworkParamLoaderTest, CorruptDescriptionsFail) {
  const std::vector<uint8_t> whole = ondra_test::BinaryParamFromText(SmallNetwork().ParamText());
  // Layout: magic, layer count, blob count, then the Input layer: type, 0 bottoms,
  // 1 top, top index, params 0=4 1=1 2=1, end; then the InnerProduct layer.
  struct Case {
    const char* what;
    // Position counted in 32-bit words from the start; word 6, for instance, is the Input layer's
    // top index at byte 24.
    size_t word;
    int32_t value;
  };
  // Huge counts test that nothing is read or allocated on the strength of a number alone. With "no
  // blobs" the layers stay as they were, but index 0 then has no blob to refer to.
  const std::vector<Case> cases = {
      {"magic", 0, 7767516},
      {"layer count", 1, 0x7fffffff},
      {"blob count", 2, 0x7fffffff},
      {"no blobs", 2, 0},
      {"unknown layer type", 3, 0x0fffffff},
      {"top count", 5, 0x40000000},
      {"blob index", 6, 9},
      {"negative blob index", 6, -1},
      {"param id", 7, 40},
      {"negative param id", 7, -5},
      {"array length", 8, 0x7fffffff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> corrupt = whole;
    std::memcpy(corrupt.data() + c.word * 4, &c.value, 4);
    // This case needs two damaged words: word 7 becomes an array id, so that word 8, already
    // overwritten, is read as the array's length.
    if (std::string(c.what) == "array length") {
      const int32_t array_id = -23300;
      std::memcpy(corrupt.data() + 7 * 4, &array_id, 4);
    }
    ncnn::Net net;
    EXPECT_FALSE(HVF::LoadNetworkParam(corrupt.data(), corrupt.size(), &net));
    EXPECT_TRUE(net.layers().empty());
  }
}

}  // namespace
