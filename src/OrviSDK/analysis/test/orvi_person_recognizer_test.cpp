#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ErrorMessage.h"
#include "LogMessage.h"
#include "OrviPersonRecognizer.h"
#include "face_test/build_dir.h"
#include "face_test/temp_dir.h"
#include "ondra_bridge_util.h"
#include "recording_sink.h"

// Hands frames straight to the batch detection, as DetectPerson does with the frames it makes.
class OrviPersonRecognizerTestAccess {
 public:
  using Frames = std::vector<BaseObject::scoped_refptr<IOrviVideoFrame>>;

  static int32_t MakeFrame(IOrviPersonRecognizer* recognizer, const FR_Image& image,
                           Frames* out) {
    // Exactly one image is passed, so one call adds the frame for a single picture, and the
    // caller's list holds the reference to it.
    return Of(recognizer)->CreateVideoFrames(&image, 1, out);
  }
  static int32_t DetectFrames(IOrviPersonRecognizer* recognizer, const Frames& frames) {
    // The slots receive the results of the batch and are dropped here, because the callers check
    // nothing but the return code.
    OrviPersonRecognizer::ResultSlots slots;
    return Of(recognizer)->DetectFrames(frames, nullptr, &slots);
  }

 private:
  static OrviPersonRecognizer* Of(IOrviPersonRecognizer* recognizer) {
    // The downcast holds because the recognizers passed in come from
    // OrviPersonRecognizer::CreateInstance; another implementation of the interface must not be
    // given to these helpers.
    return static_cast<OrviPersonRecognizer*>(recognizer);
  }
};

namespace {

// A video frame that was never given an engine frame.
class PersonTestFrameWithoutEngineFrame : public BaseObject::RefCountedObject<IOrviVideoFrame> {
 public:
  int32_t GetInfo(FR_VideoFrameAllocateInfo*) override { return -6; }
  // Fails with the same -6 that the detection of such a frame is expected to return in
  // AFrameTheDetectorNeverSawFailsTheDetection.
  int32_t GetNativeFrame(void**) override { return -6; }
};

// A record with only its size set (the size of the type unless given).
template <class Record>
Record PersonTestSized(uint32_t size = sizeof(Record)) {
  // Value initialisation zeroes the other fields, so whatever a test later reads from them was
  // written by the call it made. Passing a different size, such as 19 for FR_PersonInfo, provokes
  // the size error -7.
  Record record{};
  record.size = size;
  return record;
}

constexpr uint32_t kPersonTestWidth = 640;
constexpr uint32_t kPersonTestHeight = 480;

// Looks for the text anywhere inside a line, so the tests do not depend on what the logger puts
// before or after it.
bool PersonTestHasText(const std::vector<std::string>& texts, const std::string& text) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Takes two corners, not a corner and a size: (x, y) is left and top, (xe, ye) is right and
// bottom, in pixels of the engine frame.
HVF::PersonBox PersonTestBox(float x, float y, float xe, float ye, float score, int32_t type) {
  HVF::PersonBox box{};
  box.x = x;
  box.y = y;
  box.xe = xe;
  box.ye = ye;
  box.score = score;
  box.type = type;
  return box;
}

// A recognizer over the stand-in engine, with a BGR picture of 640 x 480.
class OrviPersonRecognizerTest : public orvi_test::FakeOndraTest {
 protected:
  void SetUpWithEngine() override {
    // Installed before the recognizer exists, so that messages from its creation are caught as
    // well.
    Logger::LogMessage::SetLogSink(&sink_);
    ASSERT_TRUE(OrviPersonRecognizer::CreateInstance(&recognizer_));
    pixels_.assign(kPersonTestWidth * kPersonTestHeight * 3, 100);
    // The image borrows the buffer of pixels_, which must not be resized or reassigned while
    // image_ is in use. A row is 640 * 3 = 1920 bytes, without padding.
    image_ = FR_Image{sizeof(FR_Image),
                      pixels_.data(),
                      kPersonTestWidth,
                      kPersonTestHeight,
                      kPersonTestWidth * 3,
                      3,
                      3};
    bundle_ = orvi_test::FakeOndraDir();
    data_ = data_dir_.path().string();
    cache_ = cache_dir_.path().string();
    // The engine frames of the stand-in have the recognizer's maximum frame size.
    script_->pool_frame_width = 1920;
    script_->pool_frame_height = 1080;
  }
  void TearDownWithEngine() override {
    // The pointer is still null when CreateInstance failed and its assertion ended the set-up
    // early. The release comes before the sink is taken away, so its messages still have somewhere
    // to go.
    if (recognizer_ != nullptr) recognizer_->Release();
    // The timeout is set on the class and not on one recognizer, so the short value of one test
    // would otherwise carry over into the next.
    OrviPersonRecognizer::SetDetectTimeoutForTesting(300000);
    // The logger holds the address of a member of this fixture, which is about to be destroyed.
    Logger::LogMessage::SetLogSink(nullptr);
  }
  // The returned configuration points into bundle_, data_ and cache_, so it is usable for as long
  // as the fixture lives and those strings are left alone. Fields not set here are zero.
  FR_PersonRecognizerConfig Config(int32_t preference = 0, int32_t model = 0) const {
    FR_PersonRecognizerConfig config{};
    config.size = sizeof(config);
    config.appBundlePath = bundle_.c_str();
    config.appDataPath = data_.c_str();
    config.appCachePath = cache_.c_str();
    config.preference = preference;
    config.detectionModel = model;
    return config;
  }
  int32_t Initialize(int32_t preference = 0) {
    const FR_PersonRecognizerConfig config = Config(preference);
    return recognizer_->Initialize(&config);
  }
  void SetBoxes(std::vector<HVF::PersonBox> boxes) {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->person_boxes = std::move(boxes);
  }
  // Gives access to functions the tests call on the class itself, such as GetPerformanceStatus and
  // StartDispatcher.
  OrviPersonRecognizer* Impl() const { return static_cast<OrviPersonRecognizer*>(recognizer_); }
  uint8_t HardwareEnabled() {
    // Starts at 9, a value no test expects back, so a call that returns 0 without writing the flag
    // is noticed.
    uint8_t enabled = 9;
    EXPECT_EQ(recognizer_->GetProperty("HardwareEnabled", &enabled, nullptr), 0);
    return enabled;
  }

