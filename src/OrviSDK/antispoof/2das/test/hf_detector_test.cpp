// The heuristic frequency detector HF on generated frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "2das/Orvi2DASDetectorD.h"
#include "face_test/temp_dir.h"
#include "orvi_2das_log_capture.h"

namespace {

// Checks the HF detector from creation to concurrent use, with verdict 0 for undecided, 1 for
// spoof and 2 for live. Frames from HfFrame, some repainted by HfPaintSpectrum, go through Detect,
// while Verdicts feeds ratios straight to CheckResult so that thresholds and vote counters can be
// tested without pixels. Votes add up inside a detector, so the order of calls matters, and tests
// take a new detector or call Reset between sequences. The fixture supplies a valid configuration
// backed by a temporary folder, which Initialize needs before Detect will work.
struct HfRelease {
  void operator()(Orvi2DASDetectorHF* detector) const { detector->Release(); }
};
using HfPtr = std::unique_ptr<Orvi2DASDetectorHF, HfRelease>;

HfPtr CreateHf() {
  IOrvi2DASDetector* made = nullptr;
  // EXPECT is used because ASSERT macros only compile in functions that return void. Should `made`
  // stay null, the unique_ptr holds nothing and its deleter is not run.
  EXPECT_TRUE(Orvi2DASDetectorHF::CreateInstance(&made));
  return HfPtr(static_cast<Orvi2DASDetectorHF*>(made));
}

// A 320 x 240 frame of the given pixel format whose face box holds uniform grey or noise.
struct HfFrame {
  // Right and bottom are exclusive: 261 - 60 and 221 - 20 give the 201 x 201 region that the
  // constructor fills with noise.
  FR_FaceInfo face{sizeof(FR_FaceInfo), 0.9f, 0x2, 60, 20, 261, 221, 0};
  // Holds a pointer to this object's own `face`, so a copied HfFrame would still refer to the
  // original's box.
  FR_2DASDetectConfig config{};
  cv::Mat pixels;
  FR_Image image{};

  HfFrame(uint32_t format, bool noise) {
    // Formats 1 and 2 have four bytes a pixel. The rest get three, including unknown ones such as
    // 1000, so a refused frame still has a consistent image record.
    const int channels = format == 1 || format == 2 ? 4 : 3;
    pixels = cv::Mat(240, 320, CV_8UC(channels), cv::Scalar::all(128));
    if (noise) {
      // `region` is a view into `pixels`, so the noise lands in the frame itself. The upper bound
      // of randu is exclusive, which gives bytes 0 to 255.
      cv::Mat region = pixels(cv::Rect(60, 20, 201, 201));
      cv::randu(region, 0, 256);
    }
    config.size = sizeof(config);
    config.faceInfo = &face;
    image = {sizeof(FR_Image),
             pixels.data,
             320,
             240,
             static_cast<uint32_t>(pixels.step[0]),
             static_cast<uint32_t>(channels),
             format};
  }
};

class HfDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `config_` keeps a bare pointer into `data_`, so the string must not change or go away while
    // the configuration is in use.
    data_ = dir_.path().string();
    config_.size = sizeof(config_);
    config_.appDataPath = data_.c_str();
  }
  HfPtr Initialized() {
    HfPtr detector = CreateHf();
    EXPECT_EQ(0, detector->Initialize(&config_));
    return detector;
  }
  static double Get(Orvi2DASDetectorHF* detector, const char* key) {
    // Starts at -1 so that a call that writes nothing can't pass for the legitimate ratio 0.0.
    double value = -1;
    EXPECT_EQ(0, detector->GetProperty(key, &value, nullptr));
    return value;
  }
  // Returns the verdict after each ratio, not just the last one. Votes from earlier calls still
  // count, so a test that wants a clean start calls Reset(0) first.
  static std::vector<int32_t> Verdicts(Orvi2DASDetectorHF* detector,
                                       const std::vector<double>& ratios) {
    std::vector<int32_t> verdicts;
    for (double ratio : ratios) {
      int32_t verdict = -1;
      EXPECT_EQ(0, detector->CheckResult(ratio, &verdict));
      verdicts.push_back(verdict);
    }
    return verdicts;
  }

  face_test::TempDir dir_;
  std::string data_;
  FR_2DASDetectorConfig config_{};
};

