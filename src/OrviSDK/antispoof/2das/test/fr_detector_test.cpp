// The screen-frame detector FR against a fake frame-detector plug-in scripted frame by frame.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "2das/Orvi2DASDetectorF.h"
#include "detect_argument_checks.h"
#include "face_test/build_tree_test.h"
#include "face_test/fake_2das_plugin.h"
#include "face_test/fake_script_library.h"
#include "face_test/temp_dir.h"
#include "fake_ovd/fake_ovd_script.h"

namespace {

// Ends the detector's life through its own reference count: the smart pointer gives back one
// reference with Release instead of calling delete.
struct FrRelease {
  void operator()(IOrvi2DASDetector* detector) const { detector->Release(); }
};
using FrPtr = std::unique_ptr<IOrvi2DASDetector, FrRelease>;

// Hands over the one reference CreateInstance yields. EXPECT is used because ASSERT can't stand in
// a function that returns a value, so on failure the returned pointer may be null.
FrPtr CreateFr() {
  IOrvi2DASDetector* made = nullptr;
  EXPECT_TRUE(Orvi2DASDetectorFR::CreateInstance(&made));
  return FrPtr(made);
}

// Opens the fake library the detector opens, so both reach one script.
class FrFakeLibrary : public face_test::FakeScriptLibrary<fake_ovd::Script> {
 public:
  explicit FrFakeLibrary(const std::string& bundle)
      : FakeScriptLibrary(face_test::FakePluginBundle(bundle) + "/libHVFDetector.so",
                          "FakeOvdScriptOf", "fake frame detector") {}
};

// One quadrilateral as the fake reports it. The order matters: FrAnswer copies entry i into corner
// record i, and a case below shows that the same four points in another order no longer count as
// enclosing the face.
struct FrQuad {
  int16_t x[4];  // clockwise from the top-left
  int16_t y[4];
};
// Encloses the default face with room to spare.
const FrQuad kScreen{{50, 270, 270, 50}, {20, 20, 220, 220}};
// The same shape five pixels to the right: stable against kScreen.
const FrQuad kScreenShifted{{55, 275, 275, 55}, {20, 20, 220, 220}};
// A top edge tilted by 0.27 against kScreen.
const FrQuad kScreenTilted{{50, 270, 270, 50}, {20, 80, 220, 220}};

// Builds what the plug-in returns for one frame. The defaults describe a successful call with four
// corners. A result of -10 stands for "no frame found", other negative results for a plug-in
// failure. A count of 3 only lowers the reported number; all four corner records are still filled.
fake_ovd::Answer FrAnswer(float confidence, const FrQuad& quad = kScreen, int32_t result = 0,
                          uint32_t count = 4) {
  fake_ovd::Answer answer;
  answer.result = result;
  answer.count = count;
  answer.confidence = confidence;
  for (int i = 0; i < 4; ++i) {
    answer.corners[i] = {sizeof(OVD_LineInfo), quad.x[i], quad.y[i], {0, 0, 0, 0}};
  }
  return answer;
}

// One face of 100 x 120 pixels in a 320 x 240 frame.
struct FrFrame {
  // Left 100, top 60, right 200, bottom 180: the box is given as edges, not as a width and height.
  FR_FaceInfo face{sizeof(FR_FaceInfo), 0.9f, 0x2, 100, 60, 200, 180, 0};
  FR_2DASDetectConfig config{};
  cv::Mat pixels{240, 320, CV_8UC3, cv::Scalar(10, 20, 30)};
  // The stride of 960 is 320 pixels of 3 bytes, so the rows carry no padding.
  FR_Image image{sizeof(FR_Image), nullptr, 320, 240, 960, 3, FR_PIXEL_FORMAT_BGR};

  // Ties the parts together by pointer: config refers to this object's face and image to this
  // object's pixels. A copy of an FrFrame would still point at the face of its source, so tests
  // pass it by reference. Copying only config or image to spoil one field is fine while the frame
  // lives.
  FrFrame() {
    config.size = sizeof(FR_2DASDetectConfig);
    config.faceInfo = &face;
    image.data = pixels.data;
  }
};

// Gives each test an opened fake library, a cleared script and a valid detector configuration.
// Tests steer the plug-in through script() and read back what it recorded. Detectors are locals of
// the test body, so they are gone before the tear-down checks that no plug-in object is left
// alive.
class FrDetectorTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    // Has to come first, since script() reaches through library_.
    library_ = std::make_unique<FrFakeLibrary>("fake_ovd");
    script().Clear();
    bundle_ = face_test::FakePluginBundle("fake_ovd");
    data_ = data_dir_.path().string();
    config_.size = sizeof(FR_2DASDetectorConfig);
    // The configuration borrows these characters, so bundle_ and data_ must not change after this
    // point.
    config_.appBundlePath = bundle_.c_str();
    config_.appDataPath = data_.c_str();
  }
  // The library is missing when the set-up failed to open it.
  void TearDownWithBuildTree() override {
    if (library_ != nullptr) {
      EXPECT_EQ(0, script().alive);
    }
  }

  fake_ovd::Script& script() { return library_->script(); }
  // Makes a detector that is ready for Detect. A failed Initialize is reported but the detector is
  // still returned.
  FrPtr Initialized() {
    FrPtr detector = CreateFr();
    EXPECT_EQ(0, detector->Initialize(&config_));
    return detector;
  }
  // Queues an answer for one coming frame. Tests that want the same answer for all frames set
  // defaultAnswer instead and queue nothing.
  void Script(const fake_ovd::Answer& answer) {
    std::lock_guard<std::recursive_mutex> lock(script().mutex);
    script().answers.push_back(answer);
  }
  // The verdict of one frame (-100 when not written) and its result code.
  std::pair<int32_t, int32_t> Run(IOrvi2DASDetector* detector, FrFrame& frame) {
    // Real verdicts in these tests are 0 and 1, so -100 still being there proves that Detect left
    // the output alone.
    int32_t verdict = -100;
    const int32_t code = detector->Detect(&frame.config, &frame.image, &verdict);
    // The code comes first in the pair and the verdict second, as the expected pairs in the tests
    // are written.
    return {code, verdict};
  }

  std::unique_ptr<FrFakeLibrary> library_;
  face_test::TempDir data_dir_;
  std::string bundle_, data_;
  FR_2DASDetectorConfig config_{};
};