  orvi_test::RecordingSink sink_;
  IOrviPersonRecognizer* recognizer_ = nullptr;
  std::vector<uint8_t> pixels_;
  FR_Image image_{};
  std::string bundle_;
  face_test::TempDir data_dir_;
  face_test::TempDir cache_dir_;
  std::string data_;
  std::string cache_;
};

TEST_F(OrviPersonRecognizerTest, SetUpChoosesTheDeviceAndReportsEveryFailure) {
  // One set-up: what the engine is told to answer, then the expected result of Initialize, the
  // number of engine probes and texts that must appear in the log. The rows with preference 2 and
  // a probe_code_gpu of -1 get the outcome of probe_code for the GPU too, as the row with code 19
  // shows.
  struct Row {
    const char* name;
    int32_t preference;
    int32_t probe_code;
    int32_t probe_code_gpu;
    int32_t last_error;
    bool refuse_detector;
    int32_t expected;
    int32_t probes;
    std::vector<std::string> texts;
  };
  // A rejected GPU (code 17) falls back to the CPU and costs a second probe. A missing model
  // description (code 19) or a missing builder ends the set-up after the first probe, with no
  // fallback.
  const std::vector<Row> rows = {
      {"cpu",
       0,
       0,
       -1,
       0,
       false,
       0,
       1,
       {"Inference engine for CPU device is supported!!",
        "Async Face Detector with detection model(10) is created."}},
      {"gpu rejected, then cpu",
       2,
       0,
       17,
       0,
       false,
       0,
       2,
       {LOG::generateLogMessage(-51, true, "NV_GPU"),
        "Inference engine for CPU device is supported!!"}},
      {"gpu without a builder ends the set-up",
       2,
       0,
       -1,
       0,
       false,
       -1,
       1,
       {"Inference engine for GPU device is supported!!", "hrEngine:1"}},
      {"gpu model description missing",
       2,
       19,
       -1,
       19,
       false,
       -50,
       1,
       {"Model description file of detector inference engine for GPU device is missing!!"}},
      {"cpu model description missing",
       0,
       19,
       -1,
       19,
       false,
       -50,
       1,
       {"Model description file of detector inference engine for CPU device is missing!!"}},
      {"cpu rejected", 0, 17, -1, 0, false, -51, 1, {LOG::generateLogMessage(-51, true, "")}},
      {"network file missing",
       0,
       0,
       -1,
       20,
       true,
       -50,
       1,
       {"Create Async Person Detector with detection model(10) is failed. ret = 1 .",
        "Model of person detector inference engine is missing!!"}},
      {"detector refused",
       0,
       0,
       -1,
       0,
       true,
       -2,
       1,
       {"Inference engine of detector for CPU device is not supported!!",
        LOG::generateLogMessage(-2, true, "")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Puts the script back to its defaults, so that the counters and refusals of the previous row
    // do not count for this one.
    script_->Reset();
    script_->probe_code = row.probe_code;
    script_->probe_code_gpu = row.probe_code_gpu;
    script_->last_error = row.last_error;
    script_->refuse_worker_creation = row.refuse_detector;
    sink_.Records();
    // Each row gets its own sink; a text logged by an earlier row could otherwise satisfy the
    // search of a later one.
    orvi_test::RecordingSink sink;
    Logger::LogMessage::SetLogSink(&sink);
    IOrviPersonRecognizer* recognizer = nullptr;
    ASSERT_TRUE(OrviPersonRecognizer::CreateInstance(&recognizer));
    const FR_PersonRecognizerConfig config = Config(row.preference);
    EXPECT_EQ(recognizer->Initialize(&config), row.expected);
    EXPECT_EQ(script_->probe_calls, row.probes);
    const std::vector<std::string> texts = sink.Texts();
    for (const std::string& text : row.texts) {
      EXPECT_TRUE(PersonTestHasText(texts, text)) << text;
    }
    if (row.expected < 0) {
      // A failure is logged twice over: with the specific texts of the row and with the general
      // message for the code that Initialize returns.
      EXPECT_TRUE(PersonTestHasText(texts, LOG::generateLogMessage(row.expected, true, "")));
      uint32_t count = 0;
      // After a failed Initialize the recognizer answers -8, the same as one that was never
      // initialized.
      EXPECT_EQ(recognizer->DetectPerson(&image_, &count), -8);
    } else {
      uint8_t enabled = 9;
      EXPECT_EQ(recognizer->GetProperty("HardwareEnabled", &enabled, nullptr), 0);
      // Holds for the row that asked for the GPU as well, because that set-up ended on the CPU.
      EXPECT_EQ(enabled, 0);
    }
    // Released while the row's sink is still installed, and the fixture's sink is put back before
    // the local one goes out of scope; the logger would otherwise keep a dangling pointer.
    recognizer->Release();
    Logger::LogMessage::SetLogSink(&sink_);
    // Nothing of a failed set-up stays behind.
    EXPECT_EQ(script_->workers_alive, 0);
    // Checked after the release, so successful rows must have given back their workers and frame
    // pools too.
    EXPECT_EQ(script_->pools_alive, 0);
  }
}

TEST_F(OrviPersonRecognizerTest, TheEngineReceivesTheConfiguredDetector) {
  FR_PersonRecognizerConfig config = Config(0, 1);
  // The thread count 3 and the GPU id 5 differ from each other and from the other settings, so
  // exchanging them on the way to the engine would be noticed.
  config.maxDetectionThreads = 3;
  config.detectOutputOrder = 1;
  config.gpuId = 5;
  ASSERT_EQ(recognizer_->Initialize(&config), 0);
  HVF::HVFPersonDetectorConfig got{};
  std::string model_dir;
  std::string cache_dir;
  {
    // Copies everything out under the lock and compares afterwards, so the mutex is not held while
    // the expectations run.
    std::lock_guard<std::mutex> lock(script_->mutex);
    got = script_->person_config;
    model_dir = script_->person_model_dir;
    cache_dir = script_->person_cache_dir;
  }
  EXPECT_EQ(got.inferenceEngine, HVF::HVF_IE_SOFTWARE_DNN);
  EXPECT_EQ(got.threadCount, 3u);
  EXPECT_EQ(got.gpuId, 5);
  EXPECT_EQ(got.targetDevice, HVF::TARGET_DEVICE_CPU);
  EXPECT_EQ(got.batchSize, 1u);
  EXPECT_EQ(got.precisionMode, 0u);
  // The detector is set up for the maximum frame size, 1920 x 1080, and not for the 640 x 480 of
  // the test picture, which has not been seen at this point.
  EXPECT_EQ(got.frameWidth, 1920u);
  EXPECT_EQ(got.frameHeight, 1080u);
  EXPECT_EQ(got.minPersonSize, 32u);
  // The model number of the configuration is translated: 1 becomes 10 for the engine, the same
  // pair that GetSupportDetectionModels gives in QueryInterfaceAndHelpers.
  EXPECT_EQ(static_cast<int32_t>(got.personDetectionModel), 10);
  EXPECT_EQ(got.outputOrder, 1);
  // The folder name is appended without a separator, so bundle_ has to end with a slash already.
  EXPECT_EQ(model_dir, bundle_ + "model/");
  const std::string expected_cache = data_ + "/Halvex/OrviSDK/CacheData/";
  EXPECT_EQ(cache_dir, expected_cache);
  // The data folder is a fresh temporary one, so Initialize itself must have created the whole
  // chain of folders below it.
  EXPECT_TRUE(std::filesystem::is_directory(expected_cache));
  const std::vector<std::string> texts = sink_.Texts();
  EXPECT_TRUE(PersonTestHasText(
      texts, "preference=0,detectionModel=1,maxDetectionThreads=3,detectOutputOrder=1,gpuId=5"));
  EXPECT_TRUE(PersonTestHasText(
      texts, "appBundlePath=" + bundle_ + ",appDataPath=" + data_ + ",appCachePath=" + cache_));
}

// The engine's precision query fills a record of three one-byte flags; the detector runs on the
// GPU at reduced precision when the first of them is set, and at full precision when the query
// fails.
TEST_F(OrviPersonRecognizerTest, GpuPrecisionIsTheFirstPrecisionFlag) {
  struct Row {
    int32_t flag;
    uint32_t precision;
  };
  // A flag of -1 makes the query fail, which must give the same precision 0 as a flag that is not
  // set.
  for (const Row& row : {Row{-1, 0}, Row{0, 0}, Row{1, 1}}) {
    SCOPED_TRACE(row.flag);
    script_->precision_flag = row.flag;
    // Without a builder a set-up with preference 2 ends with -1, as the table of
    // SetUpChoosesTheDeviceAndReportsEveryFailure shows, and no detector would receive a
    // precision.
    script_->trt_builder = true;
    IOrviPersonRecognizer* recognizer = nullptr;
    // Every row needs a recognizer of its own, because the precision is looked at during
    // Initialize.
    ASSERT_TRUE(OrviPersonRecognizer::CreateInstance(&recognizer));
    const FR_PersonRecognizerConfig config = Config(2);
    EXPECT_EQ(recognizer->Initialize(&config), 0);
    HVF::HVFPersonDetectorConfig got{};
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      got = script_->person_config;
    }
    EXPECT_EQ(got.inferenceEngine, HVF::HVF_IE_HARDWARE_DNN);
    EXPECT_EQ(got.precisionMode, row.precision);
    recognizer->Release();
  }
}

TEST_F(OrviPersonRecognizerTest, AnExistingCacheFolderKeepsItsMode) {
  const std::filesystem::path cache = data_dir_.path() / "Halvex" / "OrviSDK" / "CacheData";
  std::filesystem::create_directories(cache);
  // 0700 is set explicitly, independent of the creation mask. An Initialize that applied its own
  // mode to a folder it finds would change it.
  ASSERT_EQ(::chmod(cache.c_str(), 0700), 0);
  ASSERT_EQ(Initialize(), 0);
  struct stat info {};
  ASSERT_EQ(::stat(cache.c_str(), &info), 0);
  // The mask strips the file type bits, which stat returns in the same field.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(OrviPersonRecognizerTest, BadConfigurationsTouchNothing) {
  EXPECT_EQ(recognizer_->Initialize(nullptr), -4);
  FR_PersonRecognizerConfig config = Config();
  config.size = 55;
  EXPECT_EQ(recognizer_->Initialize(&config), -7);
  // Model 3 is not supported, and it is refused with -4 before any folder is made, as the check
  // for Halvex shows.
  config = Config(0, 3);
  EXPECT_EQ(recognizer_->Initialize(&config), -4);
  EXPECT_FALSE(std::filesystem::exists(data_dir_.path() / "Halvex"));
  // Starts from a valid configuration again, so that the result comes from the one field changed
  // next and not from the bad model before it.
  config = Config();
  config.appCachePath = "";
  EXPECT_EQ(recognizer_->Initialize(&config), -9);
  EXPECT_TRUE(PersonTestHasText(sink_.Texts(), "Configuration error."));
  // Covers all four refused calls: none of them got as far as asking the engine about a device.
  EXPECT_EQ(script_->probe_calls, 0);
}

TEST_F(OrviPersonRecognizerTest, DetectsPersonsInImagePixels) {
  ASSERT_EQ(Initialize(), 0);
  FR_PersonInfo info = PersonTestSized<FR_PersonInfo>();
  // An initialized recognizer that has not detected anything yet answers -11, which is distinct
  // from -8 (not initialized) and -5 (index out of range).
  EXPECT_EQ(recognizer_->GetPersonInfo(0, &info), -11);
  // The 640 x 480 picture fills 1440 x 1080 of the engine frame.
  SetBoxes({PersonTestBox(144, 108, 2000, 540, 0.9f, 2), PersonTestBox(-5, -5, -9, 3, 0.5f, 7)});
  uint32_t count = 0;
  ASSERT_EQ(recognizer_->DetectPerson(&image_, &count), 0);
  ASSERT_EQ(count, 2u);
  ASSERT_EQ(recognizer_->GetPersonInfo(0, &info), 0);
  EXPECT_EQ(info.size, sizeof(FR_PersonInfo));
  EXPECT_FLOAT_EQ(info.confidence, 0.9f);
  EXPECT_EQ(info.boxType, 2);
  // The scale is 1080 / 480 = 2.25, so x 144 becomes 64, y 108 becomes 48 and the bottom 540
  // becomes 240. The right edge 2000 would be 888 and is cut to 639, the last column of the
  // picture.
  EXPECT_EQ(info.rect.left, 64);
  EXPECT_EQ(info.rect.top, 48);
  EXPECT_EQ(info.rect.right, 639);
  EXPECT_EQ(info.rect.bottom, 240);
  ASSERT_EQ(recognizer_->GetPersonInfo(1, &info), 0);
  // The second box has the unknown type 7, reported as 0. Its negative coordinates are cut to 0,
  // and the bottom 3 / 2.25 = 1.33 is rounded down to 1.
  EXPECT_EQ(info.boxType, 0);
  EXPECT_EQ(info.rect.left, 0);
  EXPECT_EQ(info.rect.right, 0);
  EXPECT_EQ(info.rect.bottom, 1);
  // With two persons the valid indices are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(recognizer_->GetPersonInfo(2, &info), -5);
  FR_PersonInfo small = PersonTestSized<FR_PersonInfo>(19);
  EXPECT_EQ(recognizer_->GetPersonInfo(0, &small), -7);
  EXPECT_EQ(recognizer_->GetPersonInfo(0, nullptr), -4);
}

TEST_F(OrviPersonRecognizerTest, ImageEdgeCases) {
  // 7 is a marker: the refused calls below must leave the caller's count alone, which is checked
  // once after the last of them.
  uint32_t count = 7;
  EXPECT_EQ(recognizer_->DetectPerson(&image_, &count), -8);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(recognizer_->DetectPerson(nullptr, &count), -4);
  EXPECT_EQ(recognizer_->DetectPerson(&image_, nullptr), -4);
  // The bad images are copies, so image_ stays usable for the valid call at the end.
  FR_Image small = image_;
  small.size = 39;
  EXPECT_EQ(recognizer_->DetectPerson(&small, &count), -7);
  FR_Image empty = image_;
  empty.data = nullptr;
  EXPECT_EQ(recognizer_->DetectPerson(&empty, &count), -4);
  EXPECT_EQ(count, 7u);
  // No person: 0 persons, and the first index is already out of range.
  ASSERT_EQ(recognizer_->DetectPerson(&image_, &count), 0);
  // Finding nobody is a success that overwrites the count with 0, unlike the errors above.
  EXPECT_EQ(count, 0u);
  FR_PersonInfo info = PersonTestSized<FR_PersonInfo>();
  EXPECT_EQ(recognizer_->GetPersonInfo(0, &info), -5);
  EXPECT_TRUE(PersonTestHasText(sink_.Texts(), "Index out of range error."));
}

TEST_F(OrviPersonRecognizerTest, ARefusedFrameFailsAndKeepsTheLastResults) {
  ASSERT_EQ(Initialize(), 0);
  SetBoxes({PersonTestBox(10, 10, 20, 20, 0.8f, 1)});
  uint32_t count = 0;
  ASSERT_EQ(recognizer_->DetectPerson(&image_, &count), 0);
  // The engine now refuses to take the frame, so the detection ends with -2 without waiting for an
  // answer that would not come.
  script_->refuse_enqueue = true;
  count = 9;
  EXPECT_EQ(recognizer_->DetectPerson(&image_, &count), -2);
  EXPECT_EQ(count, 9u);
  FR_PersonInfo info = PersonTestSized<FR_PersonInfo>();
  // The person of the first detection can still be read: a refused frame neither clears the
  // results nor drops the detector, in contrast to a timeout or an error answer.
  EXPECT_EQ(recognizer_->GetPersonInfo(0, &info), 0);
  script_->refuse_enqueue = false;
  EXPECT_EQ(recognizer_->DetectPerson(&image_, &count), 0);
  EXPECT_EQ(count, 1u);
}

TEST_F(OrviPersonRecognizerTest, AFrameTheDetectorNeverSawFailsTheDetection) {
  using Access = OrviPersonRecognizerTestAccess;
  ASSERT_EQ(Initialize(), 0);
  SetBoxes({PersonTestBox(10, 10, 20, 20, 0.8f, 1)});
  {
    // The frames and the rows that share them live in this block alone. Their references are gone
    // when it ends, so the frame is back in the pool before the last DetectPerson.
    Access::Frames good;
    ASSERT_EQ(Access::MakeFrame(recognizer_, image_, &good), 0);
    // The list starts with one null reference, which the next statement fills in through put().
    Access::Frames unusable(1);
    ASSERT_TRUE(
        BaseObject::CreateRefCounted<PersonTestFrameWithoutEngineFrame>(unusable[0].put()));
    struct Row {
      const char* name;
      Access::Frames frames;
      int32_t expected;
    };
    const Row rows[] = {
        {"no frame", Access::Frames(1), -4},
        {"no engine frame", unusable, -6},
        {"a good frame, then one without an engine frame", {good[0], unusable[0]}, -6},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(Access::DetectFrames(recognizer_, row.frames), row.expected);
    }
  }
  // The detector stays; with the pool's frame back, the next image is detected as usual.
  uint32_t count = 0;
  EXPECT_EQ(recognizer_->DetectPerson(&image_, &count), 0);
  // Exactly one person: no box of the good frame from the failed batch is added to this result.
  EXPECT_EQ(count, 1u);
}

TEST_F(OrviPersonRecognizerTest, SilenceAndErrorsDropTheDetectorUntilTheNextCall) {
  ASSERT_EQ(Initialize(), 0);
  // Shortens the wait for an answer that never comes; TearDownWithEngine puts the value back.
  OrviPersonRecognizer::SetDetectTimeoutForTesting(200);
  script_->person_silent = true;
  uint32_t count = 0;
  EXPECT_EQ(recognizer_->DetectPerson(&image_, &count), -6);
  std::vector<std::string> texts = sink_.Texts();
  EXPECT_TRUE(PersonTestHasText(texts, "Async Person Detection critical error!!, hr = -6 ."));
  FR_PersonInfo info = PersonTestSized<FR_PersonInfo>();
  // The detector is dropped together with its results, so the recognizer answers -8 as if it had
  // not been initialized, and no worker stays alive.
  EXPECT_EQ(recognizer_->GetPersonInfo(0, &info), -8);
  EXPECT_EQ(script_->workers_alive, 0);

  script_->person_silent = false;
  SetBoxes({PersonTestBox(10, 10, 20, 20, 0.8f, 1)});
  // No Initialize in between: DetectPerson builds the detector again by itself, which the "is
  // recreated" text confirms.
  ASSERT_EQ(recognizer_->DetectPerson(&image_, &count), 0);
  EXPECT_EQ(count, 1u);
  texts = sink_.Texts();
  EXPECT_TRUE(PersonTestHasText(texts, "Person Detector with detection model(10) is recreated."));
  EXPECT_TRUE(PersonTestHasText(texts, "Detect Task is not empty."));

  script_->answer_with_error = true;
  // An answer that carries an error ends with -1 instead of the -6 of the timeout, but is logged
  // as critical in the same way.
  EXPECT_EQ(recognizer_->DetectPerson(&image_, &count), -1);
  EXPECT_TRUE(
      PersonTestHasText(sink_.Texts(), "Async Person Detection critical error!!, hr = -1 ."));
  script_->answer_with_error = false;
  // Recovery works more than once, and this time after an error answer instead of silence.
  EXPECT_EQ(recognizer_->DetectPerson(&image_, &count), 0);
}

TEST_F(OrviPersonRecognizerTest, ProfilingAndProperties) {
  FR_PerformanceStatus status = PersonTestSized<FR_PerformanceStatus>();
  EXPECT_EQ(Impl()->GetPerformanceStatus(&status), -6);
  EXPECT_EQ(HardwareEnabled(), 0);
  ASSERT_EQ(Initialize(), 0);
  uint8_t on = 1;
  // The property is read through a pointer to a single byte, with 1 for on and 0 for off.
  EXPECT_EQ(recognizer_->SetProperty("Profiling", &on, nullptr), 0);
  EXPECT_EQ(recognizer_->SetProperty("Profiling", nullptr, nullptr), -4);
  EXPECT_EQ(recognizer_->SetProperty("Other", &on, nullptr), -4);
  EXPECT_EQ(recognizer_->SetProperty(nullptr, &on, nullptr), -4);
  EXPECT_EQ(recognizer_->GetProperty("Other", &on, nullptr), -4);
  EXPECT_EQ(recognizer_->GetProperty("HardwareEnabled", nullptr, nullptr), -4);
  // Delays the answer of the engine, so that there is a known lower bound for the measured time.
  script_->answer_delay_ms = 20;
  uint32_t count = 0;
  ASSERT_EQ(recognizer_->DetectPerson(&image_, &count), 0);
  // Clears the record first, so that the values checked below come from the successful call.
  status = FR_PerformanceStatus{};
  status.size = 55;
  EXPECT_EQ(Impl()->GetPerformanceStatus(&status), -7);
  status.size = sizeof(status);
  ASSERT_EQ(Impl()->GetPerformanceStatus(&status), 0);
  EXPECT_EQ(status.size, sizeof(status));
  // The delay of 20 must be contained in entry 5, which may not be smaller than entry 1 either.
  // Upper bounds are not checked, since they would depend on the load of the machine.
  EXPECT_GE(status.times[5], 20u);
  EXPECT_GE(status.times[5], status.times[1]);
  EXPECT_EQ(status.times[0], 0u);
  uint8_t off = 0;
  EXPECT_EQ(recognizer_->SetProperty("Profiling", &off, nullptr), 0);
  EXPECT_EQ(recognizer_->Finalize(), 0);
  EXPECT_EQ(HardwareEnabled(), 0);
  EXPECT_EQ(recognizer_->DetectPerson(&image_, &count), -8);
  // The null check comes before the state check: a null record gives -4 even after Finalize, while
  // a valid record gives -8.
  EXPECT_EQ(recognizer_->GetPersonInfo(0, nullptr), -4);
  FR_PersonInfo info = PersonTestSized<FR_PersonInfo>();
  EXPECT_EQ(recognizer_->GetPersonInfo(0, &info), -8);
  // A second set-up after Finalize works again.
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(recognizer_->DetectPerson(&image_, &count), 0);
}

TEST_F(OrviPersonRecognizerTest, AnswersFromSeveralEngineThreadsAndThroughADispatcher) {
  script_->callback_threads = 4;
  ASSERT_EQ(Initialize(), 0);
  SetBoxes({PersonTestBox(1, 2, 30, 40, 0.7f, 1)});
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      // The dispatcher is started between the rounds, when the callers of round 0 have been joined
      // and no detection is running.
      ASSERT_EQ(Impl()->StartDispatcher(3), 0);
    }
    std::vector<std::thread> callers;
    // The threads just count their successes, and the total is checked after the join. Each caller
    // has its own count variable, so a result delivered to the wrong caller cannot hide in a
    // shared one.
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i) {
      callers.emplace_back([&] {
        for (int k = 0; k < 10; ++k) {
          uint32_t count = 0;
          if (recognizer_->DetectPerson(&image_, &count) == 0 && count == 1) ++good;
        }
      });
    }
    for (auto& caller : callers) caller.join();
    // 4 callers with 10 detections each make 40; a single failed call or a wrong person count
    // makes the sum smaller.
    EXPECT_EQ(good, 40);
  }
}