TEST_F(HfDetectorTest, Contract) {
  HfPtr detector = CreateHf();
  // Before Initialize the answer is -8 even with three null arguments, so the state is checked
  // ahead of the arguments.
  EXPECT_EQ(-8, detector->Detect(nullptr, nullptr, nullptr));
  void* view = nullptr;
  const uint32_t two = 2;
  EXPECT_FALSE(detector->QueryInterface(two, &view));
  // A successful query adds a reference, which the next line gives back, leaving the one owned by
  // `detector`. ASSERT matters here: after a failed query that Release would drop the only
  // reference.
  ASSERT_TRUE(detector->QueryInterface(1, &view));
  EXPECT_EQ(1u, detector->Release());
  EXPECT_EQ(-4, detector->Initialize(nullptr));
  FR_2DASDetectorConfig config = config_;
  config.size = 47;
  EXPECT_EQ(-7, detector->Initialize(&config));
  config = config_;
  config.appDataPath = "";
  EXPECT_EQ(-9, detector->Initialize(&config));
  // The three refused calls above must leave the detector fit for a proper Initialize.
  ASSERT_EQ(0, detector->Initialize(&config_));

  HfFrame frame(3, false);
  int32_t verdict = 0;
  // Each case starts again from the good image record, so a single field is wrong at a time. The
  // null faceInfo comes last because it changes `frame.config` itself.
  FR_Image image = frame.image;
  image.size = 39;
  EXPECT_EQ(-7, detector->Detect(&frame.config, &image, &verdict));
  image = frame.image;
  image.data = nullptr;
  EXPECT_EQ(-4, detector->Detect(&frame.config, &image, &verdict));
  image = frame.image;
  image.pixelFormat = 1000;
  EXPECT_EQ(-4, detector->Detect(&frame.config, &image, &verdict));
  frame.config.faceInfo = nullptr;
  EXPECT_EQ(-4, detector->Detect(&frame.config, &frame.image, &verdict));
  // The refused frames measured nothing, so the ratio still has its starting value.
  EXPECT_EQ(0.0, Get(detector.get(), "FR:2DAS:HF:RATIO"));
  int32_t unknown = 0;
  EXPECT_EQ(-4, detector->GetProperty("FR:2DAS:securityLevel", &unknown, nullptr));
  EXPECT_EQ(-4, detector->SetProperty("FR:2DAS:HF:Unknown", &unknown, nullptr));
}

TEST_F(HfDetectorTest, UniformFaceIsSpoofNoiseFaceIsLive) {
  for (uint32_t format : {1u, 2u, 3u, 4u}) {
    for (bool noise : {false, true}) {
      HfPtr detector = Initialized();
      HfFrame frame(format, noise);
      std::vector<int32_t> verdicts;
      // Five votes are needed for a decision, so the first four verdicts are 0 and the fifth is
      // the first to name a side.
      for (int i = 0; i < 5; ++i) {
        int32_t verdict = -1;
        ASSERT_EQ(0, detector->Detect(&frame.config, &frame.image, &verdict));
        verdicts.push_back(verdict);
      }
      const int32_t expected = noise ? 2 : 1;
      EXPECT_EQ(std::vector<int32_t>({0, 0, 0, 0, expected}), verdicts) << format;
      const double ratio = Get(detector.get(), "FR:2DAS:HF:RATIO");
      if (noise) {
        // 0.675 is the live threshold, which a ratio must exceed to count as a live vote.
        EXPECT_GT(ratio, 0.675);
      } else {
        EXPECT_EQ(0.0, ratio);
      }
      // The mean is above zero for plain grey as well, although its ratio is exactly 0.0.
      EXPECT_GT(Get(detector.get(), "FR:2DAS:HF:MEAN"), 0.0);
    }
  }
}

// Paints a 240 x 180 face into `frame` whose cosine transform holds ±0.05 exactly at the chosen
// coefficients and the mean grey 0.5 at (0, 0); the detector's band for this size is columns
// 40..143 and rows 30..107. The 8-bit pixels move each coefficient by far less than the 5/255
// that the band ignores.
void HfPaintSpectrum(const std::function<bool(int column, int row)>& lit, HfFrame* frame) {
  constexpr int kWidth = 240;
  constexpr int kHeight = 180;
  frame->face = {sizeof(FR_FaceInfo), 0.9f, 0x2, 40, 30, 40 + kWidth, 30 + kHeight, 0};
  cv::Mat spectrum(kHeight, kWidth, CV_32F, cv::Scalar(0));
  // The fixed seed gives the same signs on each run, so the painted face is reproducible.
  cv::RNG signs(5);
  for (int row = 0; row < kHeight; ++row) {
    for (int column = 0; column < kWidth; ++column) {
      if (lit(column, row)) spectrum.at<float>(row, column) = signs.uniform(0, 2) ? 0.05f : -0.05f;
    }
  }
  // OpenCV's transform is orthonormal, so the first coefficient is the mean times the square root
  // of the pixel count: 0.5 * sqrt(43200) is about 103.9.
  spectrum.at<float>(0, 0) = static_cast<float>(0.5 * std::sqrt(kWidth * kHeight));
  cv::Mat face;
  cv::idct(spectrum, face);
  cv::Mat grey;
  // Maps 0..1 to 0..255. With the whole band lit, 104 * 78 = 8112 coefficients of 0.05 spread the
  // pixels by only about 5.5 grey levels around 127.5, so clipping does not disturb the spectrum.
  face.convertTo(grey, CV_8U, 255.0);
  cv::Mat region = frame->pixels(cv::Rect(40, 30, kWidth, kHeight));
  // Writes through the view only because size and type already match. `frame` must have three
  // channels; with four, OpenCV would give `region` a new buffer and the frame would stay grey.
  cv::cvtColor(grey, region, cv::COLOR_GRAY2BGR);
}