// Walks one detector through refusals until it finally works. The codes seen here: -8 when no
// plug-in is bound, -4 for a missing or unsupported argument, -7 for a size field that is too
// small, -9 for a missing path. The order shows that a refused Initialize doesn't spoil a later
// one.
TEST_F(FrDetectorTest, ArgumentsAndBindingFailures) {
  FrPtr detector = CreateFr();
  int32_t verdict = 0;
  // All arguments are null, yet the answer is -8 and not -4: the missing plug-in is noticed before
  // the arguments are looked at.
  EXPECT_EQ(-8, detector->Detect(nullptr, nullptr, nullptr));
  void* view = nullptr;
  const uint32_t two = 2;
  EXPECT_FALSE(detector->QueryInterface(two, &view));
  ASSERT_TRUE(detector->QueryInterface(1, &view));
  EXPECT_EQ(view, detector.get());
  // The successful QueryInterface added a reference that has to be given back here. The 1 that
  // remains belongs to the smart pointer.
  EXPECT_EQ(1u, detector->Release());

  EXPECT_EQ(-4, detector->Initialize(nullptr));
  FR_2DASDetectorConfig config = config_;
  config.size = 47;
  EXPECT_EQ(-7, detector->Initialize(&config));
  // The cast gives both list entries the type const char*; with a bare nullptr the element type
  // could not be deduced.
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    config = config_;
    config.appDataPath = empty;
    EXPECT_EQ(-9, detector->Initialize(&config));
    config = config_;
    config.appBundlePath = empty;
    EXPECT_EQ(-9, detector->Initialize(&config));
  }
  // Refused configurations must not get as far as the plug-in's factory.
  EXPECT_TRUE(script().factoryKinds.empty());

  // No library in the folder, and a library without the factory.
  config = config_;
  // The data folder is a temporary directory without the plug-in library in it.
  config.appBundlePath = data_.c_str();
  EXPECT_EQ(-8, detector->Initialize(&config));
  // Kept in a named string because config holds only a pointer to its characters during the call
  // below.
  const std::string noFactory = face_test::FakePluginBundle("fake_ovd_no_factory");
  config.appBundlePath = noFactory.c_str();
  EXPECT_EQ(-8, detector->Initialize(&config));
  EXPECT_TRUE(script().factoryKinds.empty());

  // One way in which the plug-in can refuse to start. The lambdas capture nothing, so they convert
  // to plain function pointers.
  struct Refusal {
    const char* name;
    void (*script)(fake_ovd::Script&);
  };
  const Refusal refusals[] = {
      {"factory fails", [](fake_ovd::Script& s) { s.factoryResult = -3; }},
      {"factory yields nothing", [](fake_ovd::Script& s) { s.factoryYieldsNull = true; }},
      {"initialise fails", [](fake_ovd::Script& s) { s.initializeResult = -1; }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // Clearing first keeps the failure of the previous round from adding to this one. The detector
    // itself is reused on purpose.
    script().Clear();
    refusal.script(script());
    EXPECT_EQ(-8, detector->Initialize(&config_));
    // Also holds when the factory worked and only the initialise step failed: the detector must
    // give back an object it can't use.
    EXPECT_EQ(0, script().alive);
    EXPECT_EQ(-8, detector->Detect(nullptr, nullptr, &verdict));
  }

  script().Clear();
  ASSERT_EQ(0, detector->Initialize(&config_));
  EXPECT_EQ(std::vector<int32_t>{1}, script().factoryKinds);
  EXPECT_EQ(std::vector<uint32_t>{4}, script().initSizes);
  // The detector holds a single reference to the plug-in object, so its one release is enough to
  // free it.
  EXPECT_EQ(1u, script().refs);

  FrFrame frame;
  // From here on one argument is spoilt at a time while the others stay valid, so each code can be
  // traced to its cause. None of these calls may reach the plug-in, which the empty request list
  // at the end confirms.
  FR_2DASDetectConfig small = frame.config;
  small.size = 47;
  FR_Image image = frame.image;
  EXPECT_EQ(-4, detector->Detect(nullptr, &frame.image, &verdict));
  EXPECT_EQ(-7, detector->Detect(&small, &frame.image, &verdict));
  EXPECT_EQ(-4, detector->Detect(&frame.config, nullptr, &verdict));
  image.size = 39;
  EXPECT_EQ(-7, detector->Detect(&frame.config, &image, &verdict));
  image = frame.image;
  image.data = nullptr;
  EXPECT_EQ(-4, detector->Detect(&frame.config, &image, &verdict));
  EXPECT_EQ(-4, detector->Detect(&frame.config, &frame.image, nullptr));
  FR_2DASDetectConfig faceless = frame.config;
  faceless.faceInfo = nullptr;
  EXPECT_EQ(-4, detector->Detect(&faceless, &frame.image, &verdict));
  // The size check also covers the face record behind the configuration: one byte short is refused
  // with -7, while a null face pointer gives -4.
  FR_FaceInfo shortFace = frame.face;
  shortFace.size = sizeof(FR_FaceInfo) - 1;
  faceless.faceInfo = &shortFace;
  EXPECT_EQ(-7, detector->Detect(&faceless, &frame.image, &verdict));
  for (uint32_t format : {0u, 5u, 9u}) {
    image = frame.image;
    image.pixelFormat = format;
    EXPECT_EQ(-4, detector->Detect(&frame.config, &image, &verdict)) << format;
  }
  // The lambda lets the helper see how many requests the plug-in has received so far.
  das_test::ExpectUnreadableImagesRefused(detector.get(), frame.config, frame.image,
                                          [this] { return script().requests.size(); });
  EXPECT_TRUE(script().requests.empty());
}

