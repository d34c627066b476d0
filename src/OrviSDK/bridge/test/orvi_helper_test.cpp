/*
 * Tests the general helper: blurring faces in an image, reporting the version and turning face and
 * speech features into bytes and back. The blur tests fill images with seeded noise, run BlurFace
 * and recompute the expected result pixel by pixel with a slow box mean, so both the blurred area
 * and its untouched surroundings are checked. The remaining tests reach the helper through its
 * several interfaces and check that references are counted correctly. Each test gets a fresh
 * helper and its own data folder from the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HardwareInfo.h"
#include "OrviFactory.h"
#include "OrviSDK/FR_Result.h"
#include "OrviSDK/IOrviHelper.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"

namespace {

using BaseObject::IRefCountedObject;
using BaseObject::scoped_refptr;

// Pixels of one image, with an FR_Image describing them.
struct TestImage {
  // The same seed gives the same noise on every run. Rows are packed without padding, so the
  // stride is exactly width × channels.
  TestImage(uint32_t width, uint32_t height, uint32_t channels, uint32_t format, uint32_t seed)
      : pixels(static_cast<size_t>(width) * height * channels) {
    std::mt19937 random(seed);
    for (uint8_t& value : pixels) value = static_cast<uint8_t>(random() & 0xFF);
    image.size = sizeof(FR_Image);
    image.data = pixels.data();
    image.width = width;
    image.height = height;
    image.stride = width * channels;
    image.channels = channels;
    image.pixelFormat = format;
  }
  // Computes the offset from the width and not from the stride, so it holds only while rows are
  // packed.
  uint8_t At(int x, int y, int c) const {
    return pixels[(static_cast<size_t>(y) * image.width + x) * image.channels + c];
  }
  std::vector<uint8_t> pixels;
  // Copying a TestImage copies the pixels, but image.data in the copy still points at the pixels
  // of the source. A test must set it anew before passing the copy to the helper, or the blur
  // would write into the original it is compared with.
  FR_Image image{};
};

FR_FaceInfo Face(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  FR_FaceInfo face{};
  face.size = sizeof(face);
  face.validFlags = 0x2;
  face.left = left;
  face.top = top;
  face.right = right;
  face.bottom = bottom;
  return face;
}

// With n = 100, -1 becomes 1 and 100 becomes 98, so the edge pixel is not repeated. It reflects
// once, which is enough while the window reaches less than one image size past the border.
int Reflect101(int i, int n) {
  if (i < 0) return -i;
  if (i >= n) return 2 * n - 2 - i;
  return i;
}

// The mean of a kw × kh window anchored at its centre, over the original pixels; the image
// border reflects without repeating the edge.
double BoxMean(const TestImage& original, int x, int y, int c, int kw, int kh) {
  double sum = 0;
  // A window of even size reaches one pixel further before the centre than after it: for 12 rows
  // dy runs from -6 to 5, and for 10 columns dx runs from -5 to 4.
  for (int dy = -kh / 2; dy < kh - kh / 2; ++dy) {
    for (int dx = -kw / 2; dx < kw - kw / 2; ++dx) {
      sum += original.At(Reflect101(x + dx, original.image.width),
                         Reflect101(y + dy, original.image.height), c);
    }
  }
  return sum / (kw * kh);
}

// Every pixel inside [x0, x1] × [y0, y1] is the box mean, every other pixel is unchanged.
void ExpectBlurredRegion(const TestImage& original, const TestImage& result, int x0, int x1, int y0,
                         int y1, int kw, int kh) {
  int wrong = 0;
  for (int y = 0; y < static_cast<int>(original.image.height); ++y) {
    for (int x = 0; x < static_cast<int>(original.image.width); ++x) {
      for (int c = 0; c < static_cast<int>(original.image.channels); ++c) {
        const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
        const double expected = inside ? BoxMean(original, x, y, c, kw, kh) : original.At(x, y, c);
        // Inside the region a difference of 1 is allowed for rounding; outside, the value must be
        // identical. Misses are counted so that a broken blur gives one failure and not tens of
        // thousands.
        if (std::abs(result.At(x, y, c) - expected) > (inside ? 1.0 : 0.0)) ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

scoped_refptr<IOrviHelper> MakeHelper() {
  void* out = nullptr;
  EXPECT_EQ(OrviFactory::CreateInstance(401, &out), FR_OK);
  scoped_refptr<IOrviHelper> helper(static_cast<IOrviHelper*>(out));
  helper->Release();  // the scoped pointer holds the only reference now
  return helper;
}

class OrviHelperTest : public ::testing::Test {
 protected:
  // The folder and the variable come before the helper so that they are in place when it is
  // created.
  face_test::TempDir data_;
  orvi_test::ScopedEnv env_{"XDG_DATA_HOME", data_.path().string()};
  scoped_refptr<IOrviHelper> helper_ = MakeHelper();
};

TEST_F(OrviHelperTest, RectangleBlurCoversExactlyTheBox) {
  const TestImage original(100, 100, 3, 3, 1);
  TestImage image = original;
  image.image.data = image.pixels.data();
  const FR_FaceInfo face = Face(20, 20, 70, 80);
  ASSERT_EQ(helper_->BlurFace(&image.image, &face, 1, 0, 1.0f), FR_OK);
  // The box is 50 × 60 and the window a fifth of each side, 10 × 12. Right and bottom are
  // exclusive, so the last blurred column is 69 and the last row 79.
  ExpectBlurredRegion(original, image, 20, 69, 20, 79, 10, 12);
}

TEST_F(OrviHelperTest, ScaledBoxIsClippedAndKeepsItsKernel) {
  const TestImage original(100, 100, 4, 1, 2);
  TestImage image = original;
  image.image.data = image.pixels.data();
  const FR_FaceInfo face = Face(70, 80, 20, 20);  // corners swapped: the same box
  ASSERT_EQ(helper_->BlurFace(&image.image, &face, 1, 0, 2.0f), FR_OK);
  // Swapped corners give negative kernel sides: the face stays as it is.
  EXPECT_EQ(image.pixels, original.pixels);

  const FR_FaceInfo upright = Face(20, 20, 70, 80);
  ASSERT_EQ(helper_->BlurFace(&image.image, &upright, 1, 0, 2.0f), FR_OK);
  // Scaling by 2 about the centre (45, 50) gives x from -5 to 95 and y from -10 to 110, which is
  // clipped to columns 0 to 94 and rows 0 to 99. The window still comes from the unscaled box.
  ExpectBlurredRegion(original, image, 0, 94, 0, 99, 10, 12);
}

TEST_F(OrviHelperTest, EllipseBlurLeavesTheCorners) {
  const TestImage original(100, 100, 3, 3, 3);
  TestImage image = original;
  image.image.data = image.pixels.data();
  const FR_FaceInfo face = Face(20, 20, 70, 80);
  ASSERT_EQ(helper_->BlurFace(&image.image, &face, 1, 1, 1.0f), FR_OK);
  // These are the outermost pixels of the box, which the ellipse inscribed in it does not reach.
  for (const auto& corner : {std::pair<int, int>{20, 20}, {69, 20}, {20, 79}, {69, 79}}) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(image.At(corner.first, corner.second, c),
                original.At(corner.first, corner.second, c));
    }
  }
  EXPECT_NEAR(image.At(45, 50, 0), BoxMean(original, 45, 50, 0, 10, 12), 1.0);
  EXPECT_EQ(image.At(10, 10, 0), original.At(10, 10, 0));
}

TEST_F(OrviHelperTest, BlurRefusalsAndOddBoxes) {
  const TestImage original(100, 100, 3, 3, 4);
  TestImage image = original;
  image.image.data = image.pixels.data();
  const FR_FaceInfo face = Face(20, 20, 70, 80);
  EXPECT_EQ(helper_->BlurFace(&image.image, &face, 1, 2, 1.0f), FR_NOT_SUPPORT);
  EXPECT_EQ(helper_->BlurFace(&image.image, &face, 1, 0, -0.5f), FR_INVALID_ARGUMENT);
  // 40000 is above the accepted range, while 32767 is accepted at the end of this test.
  EXPECT_EQ(helper_->BlurFace(&image.image, &face, 1, 0, 40000.0f), FR_INVALID_ARGUMENT);
  EXPECT_EQ(helper_->BlurFace(nullptr, &face, 1, 0, 1.0f), FR_FAIL);
  EXPECT_EQ(helper_->BlurFace(&image.image, nullptr, 1, 0, 1.0f), FR_FAIL);
  // None of the refused calls may have touched a pixel.
  EXPECT_EQ(image.pixels, original.pixels);

  // Four channels are not the problem here, since format 1 with four channels is blurred in an
  // earlier test; format 2 is what gets refused.
  TestImage rgba(10, 10, 4, 2, 5);
  EXPECT_EQ(helper_->BlurFace(&rgba.image, &face, 1, 0, 1.0f), FR_FAIL);
  TestImage narrowStride(10, 10, 3, 3, 6);
  // A row of 10 pixels with 3 channels needs 30 bytes, so a stride of 29 would make rows overlap.
  narrowStride.image.stride = 29;
  EXPECT_EQ(helper_->BlurFace(&narrowStride.image, &face, 1, 0, 1.0f), FR_FAIL);
  TestImage empty(10, 10, 3, 3, 7);
  empty.image.height = 0;
  EXPECT_EQ(helper_->BlurFace(&empty.image, &face, 1, 0, 1.0f), FR_FAIL);

  // Half outside the image: only the part inside is blurred.
  const FR_FaceInfo halfOutside = Face(80, -20, 130, 40);
  ASSERT_EQ(helper_->BlurFace(&image.image, &halfOutside, 1, 0, 1.0f), FR_OK);
  // The box is again 50 × 60, so its window stays 10 × 12 although just 20 columns and 40 rows lie
  // in the image. Means near the border use reflected pixels.
  ExpectBlurredRegion(original, image, 80, 99, 0, 39, 10, 12);

  TestImage untouched = original;
  untouched.image.data = untouched.pixels.data();
  // Three boxes that leave nothing to blur: a fifth of 3 pixels is less than one, the second lies
  // outside the image, and the third has no width. They are skipped without an error, in both
  // modes and with a scale of 0 as well.
  const FR_FaceInfo tiny[] = {Face(10, 10, 13, 13), Face(200, 200, 260, 260), Face(5, 5, 5, 40)};
  for (int mode : {0, 1}) {
    EXPECT_EQ(helper_->BlurFace(&untouched.image, tiny, 3, mode, 1.0f), FR_OK);
    EXPECT_EQ(helper_->BlurFace(&untouched.image, tiny, 3, mode, 0.0f), FR_OK);
  }
  EXPECT_EQ(untouched.pixels, original.pixels);

  // A kernel larger than the whole image, and the largest scale.
  TestImage small(8, 8, 3, 3, 12);
  const FR_FaceInfo large = Face(0, 0, 100, 100);
  EXPECT_EQ(helper_->BlurFace(&small.image, &large, 1, 0, 1.0f), FR_OK);
  EXPECT_EQ(helper_->BlurFace(&small.image, &large, 1, 1, 32767.0f), FR_OK);
  // The sides are 65535, which no longer fits in 16 bits, and scaled by 32767 they reach
  // 2147385345, just below the limit of a signed 32-bit integer. Only the result code is checked.
  const FR_FaceInfo extreme = Face(-32768, -32768, 32767, 32767);
  EXPECT_EQ(helper_->BlurFace(&small.image, &extreme, 1, 0, 32767.0f), FR_OK);
}

TEST_F(OrviHelperTest, BlurIntoADestination) {
  const TestImage source(100, 100, 3, 3, 8);
  TestImage sourceCopy = source;
  sourceCopy.image.data = sourceCopy.pixels.data();
  // The destination starts with noise from another seed, so pixels outside the face match the
  // source only if the whole image was copied.
  TestImage destination(100, 100, 3, 3, 9);
  const FR_FaceInfo face = Face(20, 20, 70, 80);
  ASSERT_EQ(helper_->BlurFace(&sourceCopy.image, &destination.image, &face, 1, 0, 1.0f), FR_OK);
  EXPECT_EQ(sourceCopy.pixels, source.pixels);
  ExpectBlurredRegion(source, destination, 20, 69, 20, 79, 10, 12);

  TestImage other(100, 100, 3, 3, 10);
  EXPECT_EQ(helper_->BlurFace(&sourceCopy.image, &other.image, &face, 1, 2, 1.0f), FR_NOT_SUPPORT);
  // The image is copied before the mode is looked at, so even this refused call leaves a plain
  // copy of the source in the destination.
  EXPECT_EQ(other.pixels, source.pixels);

  struct Case {
    const char* name;
    uint32_t width, height, channels, format;
  };
  for (const Case& c : {Case{"smaller", 99, 100, 3, 3}, Case{"other format", 100, 100, 4, 1},
                        Case{"RGBA", 100, 100, 4, 2}}) {
    TestImage mismatched(c.width, c.height, c.channels, c.format, 11);
    // A mismatch in size or format is found before the copy, so here the destination must keep its
    // old content.
    const std::vector<uint8_t> before = mismatched.pixels;
    EXPECT_EQ(helper_->BlurFace(&sourceCopy.image, &mismatched.image, &face, 1, 0, 1.0f), FR_FAIL)
        << c.name;
    EXPECT_EQ(mismatched.pixels, before) << c.name;
  }
  EXPECT_EQ(helper_->BlurFace(&sourceCopy.image, nullptr, &face, 1, 0, 1.0f), FR_FAIL);
}

TEST_F(OrviHelperTest, InterfacesAndVersion) {
  void* view = nullptr;
  for (uint32_t id : {3u, 2u, 0u}) {
    ASSERT_TRUE(helper_->QueryInterface(id, &view)) << id;
    // The view for id 2 is a different base class, so the void pointer has to be cast back to that
    // very type. A Release count of 1 means that just the fixture's reference is left.
    if (id == 2) {
      auto* speech = static_cast<IOrviSpeechHelper*>(view);
      EXPECT_EQ(speech->Release(), 1u);
    } else {
      EXPECT_EQ(static_cast<IRefCountedObject*>(view)->Release(), 1u);
    }
  }
  EXPECT_FALSE(helper_->QueryInterface(1, &view));
  EXPECT_FALSE(helper_->QueryInterface(3, nullptr));

  scoped_refptr<BaseObject::ICharString> version;
  ASSERT_EQ(helper_->GetSDKVersion(version.put()), FR_OK);
  EXPECT_EQ(std::string(version->GetString()), HardwareInfo::getProductVersion(true));
  EXPECT_EQ(helper_->GetSDKVersion(nullptr), FR_INVALID_ARGUMENT);
}

TEST_F(OrviHelperTest, SerialisesThroughBothViews) {
  // The feature records hold large fixed arrays, so they are kept on the heap and off the test's
  // stack.
  std::unique_ptr<FR_FaceFeature> face(new FR_FaceFeature());
  face->size = sizeof(FR_FaceFeature);
  face->featureType = 9;
  face->featureSize = 512;
  face->featureData[511] = 2.5f;
  scoped_refptr<BaseObject::IBlob> blob;
  ASSERT_EQ(helper_->SerializeFaceFeature(*face, blob.put()), FR_OK);
  // 512 floats take 2048 bytes and the remaining 18 are the other stored fields; unused array
  // elements are not written. The value in the last used element shows that the whole range
  // survives.
  EXPECT_EQ(blob->GetSize(), 2066u);
  std::unique_ptr<FR_FaceFeature> back(new FR_FaceFeature());
  back->size = sizeof(FR_FaceFeature);
  ASSERT_EQ(helper_->DeserializeFaceFeature(blob->GetPtr(), blob->GetSize(), back.get()), FR_OK);
  EXPECT_EQ(back->featureData[511], 2.5f);
  EXPECT_EQ(helper_->SerializeFaceFeature(*face, nullptr), FR_INVALID_ARGUMENT);
  // The caller's record size is checked before reading, and one that is too small is refused.
  back->size = 8207;
  EXPECT_EQ(helper_->DeserializeFaceFeature(blob->GetPtr(), blob->GetSize(), back.get()),
            FR_INCONSISTENT_VERSION);

  void* view = nullptr;
  ASSERT_TRUE(helper_->QueryInterface(2, &view));
  scoped_refptr<IOrviSpeechHelper> speechHelper(static_cast<IOrviSpeechHelper*>(view));
  // Gives back the reference from QueryInterface, since the scoped pointer has taken its own.
  speechHelper->Release();
  std::unique_ptr<FR_SpeechFeature> speech(new FR_SpeechFeature());
  speech->size = sizeof(FR_SpeechFeature);
  speech->featureSize = 8192;
  speech->featureData[8191] = -1.0f;
  scoped_refptr<BaseObject::IBlob> speechBlob;
  ASSERT_EQ(speechHelper->SerializeSpeechFeature(*speech, speechBlob.put()), FR_OK);
  std::unique_ptr<FR_SpeechFeature> speechBack(new FR_SpeechFeature());
  speechBack->size = sizeof(FR_SpeechFeature);
  ASSERT_EQ(speechHelper->DeserializeSpeechFeature(speechBlob->GetPtr(), speechBlob->GetSize(),
                                                   speechBack.get()),
            FR_OK);
  EXPECT_EQ(speechBack->featureData[8191], -1.0f);
  // A face blob handed to the speech reader must be recognised as foreign and not read as speech
  // data.
  EXPECT_EQ(
      speechHelper->DeserializeSpeechFeature(blob->GetPtr(), blob->GetSize(), speechBack.get()),
      FR_INCONSISTENT_VERSION);
}

}  // namespace