TEST_F(HfDetectorTest, OnlyTheMiddleBandCounts) {
  // On a 240 x 180 face the band runs from one sixth to three fifths of each axis, with the upper
  // ends 144 and 108 excluded.
  auto inBand = [](int column, int row) {
    return column >= 40 && column < 144 && row >= 30 && row < 108;
  };
  // Eight coefficients on every side of the band, its first ones left and right, above and
  // below included.
  auto aroundBand = [&](int column, int row) {
    return column >= 32 && column < 152 && row >= 22 && row < 116 && !inBand(column, row);
  };
  struct Case {
    const char* name;
    std::function<bool(int, int)> lit;
    double ratio;
    int32_t verdict;
  };
  // The ratios are compared exactly: one band coefficient left out would pull 1.0 down, and one
  // neighbour let in would lift 0.0.
  const Case cases[] = {{"the band alone", inBand, 1.0, 2}, {"its neighbours", aroundBand, 0.0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HfPtr detector = Initialized();
    HfFrame frame(3, false);
    HfPaintSpectrum(c.lit, &frame);
    int32_t verdict = -1;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(0, detector->Detect(&frame.config, &frame.image, &verdict));
    }
    EXPECT_EQ(c.ratio, Get(detector.get(), "FR:2DAS:HF:RATIO"));
    EXPECT_EQ(c.verdict, verdict);
  }
}

TEST_F(HfDetectorTest, FaceOutsideTheImageCastsNoVote) {
  HfPtr detector = Initialized();
  HfFrame frame(3, false);
  // Five zero ratios set up a standing spoof verdict, which the unusable boxes below must report
  // unchanged.
  ASSERT_EQ(std::vector<int32_t>({0, 0, 0, 0, 1}), Verdicts(detector.get(), {0, 0, 0, 0, 0}));
  struct Box {
    int16_t left, top, right, bottom;
  };
  // In turn: right of the 320-pixel image, wholly at negative coordinates, one pixel wide, and
  // with its edges reversed. They return 0, not an error.
  for (const Box& box : {Box{400, 10, 500, 100}, Box{-50, -50, -10, -10}, Box{10, 10, 11, 100},
                         Box{100, 100, 50, 50}}) {
    frame.face.left = box.left, frame.face.top = box.top;
    frame.face.right = box.right, frame.face.bottom = box.bottom;
    int32_t verdict = -1;
    EXPECT_EQ(0, detector->Detect(&frame.config, &frame.image, &verdict));
    EXPECT_EQ(1, verdict);
  }
  // A box reaching past the image is clipped and measured.
  frame.face = {sizeof(FR_FaceInfo), 0.9f, 0x2, -30, -30, 400, 400, 0};
  int32_t verdict = -1;
  EXPECT_EQ(0, detector->Detect(&frame.config, &frame.image, &verdict));
  EXPECT_EQ(1, verdict);  // grey everywhere: one more spoof vote
}

TEST_F(HfDetectorTest, CountersDecay) {
  HfPtr detector = Initialized();
  // The fifth low ratio brings the spoof verdict; one ratio between the thresholds then takes a
  // vote away, leaving four, and the verdict falls back to 0.
  EXPECT_EQ(std::vector<int32_t>({0, 0, 0, 0, 1, 0}),
            Verdicts(detector.get(), {0.1, 0.1, 0.1, 0.1, 0.1, 0.5}));
  detector->Reset(0);
  // A ratio equal to a threshold is no vote.
  EXPECT_EQ(std::vector<int32_t>({0, 0, 0, 0, 0, 0}),
            Verdicts(detector.get(), {0.175, 0.175, 0.175, 0.675, 0.675, 0.675}));
  detector->Reset(0);
  // Votes go on counting past five: six live votes drop to five after the first 0.5, which still
  // says live, and to four after the second, which does not.
  EXPECT_EQ(std::vector<int32_t>({0, 0, 0, 0, 2, 2, 2, 0}),
            Verdicts(detector.get(), {0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.5, 0.5}));
}