// A confidence of 0.2 is enough for a frame but not for an immediate verdict, so hits must add up.
// The first frame has no earlier square to compare with and earns none; frames two, three and four
// bring hits one, two and three, and three are required.
TEST_F(FrDetectorTest, SteadyScreenAroundTheFaceIsSpoofFromTheFourthFrame) {
  FrPtr detector = Initialized();
  FrFrame frame;
  script().defaultAnswer = FrAnswer(0.2f);
  const int32_t expected[] = {0, 0, 0, 1, 1, 1};
  for (int32_t verdict : expected) {
    EXPECT_EQ(std::make_pair(0, verdict), Run(detector.get(), frame));
  }

  // What the plug-in was given: the face box, the image as it is, four empty corner records.
  ASSERT_EQ(6u, script().requests.size());
  // The first request is enough to check the input, as the same frame is passed each time.
  const fake_ovd::Request& request = script().requests[0];
  EXPECT_EQ(32u, request.input.size);
  EXPECT_EQ(1u, request.input.boxCount);
  EXPECT_EQ(0u, request.input.reserved0);
  EXPECT_EQ(0u, request.input.reserved1);
  ASSERT_EQ(1u, request.boxes.size());
  EXPECT_EQ(100, request.boxes[0].left);
  EXPECT_EQ(180, request.boxes[0].bottom);
  // Equal addresses mean that the plug-in reads the caller's pixels directly, without a copy in
  // between.
  EXPECT_EQ(frame.pixels.data, request.image.data);
  EXPECT_EQ(40u, request.image.size);
  EXPECT_EQ(960u, request.image.stride);
  EXPECT_EQ(3u, request.image.pixelFormat);
  EXPECT_EQ(4u, request.countIn);
  ASSERT_EQ(4u, request.cornersIn.size());
  for (const OVD_LineInfo& corner : request.cornersIn) {
    EXPECT_EQ(12u, corner.size);
    EXPECT_EQ(0, corner.x);
    EXPECT_EQ(0, corner.reserved[3]);
  }
  EXPECT_TRUE(request.confidenceGiven);
  float confidence = 0.0f;
  EXPECT_EQ(0, detector->GetProperty("FR:2DAS:F:CONFIDENCE", &confidence, nullptr));
  EXPECT_FLOAT_EQ(0.2f, confidence);

  // Reset forgets the flag, the hits and the confidence.
  EXPECT_EQ(0, detector->Reset(0));
  EXPECT_EQ(0, detector->GetProperty("FR:2DAS:F:CONFIDENCE", &confidence, nullptr));
  EXPECT_EQ(0.0f, confidence);
  // Four frames are needed again. Had Reset kept the previous square, the first frame would
  // already be a hit and the verdict would turn at the third.
  for (int32_t verdict : expected) {
    EXPECT_EQ(std::make_pair(0, verdict), Run(detector.get(), frame));
  }
}

// One scripted frame and what the detector answers to it (-100: verdict not written).
struct FrStep {
  fake_ovd::Answer answer;
  int32_t code;
  int32_t verdict;
};