TEST_F(OrviPersonRecognizerTest, QueryInterfaceAndHelpers) {
  void* out = nullptr;
  ASSERT_TRUE(recognizer_->QueryInterface(1, &out));
  // Gives back the reference obtained by the successful query; the fixture's own reference is
  // released in TearDownWithEngine.
  static_cast<IOrviPersonRecognizer*>(out)->Release();
  EXPECT_FALSE(recognizer_->QueryInterface(2, &out));
  EXPECT_FALSE(recognizer_->QueryInterface(1, nullptr));
  EXPECT_FALSE(OrviPersonRecognizer::CreateInstance(nullptr));
  // Pairs of the picture format and the engine's frame format. Formats outside 1 to 4, here 0 and
  // 1000, map to 0.
  const std::vector<std::pair<uint32_t, int32_t>> formats = {{1, 8}, {2, 6}, {3, 1},
                                                             {4, 3}, {0, 0}, {1000, 0}};
  for (const auto& format : formats) {
    EXPECT_EQ(PersonDetectionEngine::ToFrameFormat(format.first), format.second);
  }
  std::vector<int32_t> models;
  EXPECT_EQ(PersonDetectionEngine::GetSupportDetectionModels(3, &models), -4);
  ASSERT_EQ(PersonDetectionEngine::GetSupportDetectionModels(1, &models), 0);
  EXPECT_EQ(models, std::vector<int32_t>{10});
  EXPECT_EQ(PersonDetectionEngine::ToDetectResult({}, 1, 1, 1, 1, nullptr), -4);
  struct MemoryRow {
    int32_t engine;
    int32_t device;
    const char* name;
  };
  // The name depends on engine and device together: device 2 is NV_GPU for engine 1 but the HDDL
  // name for engine 5. The return value is -2 in all rows.
  for (const MemoryRow& row :
       {MemoryRow{1, 2, "NV_GPU"}, MemoryRow{5, 5, "INTEL_MOVIDIUS_VPU_MYRIAD"},
        MemoryRow{5, 2, "INTEL_MOVIDIUS_VPU_HDDL"}, MemoryRow{0, 2, ""}}) {
    EXPECT_EQ(PersonDetectionEngine::CovertMemoryErrorLogAndRet(row.engine, row.device), -2);
    EXPECT_TRUE(PersonTestHasText(sink_.Texts(), LOG::generateLogMessage(-2, true, row.name)));
  }
  uint32_t vpus = 0;
  EXPECT_EQ(PersonDetectionEngine::QueryVpuCount(5, &vpus, nullptr), -4);
  auto ondra = NewOndra();
  EXPECT_EQ(PersonDetectionEngine::QueryVpuCount(5, &vpus, ondra.get()), 0);
  EXPECT_EQ(vpus, 2u);
}