TEST_F(HfDetectorTest, ResetTypesScaleThresholds) {
  struct Case {
    int32_t type;
    double spoofJustBelow, spoofAt, liveJustAbove, liveAt;
  };
  // The base thresholds 0.175 and 0.675 belong to type 11. Type 12 gives 0.175 * 0.8 = 0.14 and
  // 0.675 * 0.9 = 0.6075; type 10 gives 0.175 * 1.05 = 0.18375 and 0.675 * 1.1 = 0.7425.
  const Case cases[] = {{12, 0.1399, 0.14, 0.6076, 0.6075},
                        {10, 0.1837, 0.18375, 0.7426, 0.7425},
                        {11, 0.1749, 0.175, 0.6751, 0.675}};
  for (const Case& c : cases) {
    HfPtr detector = Initialized();
    detector->Reset(c.type);
    EXPECT_EQ(std::vector<int32_t>({0, 0, 0, 0, 1}),
              Verdicts(detector.get(), std::vector<double>(5, c.spoofJustBelow)));
    // Type 0 clears the votes but keeps the thresholds chosen by `c.type`, so the checks that
    // follow still test the scaled values.
    detector->Reset(0);
    // The 1e-9 keeps the ratio on the side without a vote, whichever way the scaled product was
    // rounded.
    EXPECT_EQ(0, Verdicts(detector.get(), std::vector<double>(5, c.spoofAt + 1e-9)).back());
    detector->Reset(0);
    EXPECT_EQ(2, Verdicts(detector.get(), std::vector<double>(5, c.liveJustAbove)).back());
    detector->Reset(0);
    EXPECT_EQ(0, Verdicts(detector.get(), std::vector<double>(5, c.liveAt - 1e-9)).back());
  }
}

TEST_F(HfDetectorTest, KeyRanges) {
  HfPtr detector = Initialized();
  for (const char* key : {"FR:2DAS:HF:tRATIO", "FR:2DAS:D:RATIO:S", "FR:2DAS:D:RATIO:L"}) {
    // The allowed range is open: 0 and 1 themselves are refused along with values beyond them.
    for (double bad : {0.0, 1.0, -0.5, 2.0}) {
      EXPECT_EQ(-4, detector->SetProperty(key, &bad, nullptr)) << key << " " << bad;
    }
  }
  for (const char* key : {"FR:2DAS:HF:mHIT", "FR:2DAS:D:HIT:S", "FR:2DAS:D:HIT:L"}) {
    int32_t zero = 0;
    EXPECT_EQ(-4, detector->SetProperty(key, &zero, nullptr)) << key;
  }
  double low = 0.2;
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:D:RATIO:S", &low, nullptr));
  EXPECT_EQ(0.2, Get(detector.get(), "FR:2DAS:D:RATIO:S"));
  // The active threshold waits for a reset of type 10, 11 or 12.
  EXPECT_EQ(0, Verdicts(detector.get(), std::vector<double>(5, 0.18)).back());
  detector->Reset(11);
  EXPECT_EQ(1, Verdicts(detector.get(), std::vector<double>(5, 0.18)).back());
  int32_t hits = 2;
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:D:HIT:L", &hits, nullptr));
  detector->Reset(0);
  // With the live hit count at 2, the second high ratio decides. Unlike the ratio threshold, the
  // hit count took effect without a reset of type 10, 11 or 12.
  EXPECT_EQ(std::vector<int32_t>({0, 2}), Verdicts(detector.get(), {0.9, 0.9}));
  double high = 0.95;
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:D:RATIO:L", &high, nullptr));
  EXPECT_EQ(0.95, Get(detector.get(), "FR:2DAS:D:RATIO:L"));
}