// A row of the table below: setup runs once on a freshly initialized detector, then the steps run
// in order on that same detector, so each expected verdict depends on the steps before it.
struct FrCase {
  const char* name;
  void (*setup)(IOrvi2DASDetector*);
  std::vector<FrStep> steps;
};

void FrNoSetup(IOrvi2DASDetector*) {}

// The everyday answer of the table: 0.2 passes the default frame threshold, where 0.15 doesn't,
// and stays under the strong one, which 0.41 passes. It uses kScreen, so it has to be defined
// after it.
const fake_ovd::Answer kSteady = FrAnswer(0.2f);

// Covers how hits, thresholds and the remembered verdict act together over several frames. Hits
// come from frames that enclose the face and keep the shape of the previous square; a strong
// confidence skips both conditions but still needs four corners.
TEST_F(FrDetectorTest, HitsThresholdsAndStickyFlag) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Two breaks are worth comparing. A -10 from the plug-in after three frames' worth of hits wipes
  // everything, so four more frames are needed. A -3 in the same place only fails that frame: the
  // two hits and the square survive, and the next steady frame is the third hit. A weak frame
  // returns -10 too, but reports 1 if the hits had already reached their number.
  const FrCase cases[] = {
      {"a very sure frame is spoof at once", FrNoSetup, {{FrAnswer(0.5f), 0, 1}}},
      {"a very sure frame outside the face is spoof too",
       FrNoSetup,
       {{FrAnswer(0.5f, {{0, 20, 20, 0}, {0, 0, 20, 20}}), 0, 1}}},
      {"a very sure frame with three corners fails",
       FrNoSetup,
       {{FrAnswer(0.5f, kScreen, 0, 3), -1, -100}}},
      {"no frame clears the flag and the hits",
       FrNoSetup,
       {{kSteady, 0, 0},
        {kSteady, 0, 0},
        {kSteady, 0, 0},
        {kSteady, 0, 1},
        {FrAnswer(0.2f, kScreen, -10), -10, 0},
        {kSteady, 0, 0},
        {kSteady, 0, 0},
        {kSteady, 0, 0},
        {kSteady, 0, 1}}},
      {"a plug-in failure keeps hits and square",
       FrNoSetup,
       {{kSteady, 0, 0},
        {kSteady, 0, 0},
        {kSteady, 0, 0},
        {FrAnswer(0.2f, kScreen, -3), -1, -100},
        {kSteady, 0, 1}}},
      {"a weak frame keeps a flag the hits earned",
       FrNoSetup,
       {{kSteady, 0, 0},
        {kSteady, 0, 0},
        {kSteady, 0, 0},
        {kSteady, 0, 1},
        {FrAnswer(0.15f), -10, 1},
        {kSteady, 0, 1}}},
      {"a weak frame before enough hits is no frame",
       FrNoSetup,
       {{kSteady, 0, 0},
        {kSteady, 0, 0},
        {FrAnswer(0.1f), -10, 0},
        {kSteady, 0, 0},
        {kSteady, 0, 0},
        {kSteady, 0, 0},
        {kSteady, 0, 1}}},
      {"a confidence that is no number is no frame", FrNoSetup, {{FrAnswer(nan), -10, 0}}},
      {"a screen that moves without changing shape stays stable",
       FrNoSetup,
       {{kSteady, 0, 0},
        {FrAnswer(0.2f, kScreenShifted), 0, 0},
        {kSteady, 0, 0},
        {FrAnswer(0.2f, kScreenShifted), 0, 1}}},
      {"a screen that changes shape never counts",
       FrNoSetup,
       {{kSteady, 0, 0},
        {FrAnswer(0.2f, kScreenTilted), 0, 0},
        {kSteady, 0, 0},
        {FrAnswer(0.2f, kScreenTilted), 0, 0},
        {kSteady, 0, 0}}},
      {"a frame beside the face never counts",
       FrNoSetup,
       {{FrAnswer(0.2f, {{210, 310, 310, 210}, {20, 20, 220, 220}}), 0, 0},
        {FrAnswer(0.2f, {{210, 310, 310, 210}, {20, 20, 220, 220}}), 0, 0},
        {FrAnswer(0.2f, {{210, 310, 310, 210}, {20, 20, 220, 220}}), 0, 0},
        {FrAnswer(0.2f, {{210, 310, 310, 210}, {20, 20, 220, 220}}), 0, 0},
        {FrAnswer(0.2f, {{210, 310, 310, 210}, {20, 20, 220, 220}}), 0, 0}}},
      {"corners in another order do not enclose the face",
       FrNoSetup,
       {{FrAnswer(0.2f, {{50, 270, 50, 270}, {20, 20, 220, 220}}), 0, 0},
        {FrAnswer(0.2f, {{50, 270, 50, 270}, {20, 20, 220, 220}}), 0, 0},
        {FrAnswer(0.2f, {{50, 270, 50, 270}, {20, 20, 220, 220}}), 0, 0},
        {FrAnswer(0.2f, {{50, 270, 50, 270}, {20, 20, 220, 220}}), 0, 0}}},
      {"without the stability check the first frame counts",
       [](IOrvi2DASDetector* d) {
         // Without the check no earlier square is needed, so frame one is a hit as well and the
         // third frame brings the third. The change of shape between the frames no longer matters.
         uint8_t off = 0;
         // A failed ASSERT leaves only this lambda; the steps of the case would still run.
         ASSERT_EQ(0, d->SetProperty("FR:2DAS:F:CheckStable", &off, nullptr));
       },
       {{FrAnswer(0.2f, kScreenTilted), 0, 0},
        {kSteady, 0, 0},
        {FrAnswer(0.2f, kScreenTilted), 0, 1}}},
      {"one hit required",
       [](IOrvi2DASDetector* d) {
         // The verdict still waits for the second frame, because the first has nothing to be
         // compared with.
         int32_t hits = 1;
         ASSERT_EQ(0, d->SetProperty("FR:2DAS:FR:mHIT", &hits, nullptr));
       },
       {{kSteady, 0, 0}, {kSteady, 0, 1}}},
      {"refused hit counts keep three",
       [](IOrvi2DASDetector* d) {
         // Zero and negative counts are refused and leave the default in place, so the verdict
         // turns at the fourth frame as before.
         for (int32_t hits : {0, -2}) {
           ASSERT_EQ(-4, d->SetProperty("FR:2DAS:FR:mHIT", &hits, nullptr));
         }
       },
       {{kSteady, 0, 0}, {kSteady, 0, 0}, {kSteady, 0, 0}, {kSteady, 0, 1}}},
      {"a raised frame threshold",
       [](IOrvi2DASDetector* d) {
         // At 0.3 the usual 0.2 becomes "no frame". 0.35 passes, but as a first frame it is no
         // hit, and it is too low for an immediate verdict.
         float threshold = 0.3f;
         ASSERT_EQ(0, d->SetProperty("FR:2DAS:F:mThreshold", &threshold, nullptr));
       },
       {{kSteady, -10, 0}, {FrAnswer(0.35f), 0, 0}}},
      {"a raised strong threshold",
       [](IOrvi2DASDetector* d) {
         // 0.5, spoof at once by default, is now an ordinary first frame without a hit; 0.95 still
         // exceeds the limit.
         float threshold = 0.9f;
         ASSERT_EQ(0, d->SetProperty("FR:2DAS:F:mThreshold:S", &threshold, nullptr));
       },
       {{FrAnswer(0.5f), 0, 0}, {FrAnswer(0.95f), 0, 1}}},
      {"refused thresholds stay as they were",
       [](IOrvi2DASDetector* d) {
         // Not a number is refused like zero and negatives. The two steps then probe both
         // defaults: 0.15 is still too weak, 0.41 still strong enough on its own.
         for (float threshold : {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
           ASSERT_EQ(-4, d->SetProperty("FR:2DAS:F:mThreshold", &threshold, nullptr));
           ASSERT_EQ(-4, d->SetProperty("FR:2DAS:F:mThreshold:S", &threshold, nullptr));
         }
       },
       {{FrAnswer(0.15f), -10, 0}, {FrAnswer(0.41f), 0, 1}}},
  };
  for (const FrCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Script and detector both start afresh for each case, so no queued answer, hit or flag
    // carries over.
    script().Clear();
    FrPtr detector = Initialized();
    c.setup(detector.get());
    FrFrame frame;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i + 1));
      // Queued right before its frame, so each step gets its own answer.
      Script(c.steps[i].answer);
      EXPECT_EQ(std::make_pair(c.steps[i].code, c.steps[i].verdict), Run(detector.get(), frame));
    }
  }
}

