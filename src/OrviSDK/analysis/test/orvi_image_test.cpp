/*
 * Builds small images and scan results, calls them through their public interfaces and checks
 * exact return codes and bytes. The image tests share one path: a solid-colour matrix for a format
 * number, a reference-counted image made from it, a lock record naming the wanted format, then a
 * lock whose output is compared. A lock must be undone before the same image can be locked again.
 * The scan result tests cover a result holding nothing but a status, and two static lookups.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "OrviIDCardScanResult.h"
#include "OrviImage.h"

namespace {

using BaseObject::scoped_refptr;

// One pixel of colour B 10, G 20, R 30 (alpha 40 where there is one) in each stored format.
cv::Mat ImageTestPixels(int format) {
  // Formats 1 and 2 hold four bytes a pixel, 3 and 4 hold three. 1 and 3 store blue first, 2 and 4
  // store red first, so the scalar's first and third values swap.
  switch (format) {
    case 1:
      return cv::Mat(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    case 2:
      return cv::Mat(2, 3, CV_8UC4, cv::Scalar(30, 20, 10, 40));
    case 3:
      return cv::Mat(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
    default:
      return cv::Mat(2, 3, CV_8UC3, cv::Scalar(30, 20, 10));
  }
}

// Alpha depends on the source: 40 survives from formats 1 and 2, while a source without alpha
// yields 255. Stored 3 and wanted 2 gives 30, 20, 10, 255.
std::vector<uint8_t> ImageTestExpectedPixel(int stored, int wanted) {
  const uint8_t alpha = stored <= 2 ? 40 : 255;
  switch (wanted) {
    case 1:
      return {10, 20, 30, alpha};
    case 2:
      return {30, 20, 10, alpha};
    case 3:
      return {10, 20, 30};
    default:
      return {30, 20, 10};
  }
}

// CreateInstance returns a reference the caller owns and the smart pointer takes its own, so the
// raw one is released here or the image would leak.
scoped_refptr<IOrviImage> ImageTestMake(int format, const cv::Mat& pixels) {
  IOrviImage* raw = nullptr;
  EXPECT_TRUE(OrviImage::CreateInstance(format, pixels, &raw));
  scoped_refptr<IOrviImage> image(raw);
  raw->Release();
  return image;
}

// The size must be filled in before locking, because LockPixels refuses a record that claims to be
// too short.
FR_Image ImageTestLockRecord(uint32_t format) {
  FR_Image record{};
  record.size = sizeof(FR_Image);
  record.pixelFormat = format;
  return record;
}

// Each refusal has its own code: -4 for no record, -7 for a short one, -11 for an unknown format
// and -2 for an image without pixels.
TEST(OrviImageTest, LockCodes) {
  scoped_refptr<IOrviImage> image = ImageTestMake(3, ImageTestPixels(3));
  EXPECT_EQ(-4, image->LockPixels(nullptr));
  FR_Image small = ImageTestLockRecord(3);
  small.size = 39;
  EXPECT_EQ(-7, image->LockPixels(&small));
  FR_Image five = ImageTestLockRecord(5);
  EXPECT_EQ(-11, image->LockPixels(&five));
  EXPECT_EQ(nullptr, five.data);
  scoped_refptr<IOrviImage> empty = ImageTestMake(3, cv::Mat());
  FR_Image record = ImageTestLockRecord(3);
  EXPECT_EQ(-2, empty->LockPixels(&record));
  // Creation accepts the unknown format 9; the refusal comes only at the lock, although the wanted
  // format is valid.
  scoped_refptr<IOrviImage> odd = ImageTestMake(9, ImageTestPixels(3));
  EXPECT_EQ(-11, odd->LockPixels(&record));
  // A failed lock leaves the image unlocked.
  EXPECT_EQ(0, image->LockPixels(&record));
  EXPECT_NE(nullptr, record.data);
  EXPECT_FALSE(OrviImage::CreateInstance(3, ImageTestPixels(3), nullptr));
}

TEST(OrviImageTest, SixteenConversions) {
  for (int stored = 1; stored <= 4; ++stored) {
    for (int wanted = 1; wanted <= 4; ++wanted) {
      SCOPED_TRACE(std::to_string(stored) + " to " + std::to_string(wanted));
      const cv::Mat pixels = ImageTestPixels(stored);
      scoped_refptr<IOrviImage> image = ImageTestMake(stored, pixels);
      FR_Image record = ImageTestLockRecord(static_cast<uint32_t>(wanted));
      ASSERT_EQ(0, image->LockPixels(&record));
      const std::vector<uint8_t> expected = ImageTestExpectedPixel(stored, wanted);
      EXPECT_EQ(static_cast<uint32_t>(wanted), record.pixelFormat);
      EXPECT_EQ(3u, record.width);
      EXPECT_EQ(2u, record.height);
      EXPECT_EQ(expected.size(), record.channels);
      EXPECT_GE(record.stride, 3 * record.channels);
      const auto* bytes = static_cast<const uint8_t*>(record.data);
      // Checks the third pixel of the second row, so a wrong stride shows up. With three channels
      // and a stride of 9 the offset is 9 + 6 = 15.
      const uint8_t* last = bytes + record.stride + 2 * record.channels;
      EXPECT_EQ(expected, std::vector<uint8_t>(last, last + record.channels));
      // A lock in the stored format points straight at the matrix's own memory; a conversion must
      // use other memory.
      EXPECT_EQ(stored == wanted, record.data == pixels.data);
      image->UnlockPixels();
    }
  }
}

// A wanted format of 0 means no conversion, and the record comes back with the real format number
// filled in.
TEST(OrviImageTest, FormatZeroGivesTheStoredPixels) {
  const cv::Mat pixels = ImageTestPixels(3);
  scoped_refptr<IOrviImage> image = ImageTestMake(3, pixels);
  FR_Image record = ImageTestLockRecord(0);
  ASSERT_EQ(0, image->LockPixels(&record));
  EXPECT_EQ(3u, record.pixelFormat);
  EXPECT_EQ(3u, record.channels);
  EXPECT_EQ(pixels.data, record.data);
}

// The first lock converts 1 to 3, so its pointer leads to converted bytes. The refused second lock
// must leave those readable, and unlocking makes the same request succeed.
TEST(OrviImageTest, SecondLockFailsAndKeepsTheFirstPointer) {
  scoped_refptr<IOrviImage> image = ImageTestMake(1, ImageTestPixels(1));
  FR_Image first = ImageTestLockRecord(3);
  ASSERT_EQ(0, image->LockPixels(&first));
  FR_Image second = ImageTestLockRecord(3);
  EXPECT_EQ(-6, image->LockPixels(&second));
  EXPECT_EQ(10, static_cast<const uint8_t*>(first.data)[0]);
  image->UnlockPixels();
  EXPECT_EQ(0, image->LockPixels(&second));
}

// A matrix built over a caller's buffer does not own it, so the image needs its own copy.
// Overwriting the buffer with 99 after creation must leave the 7s in place.
TEST(OrviImageTest, ForeignPixelsAreCopied) {
  std::vector<uint8_t> buffer(2 * 3 * 3, 7);
  const cv::Mat foreign(2, 3, CV_8UC3, buffer.data());
  scoped_refptr<IOrviImage> image = ImageTestMake(3, foreign);
  std::fill(buffer.begin(), buffer.end(), 99);
  FR_Image record = ImageTestLockRecord(3);
  ASSERT_EQ(0, image->LockPixels(&record));
  EXPECT_NE(static_cast<void*>(buffer.data()), record.data);
  EXPECT_EQ(7, static_cast<const uint8_t*>(record.data)[0]);
}

TEST(OrviImageTest, Interfaces) {
  scoped_refptr<IOrviImage> image = ImageTestMake(3, ImageTestPixels(3));
  void* view = nullptr;
  ASSERT_TRUE(image->QueryInterface(1, &view));
  EXPECT_EQ(image.get(), view);
  // A successful QueryInterface adds a reference, which is given back here.
  image->Release();
  EXPECT_FALSE(image->QueryInterface(2, &view));
}

// The keys are valid field names, yet a result holding only a status answers -4 from each getter,
// as it does for a null key.
TEST(OrviIDCardScanResultTest, StatusOnlyResult) {
  IOrviIDCardScanResult* raw = nullptr;
  ASSERT_TRUE(OrviIDCardScanResult::CreateInstance(4, &raw));
  scoped_refptr<IOrviIDCardScanResult> result(raw);
  raw->Release();
  EXPECT_EQ(4, result->GetStatus());
  BaseObject::ICharString* text = nullptr;
  EXPECT_EQ(-4, result->GetString("TWID:FRONT:NAME", &text));
  EXPECT_EQ(-4, result->GetString(nullptr, &text));
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  float real = 0;
  BaseObject::IBlob* blob = nullptr;
  BaseObject::IRefCountedObject* object = nullptr;
  EXPECT_EQ(-4, result->GetUInt32("TWID:FRONT:NAME", &u32));
  EXPECT_EQ(-4, result->GetUInt64("TWID:FRONT:NAME", &u64));
  EXPECT_EQ(-4, result->GetFloat("TWID:FRONT:NAME", &real));
  EXPECT_EQ(-4, result->GetBlob("TWID:FRONT:NAME", &blob));
  EXPECT_EQ(-4, result->GetRefObject("TWID:FRONT:NAME", &object));
  EXPECT_FALSE(OrviIDCardScanResult::CreateInstance(1, nullptr));
}

// Side 0 gives the same table as side 1, and a null model is treated as TW_ID. The vectors are
// compared in order, so the order of a table counts too.
TEST(OrviIDCardScanResultTest, FieldTables) {
  struct Row {
    const char* model;
    uint32_t side;
    std::vector<std::string> keys;
  };
  const std::vector<Row> rows = {
      {"TW_ID",
       1,
       {"TWID:FRONT:NAME", "TWID:FRONT:BIRTH", "TWID:FRONT:ISSUE", "TWID:FRONT:SEX",
        "TWID:FRONT:ID"}},
      {"TW_ID",
       0,
       {"TWID:FRONT:NAME", "TWID:FRONT:BIRTH", "TWID:FRONT:ISSUE", "TWID:FRONT:SEX",
        "TWID:FRONT:ID"}},
      {"TW_ID",
       2,
       {"TWID:BACK:FATHER", "TWID:BACK:MOTHER", "TWID:BACK:SPOUSE", "TWID:BACK:MILITARY_SERVICE",
        "TWID:BACK:PLACE_OF_BIRTH", "TWID:BACK:ADDRESS", "TWID:BACK:SERIAL_NO"}},
      {"TW_HEALTH_ID",
       2,
       {"TWID:HEALTH:NAME", "TWID:HEALTH:ID", "TWID:HEALTH:BIRTH", "TWID:HEALTH:SERIAL_NO"}},
      {"TW_ARC_ID", 2, {"TWID:ARC:ID"}},
      {nullptr,
       1,
       {"TWID:FRONT:NAME", "TWID:FRONT:BIRTH", "TWID:FRONT:ISSUE", "TWID:FRONT:SEX",
        "TWID:FRONT:ID"}},
  };
  for (const Row& row : rows) {
    uint32_t count = 0;
    const OrviIDCardScanResult::FieldType* table =
        OrviIDCardScanResult::GetFieldTypeMap(row.model, row.side, &count);
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < count; ++i) keys.emplace_back(table[i].key);
    EXPECT_EQ(row.keys, keys) << (row.model != nullptr ? row.model : "null") << " " << row.side;
  }
}

TEST(OrviIDCardScanResultTest, StatusTable) {
  // The index is the input code: 3 gives 3, 18 gives 6, 19 gives 5, and 6 to 17 give 0. Codes
  // outside 0 to 19 give -1.
  const int32_t expected[] = {1, 2, 0, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5};
  for (int32_t code = 0; code < 20; ++code) {
    EXPECT_EQ(expected[code], OrviIDCardScanResult::ToScanResultStatus(code)) << code;
  }
  EXPECT_EQ(-1, OrviIDCardScanResult::ToScanResultStatus(20));
  EXPECT_EQ(-1, OrviIDCardScanResult::ToScanResultStatus(-1));
}

}  // namespace