// A failed Initialize, or a frame failing past its argument checks, leaves one ERROR line with the
// standard text of its code, from the call that failed.
TEST_F(HfDetectorTest, FailuresLogTheirStandardText) {
  using orvi_2das_test::LoggedFailure;
  using orvi_2das_test::Orvi2DASFailureText;
  struct Case {
    const char* name;
    int32_t code;
    const char* function;
    uint32_t configSize;
    const char* appDataPath;
    uint32_t pixelFormat;
  };
  const std::string data = data_;
  const Case cases[] = {
      {"short record", -7, "Initialize", 47, data.c_str(), 3},
      {"no data folder", -9, "Initialize", sizeof(FR_2DASDetectorConfig), "", 3},
      {"unknown pixel format", -4, "Detect", sizeof(FR_2DASDetectorConfig), data.c_str(), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HfPtr detector = CreateHf();
    orvi_2das_test::Orvi2DASLogCapture log;
    FR_2DASDetectorConfig config = config_;
    config.size = c.configSize;
    config.appDataPath = c.appDataPath;
    int32_t result = detector->Initialize(&config);
    // Only the pixel format case gets past Initialize; the other two stop there, so their log line
    // must name Initialize.
    if (result == 0) {
      HfFrame frame(c.pixelFormat, false);
      int32_t verdict = 0;
      result = detector->Detect(&frame.config, &frame.image, &verdict);
    }
    EXPECT_EQ(c.code, result);
    // Comparing the whole list also catches a second line for the same failure, for instance one
    // from an inner call.
    EXPECT_EQ(std::vector<LoggedFailure>({{c.function, Orvi2DASFailureText(c.code)}}),
              log.Failures());
  }
  HfPtr detector = CreateHf();
  orvi_2das_test::Orvi2DASLogCapture log;
  EXPECT_EQ(-4, detector->Initialize(nullptr));
  EXPECT_EQ(std::vector<LoggedFailure>({{"Initialize", Orvi2DASFailureText(-4)}}), log.Failures());
  // Drops the line of the failed Initialize, so that the last check covers only the successful
  // calls.
  log.Clear();
  ASSERT_EQ(0, detector->Initialize(&config_));
  HfFrame frame(3, true);
  int32_t verdict = 0;
  EXPECT_EQ(0, detector->Detect(&frame.config, &frame.image, &verdict));
  EXPECT_TRUE(log.Failures().empty());
}

TEST_F(HfDetectorTest, Performance) {
  HfPtr detector = Initialized();
  // The size field is checked first (-7), and then -6 says that there are no measurements. A frame
  // detected with profiling off does not change that; profiling must be on before the Detect to be
  // measured.
  FR_PerformanceStatus status{};
  status.size = 55;
  EXPECT_EQ(-7, detector->GetProperty("Performance", &status, nullptr));
  status.size = 56;
  EXPECT_EQ(-6, detector->GetProperty("Performance", &status, nullptr));
  HfFrame frame(1, true);
  int32_t verdict = 0;
  ASSERT_EQ(0, detector->Detect(&frame.config, &frame.image, &verdict));
  EXPECT_EQ(-6, detector->GetProperty("Performance", &status, nullptr));
  uint8_t on = 1;
  ASSERT_EQ(0, detector->SetProperty("Profiling", &on, nullptr));
  ASSERT_EQ(0, detector->Detect(&frame.config, &frame.image, &verdict));
  status = {};
  status.size = 56;
  EXPECT_EQ(0, detector->GetProperty("Performance", &status, nullptr));
  EXPECT_EQ(56u, status.size);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(0u, status.times[i]);
}

}  // namespace

namespace {

// Two threads detect on frames of their own while a third changes settings, reads values and
// resets. Verdicts are not compared, because a reset can fall between any two frames.
TEST_F(HfDetectorTest, ThreadsShareOneDetector) {
  HfPtr detector = Initialized();
  std::atomic<bool> stop{false};
  auto detect = [&] {
    HfFrame frame(1, true);
    for (int i = 0; i < 50; ++i) {
      int32_t verdict = 0;
      EXPECT_EQ(0, detector->Detect(&frame.config, &frame.image, &verdict));
    }
  };
  std::thread keys([&] {
    uint8_t on = 1;
    while (!stop) {
      detector->SetProperty("Profiling", &on, nullptr);
      FR_PerformanceStatus status{};
      status.size = sizeof(status);
      // The result is ignored because -6 is a normal answer until a profiled frame has been
      // finished.
      detector->GetProperty("Performance", &status, nullptr);
      double ratio = 0;
      detector->GetProperty("FR:2DAS:HF:RATIO", &ratio, nullptr);
      detector->Reset(12);
    }
  });
  std::thread first(detect), second(detect);
  first.join();
  second.join();
  // Must come after both detecting threads are joined, to keep the disturbance going throughout,
  // and before keys.join(), which would otherwise wait forever.
  stop = true;
  keys.join();
}

}  // namespace