TEST_F(FrDetectorTest, FaceBoxIsClippedForThePluginOnly) {
  FrPtr detector = Initialized();
  FrFrame frame;
  // Sticks out of the 320 x 240 image on every side.
  frame.face.left = -5, frame.face.top = -8, frame.face.right = 330, frame.face.bottom = 250;
  // Surrounds even the unclipped face: -20 lies beyond -5 and -8, 340 beyond 330, and 260 beyond
  // 250.
  const FrQuad wide{{-20, 340, 340, -20}, {-20, -20, 260, 260}};
  script().defaultAnswer = FrAnswer(0.2f, wide);
  for (int32_t verdict : {0, 0, 0, 1}) {
    EXPECT_EQ(std::make_pair(0, verdict), Run(detector.get(), frame));
  }
  ASSERT_FALSE(script().requests.empty());
  const OVD_Rectangle box = script().requests[0].boxes.at(0);
  EXPECT_EQ(0, box.left);
  EXPECT_EQ(0, box.top);
  EXPECT_EQ(320, box.right);
  EXPECT_EQ(240, box.bottom);

  // This one holds the clipped box but not the face's own left edge, which is what counts.
  ASSERT_EQ(0, detector->Reset(0));
  // The left edge at -2 is outside the clipped 0 but inside the face's -5, so no frame is a hit.
  // Five frames go one past the point where the verdict would have turned.
  script().defaultAnswer = FrAnswer(0.2f, {{-2, 340, 340, -2}, {-20, -20, 260, 260}});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(std::make_pair(0, 0), Run(detector.get(), frame));
}

