/*
 * Builds binary face payloads in memory, runs them through OrviExtractResult::Parse and checks the
 * boxes, landmarks and features that come out. SeiPayload lays out the header and the per-face
 * records, and a test then fills in or spoils single fields before parsing. The fixture holds one
 * result object and a log sink, so a refusal is checked both by the return value and by its
 * message. Between them the tests cover length checks, scaling to the engine frame, clamping, the
 * flags that select what is filled, and how a bad record ends the parse.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogMessage.h"
#include "OrviExtractResult.h"
#include "recording_sink.h"

namespace {

// Builds SEI payloads face by face, with well-formed records unless a test spoils one.
class SeiPayload {
 public:
  // Records are grouped by kind, not by face: all infos, then all landmarks, then all features.
  // The sizes written at the start of each record are the ones the parser expects, 24 + 408 + 8208
  // = 8640 bytes per face. Everything else stays 0 until a test sets it.
  SeiPayload(uint32_t faces, uint32_t flags)
      : bytes_(OrviExtractResult::kHeaderSize + OrviExtractResult::kBytesPerFace * faces),
        faces_(faces) {
    Put<uint32_t>(16, faces);
    Put<uint32_t>(20, flags);
    for (uint32_t i = 0; i < faces; ++i) {
      Put<uint32_t>(Info(i), 24);
      Put<uint32_t>(Landmark(i), 408);
      Put<uint32_t>(Feature(i), 8208);
    }
  }
  void Box(uint32_t i, float confidence, int16_t l, int16_t t, int16_t r, int16_t b) {
    Put<float>(Info(i) + 4, confidence);
    Put<int16_t>(Info(i) + 12, l);
    Put<int16_t>(Info(i) + 14, t);
    Put<int16_t>(Info(i) + 16, r);
    Put<int16_t>(Info(i) + 18, b);
  }
  // Writes all 100 points whatever the count says, so a test can claim fewer than are there. Point
  // p is (base + p, base + 2p): with base 50, point 4 is (54, 58).
  void Points(uint32_t i, uint32_t count, int16_t base) {
    Put<uint32_t>(Landmark(i) + 4, count);
    for (uint32_t p = 0; p < 100; ++p) {
      Put<int16_t>(Landmark(i) + 8 + 4 * p, static_cast<int16_t>(base + p));
      Put<int16_t>(Landmark(i) + 10 + 4 * p, static_cast<int16_t>(base + 2 * p));
    }
  }
  // Value v of face i is i x 10000 + v, so a value shows both its face and its position. All 2048
  // slots are filled, whatever count is claimed.
  void Features(uint32_t i, int32_t type, int32_t subtype, uint32_t count) {
    Put<int32_t>(Feature(i) + 4, type);
    Put<int32_t>(Feature(i) + 8, subtype);
    Put<uint32_t>(Feature(i) + 12, count);
    for (uint32_t v = 0; v < 2048; ++v) Put<float>(Feature(i) + 16 + 4 * v, i * 10000.0f + v);
  }
  // Overwrites the size field at the start of a face's info record, which is how a test makes that
  // record malformed.
  void InfoSize(uint32_t i, uint32_t size) { Put<uint32_t>(Info(i), size); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  size_t Info(uint32_t i) const { return 24 + 24 * i; }
  size_t Landmark(uint32_t i) const { return 24 + 24 * faces_ + 408 * i; }
  // The features start after all infos and landmarks, 24 + 408 = 432 bytes per face. With two
  // faces, face 1 has its feature record at 24 + 864 + 8208 = 9096, and it ends at 17304, the full
  // payload size.
  size_t Feature(uint32_t i) const { return 24 + 432 * faces_ + 8208 * i; }
  template <class T>
  void Put(size_t at, T value) {
    // Copied bytewise, so the offset needs no particular alignment. T is named at each call
    // because it decides how many bytes are written.
    std::memcpy(bytes_.data() + at, &value, sizeof(value));
  }
  std::vector<uint8_t> bytes_;
  uint32_t faces_;
};

// The sink is attached after it has been constructed and detached before it is destroyed, so the
// logger does not hold a pointer to a dead sink between tests.
class OrviExtractResultTest : public testing::Test {
 protected:
  OrviExtractResultTest() { Logger::LogMessage::SetLogSink(&sink_); }
  ~OrviExtractResultTest() override { Logger::LogMessage::SetLogSink(nullptr); }

  // The length is passed apart from the buffer so that a test can claim less than it holds. The
  // image is 640 x 480, with no engine frame size given.
  bool Parse(std::vector<uint8_t>& bytes, size_t length) {
    return result_.Parse(bytes.data(), static_cast<uint32_t>(length), 640, 480);
  }
  // Searches everything logged since the fixture was made, so several cases in one test need
  // messages that differ.
  bool Logged(const std::string& text) {
    for (const auto& line : sink_.Texts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  orvi_test::RecordingSink sink_;
  OrviExtractResult result_;
};

TEST_F(OrviExtractResultTest, RefusesPayloadsTooShortForTheirFaceCount) {
  struct Case {
    uint32_t faces;
    size_t length;
    const char* message;
  };
  const Case cases[] = {
      {0, 23, "buffer size is unexpected: 23"},
      {1, 24 + 8639,
       "Parse face info failed due to face count is 1 and face buffer size is 8639 for extra "
       "size 8640"},
      {0xFFFFFFFFu, 24 + 8640,
       "face count is 4294967295 and face buffer size is 8640 for extra size 8640"},
      {0x1E54E, 24 + 8640, "face count is 124238"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faces);
    // The buffer has room for one face in each case, and the count is then overwritten in the
    // header. The claimed lengths stay within its 24 + 8640 bytes, so even the huge counts are
    // tested on memory that exists.
    SeiPayload payload(c.faces == 0 || c.faces > 1 ? 1 : c.faces, 2);
    std::memcpy(payload.bytes().data() + 16, &c.faces, 4);
    EXPECT_FALSE(Parse(payload.bytes(), c.length));
    EXPECT_TRUE(Logged(c.message));
    EXPECT_EQ(result_.GetFaceCount(), 0u);
  }
}

// The refusal must come before any byte is read, and a null payload is reported with the same
// message as a short one, even when its claimed length would be enough.
TEST_F(OrviExtractResultTest, NullPayloadIsRefusedWhateverItsLength) {
  EXPECT_FALSE(result_.Parse(nullptr, 100000, 640, 480));
  EXPECT_FALSE(result_.Parse(nullptr, 0, 640, 480));
  EXPECT_TRUE(Logged("buffer size is unexpected: 100000"));
}

TEST_F(OrviExtractResultTest, BoxesAndPointsComeOutInTheEngineFramesPixels) {
  SeiPayload payload(1, 0x2 | 0x4);
  payload.Box(0, 0.9f, 10, 20, 110, 220);
  payload.Points(0, 5, 50);
  // At scale 3 the box edge 110 becomes 330, and the last of the five points, y 58, becomes 174. A
  // frame size of 0 x 0 counts as unknown and leaves the image's own pixels.
  struct Case {
    uint32_t frameWidth;
    uint32_t frameHeight;
    float scale;  // engine frame pixels per image pixel
  };
  // A 640 x 480 image kept in a larger or smaller engine frame, or in none known (its own size).
  const Case cases[] = {{1920, 1440, 3.0f}, {320, 240, 0.5f}, {0, 0, 1.0f}, {640, 480, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameWidth);
    const std::vector<uint8_t>& bytes = payload.bytes();
    ASSERT_TRUE(result_.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), 640, 480,
                              c.frameWidth, c.frameHeight));
    const HVF::FaceBox& box = result_.GetFaceBoxs()[0];
    EXPECT_FLOAT_EQ(box.x, 10 * c.scale);
    EXPECT_FLOAT_EQ(box.y, 20 * c.scale);
    EXPECT_FLOAT_EQ(box.xe, 110 * c.scale);
    EXPECT_FLOAT_EQ(box.ye, 220 * c.scale);
    EXPECT_FLOAT_EQ(box.landmarks.eyeLeft.x, 50 * c.scale);
    EXPECT_FLOAT_EQ(box.landmarks.mouthRight.y, 58 * c.scale);
  }
}

TEST_F(OrviExtractResultTest, NoFacesKeepsTheFlags) {
  // A bare 24-byte header is a valid payload when the face count is 0, and its flags must still be
  // readable from the result.
  SeiPayload payload(0, 0x2E);
  ASSERT_TRUE(Parse(payload.bytes(), 24));
  EXPECT_EQ(result_.GetFaceCount(), 0u);
  EXPECT_TRUE(result_.GetFaceAttrs().empty());
  EXPECT_EQ(result_.GetFeatureOption(), 0x2E);
}

TEST_F(OrviExtractResultTest, FlagsChooseWhatIsFilled) {
  SeiPayload payload(2, 0);
  payload.Box(0, 0.9f, 10, 20, 110, 220);
  payload.Points(0, 5, 50);
  payload.Features(0, 7, 1, 512);
  ASSERT_TRUE(Parse(payload.bytes(), payload.bytes().size()));
  ASSERT_EQ(result_.GetFaceCount(), 2u);
  for (const auto& box : result_.GetFaceBoxs()) {
    // Face 0 has positive values in its records, so they cannot cancel out in the sum: 0 means
    // that no field was filled while the flags were 0.
    EXPECT_EQ(box.x + box.y + box.xe + box.ye + box.score + box.landmarks.nose.x, 0.0f);
  }
  EXPECT_EQ(result_.GetFaceAttrs()[0].feature.length, 0u);

  // Sets the header's flags to 4 in place, the low byte first, and parses into the same result
  // object. Now the landmarks are filled while box and score stay 0.
  std::memcpy(payload.bytes().data() + 20, "\x04\0\0\0", 4);
  ASSERT_TRUE(Parse(payload.bytes(), payload.bytes().size()));
  const HVF::FaceBox& box = result_.GetFaceBoxs()[0];
  EXPECT_EQ(box.xe, 0.0f);
  EXPECT_EQ(box.score, 0.0f);
  EXPECT_EQ(box.landmarks.eyeLeft.x, 50.0f);
  EXPECT_EQ(box.landmarks.eyeLeft.y, 50.0f);
  EXPECT_EQ(box.landmarks.mouthRight.x, 54.0f);
  EXPECT_EQ(box.landmarks.mouthRight.y, 58.0f);
  EXPECT_EQ(result_.GetFeatureOption(), 4);
}

TEST_F(OrviExtractResultTest, BoxesAndPointsAreClampedToTheFrame) {
  SeiPayload payload(1, 2 | 4);
  // In a 640-pixel-wide image the last column is 639, so right 2000 becomes 639 and left -30
  // becomes 0. The points start at x -3, so the first two end at 0 and the fifth, at 1, is kept.
  payload.Box(0, 0.5f, -30, 100, 2000, 90);
  payload.Points(0, 5, -3);
  ASSERT_TRUE(Parse(payload.bytes(), payload.bytes().size()));
  const HVF::FaceBox& box = result_.GetFaceBoxs()[0];
  EXPECT_EQ(box.x, 0.0f);
  EXPECT_EQ(box.y, 100.0f);
  EXPECT_EQ(box.xe, 639.0f);
  EXPECT_EQ(box.ye, 100.0f);  // bottom above top is raised to the top
  EXPECT_FLOAT_EQ(box.score, 0.5f);
  EXPECT_EQ(box.landmarks.eyeLeft.x, 0.0f);
  EXPECT_EQ(box.landmarks.eyeRight.x, 0.0f);
  EXPECT_EQ(box.landmarks.mouthRight.x, 1.0f);
}

TEST_F(OrviExtractResultTest, FewerThanFivePointsLeaveTheLandmarksAlone) {
  SeiPayload payload(1, 4);
  // Five points are the least that can fill the landmarks. With four the parse still succeeds, and
  // the landmarks keep their zeros.
  payload.Points(0, 4, 50);
  ASSERT_TRUE(Parse(payload.bytes(), payload.bytes().size()));
  EXPECT_EQ(result_.GetFaceBoxs()[0].landmarks.nose.x, 0.0f);
}

TEST_F(OrviExtractResultTest, FeatureValuesAreCutAtTheEngineLength) {
  SeiPayload payload(1, 8);
  payload.Features(0, 3, 1, 2048);
  ASSERT_TRUE(Parse(payload.bytes(), payload.bytes().size()));
  const HVF::HVFFeatureVector& feature = result_.GetFaceAttrs()[0].feature;
  // The record claims 2048 values and the engine's vector takes 1024, so the last one kept is
  // number 1023, whose value is also 1023 for face 0.
  EXPECT_EQ(feature.length, 1024u);
  EXPECT_EQ(feature.values[1023], 1023.0f);
  EXPECT_EQ(result_.GetFeatureType(), 3);
  EXPECT_EQ(result_.GetFeatureOption(), 8);
}

TEST_F(OrviExtractResultTest, MaskedFaceFeatureStopsFeaturesFromThatFaceOn) {
  SeiPayload payload(3, 2 | 8 | 64);
  payload.Features(0, 5, 1, 100);
  // Subtype 2 marks the masked feature. Face 0 keeps its 100 values, and face 2 gets none although
  // its own record is fine. Bit 8 is taken out of the reported options, leaving 2 | 64, while type
  // and subtype are those of face 1, where it stopped.
  payload.Features(1, 6, 2, 100);
  payload.Features(2, 9, 1, 100);
  ASSERT_TRUE(Parse(payload.bytes(), payload.bytes().size()));
  EXPECT_EQ(result_.GetFaceAttrs()[0].feature.length, 100u);
  EXPECT_EQ(result_.GetFaceAttrs()[1].feature.length, 0u);
  EXPECT_EQ(result_.GetFaceAttrs()[2].feature.length, 0u);
  EXPECT_EQ(result_.GetFeatureOption(), 2 | 64);
  EXPECT_EQ(result_.GetFeatureType(), 6);
  EXPECT_EQ(result_.GetFeatureSubType(), 2);
  EXPECT_TRUE(Logged("Unsupported face mask feature type: 2"));
}

TEST_F(OrviExtractResultTest, MalformedRecordEndsTheParseKeepingEarlierFaces) {
  SeiPayload payload(2, 2);
  payload.Box(0, 0.7f, 1, 2, 3, 4);
  // One byte short of the expected 24. The parse fails as a whole, but face 0 was read before and
  // its box remains, so a false result does not mean an empty one.
  payload.InfoSize(1, 23);
  EXPECT_FALSE(Parse(payload.bytes(), payload.bytes().size()));
  EXPECT_TRUE(Logged("Get unexpected structure in face info when parsing face data"));
  EXPECT_EQ(result_.GetFaceBoxs()[0].xe, 3.0f);
}

}  // namespace