// The built engine without the person model: the failure chain of the real library.
TEST(OrviPersonRecognizerRealEngineTest, FailsWithTheEngineTexts) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  orvi_test::RealOndraBundle bundle;
  face_test::TempDir data;
  orvi_test::RecordingSink sink;
  // This test has no fixture, so it installs the sink and removes it again itself.
  Logger::LogMessage::SetLogSink(&sink);
  const std::string bundle_path = bundle.path();
  const std::string data_path = data.path().string();
  // The order matters: both rounds share one bundle, and the link to the models that the second
  // round adds is not taken away again.
  for (bool with_models : {false, true}) {
    SCOPED_TRACE(with_models);
    if (with_models) {
      std::filesystem::create_directory_symlink(orvi_test::OndraFixtureModels(),
                                                bundle.path() + "/model");
    }
    IOrviPersonRecognizer* recognizer = nullptr;
    ASSERT_TRUE(OrviPersonRecognizer::CreateInstance(&recognizer));
    FR_PersonRecognizerConfig config{};
    config.size = sizeof(config);
    config.appBundlePath = bundle_path.c_str();
    config.appDataPath = data_path.c_str();
    config.appCachePath = data_path.c_str();
    const int32_t result = recognizer->Initialize(&config);
    const std::vector<std::string> texts = sink.Texts();
    if (!with_models) {
      // Without models the set-up already stops at the model description (-50). With them it gets
      // as far as creating the detector, which is then refused (-2).
      EXPECT_EQ(result, -50);
      EXPECT_TRUE(PersonTestHasText(
          texts,
          "Model description file of detector inference engine for CPU device is missing!!"));
    } else {
      // The fixture catalogue has no person network this engine can run.
      EXPECT_EQ(result, -2);
      EXPECT_TRUE(PersonTestHasText(
          texts, "Create Async Person Detector with detection model(10) is failed. ret = 1 ."));
      EXPECT_TRUE(PersonTestHasText(
          texts, "Inference engine of detector for CPU device is not supported!!"));
    }
    recognizer->Release();
  }
  // Detaches the sink before it goes out of scope at the end of the test.
  Logger::LogMessage::SetLogSink(nullptr);
}

}  // namespace