TEST_F(FrDetectorTest, CornersComeBackClockwiseFromThePreviousSquare) {
  FrPtr detector = Initialized();
  // Four corners fill eight entries. The two spare ones reveal a write past the end.
  int16_t pairs[10];
  int32_t count = 4;
  // The count and the buffer are both required; either one missing is refused.
  EXPECT_EQ(-4, detector->GetProperty("FR:2DAS:FR:CORNERS", &count, nullptr));
  EXPECT_EQ(-4, detector->GetProperty("FR:2DAS:FR:CORNERS", nullptr, pairs));
  std::fill(std::begin(pairs), std::end(pairs), int16_t{-1});
  ASSERT_EQ(0, detector->GetProperty("FR:2DAS:FR:CORNERS", &count, pairs));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, pairs[i]) << "before any frame, " << i;

  FrFrame frame;
  // Slightly uneven on purpose: no two corners share an x or a y, so swapped corners would show.
  const FrQuad quad{{51, 272, 268, 49}, {21, 19, 223, 218}};
  Script(FrAnswer(0.2f, quad));
  ASSERT_EQ(0, Run(detector.get(), frame).first);

  struct Ask {
    int32_t count;
    int32_t countAfter;
    int written;
  };
  // The count is both input and output. Asking for 7 is cut down to 4, smaller requests get just
  // that many corners, and zero or a negative count succeeds without writing anything or changing
  // the count.
  const Ask asks[] = {{7, 4, 4}, {4, 4, 4}, {2, 2, 2}, {1, 1, 1}, {0, 0, 0}, {-3, -3, 0}};
  for (const Ask& ask : asks) {
    SCOPED_TRACE(ask.count);
    std::fill(std::begin(pairs), std::end(pairs), int16_t{-1});
    count = ask.count;
    ASSERT_EQ(0, detector->GetProperty("FR:2DAS:FR:CORNERS", &count, pairs));
    EXPECT_EQ(ask.countAfter, count);
    for (int i = 0; i < 4; ++i) {
      const bool written = i < ask.written;
      // Entries past the requested corners must still hold the -1 they were filled with.
      EXPECT_EQ(written ? quad.x[i] : -1, pairs[2 * i]) << i;
      EXPECT_EQ(written ? quad.y[i] : -1, pairs[2 * i + 1]) << i;
    }
    EXPECT_EQ(-1, pairs[8]);
  }

  // A weak frame clears the square.
  Script(FrAnswer(0.05f, quad));
  ASSERT_EQ(-10, Run(detector.get(), frame).first);
  count = 4;
  ASSERT_EQ(0, detector->GetProperty("FR:2DAS:FR:CORNERS", &count, pairs));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, pairs[i]) << i;
}

TEST_F(FrDetectorTest, KeysStatusAndProfiling) {
  FrPtr detector = Initialized();
  int32_t number = 3;
  float real = 0.5f;
  EXPECT_EQ(-4, detector->SetProperty(nullptr, &number, nullptr));
  EXPECT_EQ(-4, detector->SetProperty("FR:2DAS:FR:mHIT", nullptr, nullptr));
  // A key this detector doesn't know is an error, not something it ignores.
  EXPECT_EQ(-4, detector->SetProperty("FR:2DAS:securityLevel", &number, nullptr));
  EXPECT_EQ(-4, detector->SetProperty("FR:2DAS:F:Unknown", &real, nullptr));
  EXPECT_EQ(-4, detector->GetProperty(nullptr, &real, nullptr));
  EXPECT_EQ(-4, detector->GetProperty("FR:2DAS:F:CONFIDENCE", nullptr, nullptr));
  // The hit count can be set but not read back.
  EXPECT_EQ(-4, detector->GetProperty("FR:2DAS:FR:mHIT", &number, nullptr));

  detector->SetStatus(17);
  EXPECT_EQ(17, detector->GetStatus());

  FR_PerformanceStatus performance{};
  // The caller has to fill in the size before asking; the last check here shows that one byte less
  // gives -7.
  performance.size = sizeof(FR_PerformanceStatus);
  // -6 means that no measurement exists yet. It lasts until profiling is on and a frame has been
  // measured.
  EXPECT_EQ(-6, detector->GetProperty("Performance", &performance, nullptr));
  uint8_t on = 1;
  ASSERT_EQ(0, detector->SetProperty("Profiling", &on, nullptr));
  FrFrame frame;
  // An incomplete quadrilateral is not measured; a frame without one is.
  Script(FrAnswer(0.2f, kScreen, 0, 3));
  EXPECT_EQ(-1, Run(detector.get(), frame).first);
  EXPECT_EQ(-6, detector->GetProperty("Performance", &performance, nullptr));
  Script(FrAnswer(0.2f, kScreen, -10));
  EXPECT_EQ(-10, Run(detector.get(), frame).first);
  EXPECT_EQ(0, detector->GetProperty("Performance", &performance, nullptr));
  EXPECT_EQ(sizeof(FR_PerformanceStatus), performance.size);
  // The cast is valid because CreateFr makes this very class; it gives access to GetPerformance by
  // its own name.
  auto* fr = static_cast<Orvi2DASDetectorFR*>(detector.get());
  EXPECT_EQ(0, fr->GetPerformance(&performance));
  performance.size = sizeof(FR_PerformanceStatus) - 1;
  EXPECT_EQ(-7, detector->GetProperty("Performance", &performance, nullptr));
}

// Follows the plug-in object through a throwing call, Finalize, a repeated Initialize and
// destruction, using the running totals in the script.
TEST_F(FrDetectorTest, FinalizeLetsThePluginGo) {
  FrPtr detector = Initialized();
  FrFrame frame;
  fake_ovd::Answer throwing = kSteady;
  throwing.throws = true;
  Script(throwing);
  // The exception doesn't leave Detect: it becomes -1 with the verdict unwritten, and the plug-in
  // object stays in use.
  EXPECT_EQ(std::make_pair(-1, -100), Run(detector.get(), frame));
  EXPECT_EQ(1, script().alive);
  EXPECT_EQ(0, detector->Finalize());
  EXPECT_EQ(1, script().finalizes);
  EXPECT_EQ(0, script().alive);
  EXPECT_EQ(-8, Run(detector.get(), frame).first);

  // A second Initialize starts from scratch, and destruction finishes the plug-in.
  ASSERT_EQ(0, detector->Initialize(&config_));
  ASSERT_EQ(0, detector->Initialize(&config_));
  EXPECT_EQ(1, script().alive);
  // One from the explicit Finalize, one from the second Initialize, which lets the first object go
  // before binding a new one. That is why just one is alive.
  EXPECT_EQ(2, script().finalizes);
  detector.reset();
  EXPECT_EQ(3, script().finalizes);
}

TEST(FrGeometryTest, SlopesAndSides) {
  Square square;
  // The order here is top-left, top-right, bottom-left, bottom-right, unlike the clockwise FrQuad.
  // The top edge gives 5 / 10 = 0.5 and the bottom edge 10 / 10 = 1.
  square.setSquare({{0, 0}, {10, 5}, {2, 20}, {12, 30}});
  EXPECT_DOUBLE_EQ(0.5, square.getTopHorizontalSlope());
  EXPECT_DOUBLE_EQ(1.0, square.getBottomHorizontalSlope());
  // Side slopes are x over y, here 2 / 20, so an upright side gives 0 instead of a division by
  // zero.
  EXPECT_DOUBLE_EQ(0.1, square.getLeftVerticalSlope());
  EXPECT_DOUBLE_EQ(-2.0 / -25.0, square.getRightVerticalSlope());
  const Square flat;
  // All corners of a fresh square coincide, so the slope is 0 / 0. With two distinct points one
  // above the other, as in the next step, it is 5 / 0 and infinite.
  EXPECT_TRUE(std::isnan(flat.getTopHorizontalSlope()));
  square.setSquare({{0, 0}, {0, 5}, {0, 0}, {0, 0}});
  EXPECT_TRUE(std::isinf(square.getTopHorizontalSlope()));

  // Expected codes for one point. With y growing downwards, a point above the line gives 1 and 3,
  // one below gives 0 and 2, and one on it gives 4 from both functions.
  struct Side {
    POINT p;
    int32_t horizontal;
    int32_t vertical;
  };
  // The line from (0, 0) to (10, 0).
  const Side sides[] = {{{5, -3}, 1, 3}, {{5, 0}, 4, 4}, {{5, 3}, 0, 2}, {{-7, 1}, 0, 2}};
  // The last point, at x = -7, lies beside the segment and still gets a side: the line is taken as
  // endless.
  for (const Side& side : sides) {
    EXPECT_EQ(side.horizontal, Orvi2DASDetectorFR::pointToLineHorizontal(side.p, {0, 0}, {10, 0}));
    EXPECT_EQ(side.vertical, Orvi2DASDetectorFR::pointToLineVertical(side.p, {0, 0}, {10, 0}));
  }
}

TEST(FrGeometryTest, IntersectAndEnlarge) {
  struct Overlap {
    OVD_Rectangle a, b;
    bool overlaps;
    OVD_Rectangle result;
  };
  // The first rectangle is input and result at once. Rectangles that merely touch, such as right
  // edge 10 against left edge 10, don't overlap, and then the first one must stay unchanged.
  const Overlap overlaps[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, true, {5, 5, 10, 10}},
      {{0, 0, 10, 10}, {2, 3, 4, 5}, true, {2, 3, 4, 5}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, false, {0, 0, 10, 10}},
      {{0, 0, 10, 10}, {0, 10, 10, 20}, false, {0, 0, 10, 10}},
  };
  for (const Overlap& o : overlaps) {
    OVD_Rectangle a = o.a;
    EXPECT_EQ(o.overlaps, Orvi2DASDetectorFR::IntersectRect(&a, o.b));
    EXPECT_EQ(0, std::memcmp(&o.result, &a, sizeof(a)));
  }

  struct Enlarge {
    OVD_Rectangle box;
    int32_t dx, dy;
    OVD_Rectangle result;
  };
  const OVD_Rectangle bound{0, 0, 100, 80};
  // dx and dy move each edge, so 5 and 3 turn 20, 20, 40, 40 into 15, 17, 45, 43. Negative values
  // shrink the box as long as it is at least twice that wide or high.
  const Enlarge enlarges[] = {
      {{20, 20, 40, 40}, 5, 3, {15, 17, 45, 43}},
      {{20, 20, 40, 40}, 30, 30, {0, 0, 70, 70}},   // clipped to the bound
      {{20, 20, 40, 40}, -10, -5, {30, 25, 30, 35}},  // width 20 is twice 10: applied
      {{20, 20, 40, 40}, -11, -11, {20, 20, 40, 40}},  // too narrow and too low: unchanged
      {{200, 200, 220, 220}, 5, 5, {195, 195, 225, 225}},  // outside the bound: not clipped
  };
  for (const Enlarge& e : enlarges) {
    const OVD_Rectangle result = Orvi2DASDetectorFR::EnlargeBoundingBox(e.box, bound, e.dx, e.dy);
    EXPECT_EQ(e.result.left, result.left);
    EXPECT_EQ(e.result.top, result.top);
    EXPECT_EQ(e.result.right, result.right);
    EXPECT_EQ(e.result.bottom, result.bottom);
  }
}

// A file that can't be opened gives an empty vector, which the caller's size check then catches.
std::vector<uint8_t> FrReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes, lowest first. The top byte is widened before its shift so that it can't run
// into the sign bit of an int. The caller must make sure that at + 3 is inside the vector.
uint32_t FrU32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

TEST(FrGeometryTest, DumpWritesBottomUpPaddedBitmaps) {
  face_test::TempDir dir;
  // These widths cover each possible padding: rows of 3, 6, 9 and 12 bytes need 1, 2, 3 and 0 more
  // to reach a multiple of four.
  for (int32_t width = 1; width <= 4; ++width) {
    SCOPED_TRACE(width);
    const int32_t height = 2;
    std::vector<uint8_t> pixels(static_cast<size_t>(3 * width * height));
    // Distinct values, 1 to 24 at most, so a misplaced row or byte can't go unnoticed.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i + 1);
    const std::string path = dir / ("dump" + std::to_string(width) + ".bmp");
    ASSERT_TRUE(Orvi2DASDetectorFR::dumpBRGImage(pixels.data(), width, height, path.c_str()));
    const std::vector<uint8_t> file = FrReadFile(path);
    // The outer remainder turns a padding of 4 into 0 when the row already fits.
    const size_t padding = static_cast<size_t>((4 - (3 * width) % 4) % 4);
    const size_t row = static_cast<size_t>(3 * width);
    // Stops the test on a short file, since the checks below index into it without looking at its
    // length.
    ASSERT_EQ(54 + (row + padding) * height, file.size());
    EXPECT_EQ('B', file[0]);
    EXPECT_EQ('M', file[1]);
    EXPECT_EQ(54u + 3u * width * height, FrU32(file, 2));
    EXPECT_EQ(0u, FrU32(file, 6));
    // Pixel data starts after the 14-byte file header and the 40-byte info header.
    EXPECT_EQ(54u, FrU32(file, 10));
    EXPECT_EQ(40u, FrU32(file, 14));
    EXPECT_EQ(static_cast<uint32_t>(width), FrU32(file, 18));
    EXPECT_EQ(2u, FrU32(file, 22));
    // Two 16-bit fields read as one number: a single plane in the low half, 24 bits per pixel in
    // the high half.
    EXPECT_EQ(1u | 24u << 16, FrU32(file, 26));
    for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(0u, FrU32(file, at)) << at;
    // The last buffer row comes first, each row padded with zeros.
    for (int32_t r = 0; r < height; ++r) {
      const size_t start = 54 + static_cast<size_t>(r) * (row + padding);
      const size_t source = static_cast<size_t>(height - 1 - r) * row;
      for (size_t i = 0; i < row; ++i) EXPECT_EQ(pixels[source + i], file[start + i]);
      for (size_t i = 0; i < padding; ++i) EXPECT_EQ(0, file[start + row + i]);
    }
  }
  const uint8_t pixel[3] = {1, 2, 3};
  // Each call has one thing wrong: a folder that doesn't exist, no pixels, a width of zero, no
  // path. All must report false.
  EXPECT_FALSE(Orvi2DASDetectorFR::dumpBRGImage(pixel, 1, 1, (dir / "missing/x.bmp").c_str()));
  EXPECT_FALSE(Orvi2DASDetectorFR::dumpBRGImage(nullptr, 1, 1, (dir / "y.bmp").c_str()));
  EXPECT_FALSE(Orvi2DASDetectorFR::dumpBRGImage(pixel, 0, 1, (dir / "z.bmp").c_str()));
  EXPECT_FALSE(Orvi2DASDetectorFR::dumpBRGImage(pixel, 1, 1, nullptr));
}

}  // namespace
