#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogMessage.h"
#include "OrviCameraRecognizer.h"
#include "OrviQualityCheckTask.h"
#include "OrviSDK/FR_CameraQualityRecords.h"
#include "OrviSDK/FR_Result.h"
#include "OrviVideoSample.h"
#include "camera_test_setup.h"
#include "face_test/temp_dir.h"
#include "ondra_bridge_util.h"
#include "recording_sink.h"

// Reaches the state that no operation shows.
class OrviCameraQualityTestAccess {
 public:
  // The cast is not checked at run time, so the pointer must come from a real recognizer, as the
  // one made by the fixture does.
  static OrviCameraRecognizer* Of(IOrviCameraRecognizer* r) {
    return static_cast<OrviCameraRecognizer*>(r);
  }
  // The engine set-up alone, as the recognizer thread runs it; events are then handled inline.
  static int32_t SetUpEngine(IOrviCameraRecognizer* r, const FR_CameraRecognizerConfig& config,
                             IOrviCameraRecognizerHandler* handler) {
    // Only the inference set-up is called below, so the paths and the handler have to be put in
    // place by hand first.
    Of(r)->m_appBundlePath = config.appBundlePath;
    Of(r)->m_appDataPath = config.appDataPath;
    Of(r)->m_pResultHandler = handler;
    return Of(r)->InitializeInferenceEngine(config);
  }
  static void FinalizeEngine(IOrviCameraRecognizer* r) { Of(r)->FinalizeInferenceEngine(); }
  // Enters just the id, with a null camera behind it: a lookup finds the entry, but there is no
  // camera to work with.
  static void AddCamera(IOrviCameraRecognizer* r, uint64_t id) {
    std::lock_guard<std::recursive_mutex> lock(Of(r)->m_cameraMapMutex);
    Of(r)->m_cameras[id] = nullptr;
  }
  // Reads the flag and not the extractor itself, so it also shows a value forced by
  // SetQualityExtractors.
  static bool HasMaskQualityExtractor(IOrviCameraRecognizer* r) {
    return Of(r)->m_hasMaskQualityExtractor;
  }
  // Changes the flags only and loads or drops no extractor. Claiming a masked extractor that was
  // never loaded is how a test makes the masked part fail with -8.
  static void SetQualityExtractors(IOrviCameraRecognizer* r, bool plain, bool masked) {
    Of(r)->m_hasQualityExtractor = plain;
    Of(r)->m_hasMaskQualityExtractor = masked;
  }
  // A task waiting for the verifier under `frame`, as a verifier submission leaves it.
  static void AwaitVerifier(IOrviCameraRecognizer* r, HVF::Frame* frame,
                            std::shared_ptr<OrviQualityCheckTask> task) {
    // Answers may take tasks out of this map on another thread, so it is changed under the lock
    // that Waiting uses too.
    std::lock_guard<std::recursive_mutex> lock(Of(r)->m_qualityMapMutex);
    Of(r)->m_verifyTasks[frame] = std::move(task);
  }
  // Adds up the three maps under one lock. A task that waits for the verifier and for an extractor
  // counts once in each map, so the sum is the number of open parts, not of tasks; 0 means that
  // nothing is outstanding.
  static size_t Waiting(IOrviCameraRecognizer* r) {
    std::lock_guard<std::recursive_mutex> lock(Of(r)->m_qualityMapMutex);
    return Of(r)->m_verifyTasks.size() + Of(r)->m_qualityExtractTasks.size() +
           Of(r)->m_maskQualityExtractTasks.size();
  }
  // A timeout of 0 only polls the event, so the call returns at once in either state.
  static bool ErrorRaised(IOrviCameraRecognizer* r) { return Of(r)->m_errorEvent.Wait(0); }
  // Turns false as soon as the recognizer gives up its own pointer. The extractor may live on
  // after that while someone else still uses it, which is the difference that
  // ReleaseWaitsForAnAnswerStillInsideAnExtractor measures.
  static bool HoldsPoseExtractor(IOrviCameraRecognizer* r) {
    return Of(r)->EngineObject(Of(r)->m_spFacePoseExtractor) != nullptr;
  }
};

namespace {

using QualityAccess = OrviCameraQualityTestAccess;
using BaseObject::scoped_refptr;

constexpr uint64_t kQualityCamera = 7;
constexpr uint64_t kQualityFrameNumber = 31;
constexpr uint32_t kQualityImageWidth = 1280;
constexpr uint32_t kQualityImageHeight = 720;
// Half the image in both directions, so coordinates double on their way to the handler: a face at
// x 100 in the engine frame arrives with left 200.
constexpr uint32_t kQualityFrameWidth = 640;
constexpr uint32_t kQualityFrameHeight = 360;

// A camera frame kept in an engine frame of half its size. The engine frame is only a key for
// the stand-in engine, which never reads it.
class QualityTestFrame : public BaseObject::RefCountedObject<IOrviVideoFrame> {
 public:
  int32_t GetInfo(FR_VideoFrameAllocateInfo* info) override {
    *info = {sizeof(*info), kQualityFrameWidth, kQualityFrameHeight, kQualityImageWidth,
             kQualityImageHeight};
    return 0;
  }
  // Hands out the address of a member, so it is valid just as long as this frame object lives.
  int32_t GetNativeFrame(void** frame) override {
    *frame = &key_;
    return 0;
  }
  // Gives the same address as GetNativeFrame, so an answer posted under this key meets the task
  // filed for the frame. It must not be followed: a single char lies behind it.
  HVF::Frame* Key() { return reinterpret_cast<HVF::Frame*>(&key_); }

 private:
  // Only the address counts. Two live frames cannot share it, which gives each one a key of its
  // own.
  char key_ = 0;
};

enum class QualityCallKind { kChecked, kCheckError, kFaceImages, kFaceImagesError };

// Keeps the arguments of one callback for later. The structs are copied as they are, so pointers
// inside results and request must not be followed once the callback has returned; the vectors hold
// the contents of those arrays instead.
struct QualityCall {
  QualityCallKind kind;
  uint64_t cameraId = 0;
  // Tells a missing frame info from one whose frame number is 0. Engine errors that belong to no
  // frame arrive without it.
  bool hasInfo = false;
  uint64_t frameNumber = 0;
  int32_t code = 0;
  FR_QualityCheckResults results{};
  std::vector<FR_QualityDetectResult> verdicts;
  std::vector<FR_FaceInfo> faces;
  FR_ExtractRequest request{};
  std::vector<uint8_t> extractFaces;
  std::vector<float> faceImageScales;
};

// Stores the callbacks in the order of their arrival. A callback may run on an engine thread while
// the test reads, so the list is reached only under the mutex.
class QualityHandler : public camera_test::QuietHandler {
 public:
  void OnFaceImagesExtracted(uint64_t camera, const FR_VideoFrameInfo* info,
                             const FR_FaceImages*) override {
    Add(Start(QualityCallKind::kFaceImages, camera, info));
  }
  void OnFaceImagesExtractionError(uint64_t camera, const FR_VideoFrameInfo* info,
                                   int32_t code) override {
    QualityCall call = Start(QualityCallKind::kFaceImagesError, camera, info);
    call.code = code;
    Add(std::move(call));
  }
  void OnFaceQualityChecked(uint64_t camera, const FR_VideoFrameInfo* info,
                            const FR_QualityCheckResults* results,
                            FR_ExtractRequest* request) override {
    QualityCall call = Start(QualityCallKind::kChecked, camera, info);
    call.results = *results;
    const uint32_t n = results->faceCount;
    // With no faces the arrays are left alone, and the four vectors of the record stay empty.
    if (n != 0) {
      call.verdicts.assign(results->qualityResults, results->qualityResults + n);
      call.faces.assign(results->faceInfos, results->faceInfos + n);
      call.extractFaces.assign(request->extractFaces, request->extractFaces + n);
      call.faceImageScales.assign(request->faceImageScales, request->faceImageScales + n);
    }
    // Copied before the handler writes its answer below, so the record shows the request as the
    // recognizer offered it.
    call.request = *request;
    Add(std::move(call));
    // Writing into the request is how a handler orders a further extraction from the checked
    // faces; the initial 0 asks for none.
    request->extractOptions = askedExtraction;
  }
  void OnFaceQualityCheckError(uint64_t camera, const FR_VideoFrameInfo* info,
                               int32_t code) override {
    QualityCall call = Start(QualityCallKind::kCheckError, camera, info);
    call.code = code;
    Add(std::move(call));
  }

  // Returns a copy, so a test can go through the calls while further ones come in.
  std::vector<QualityCall> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t Count() { return Calls().size(); }

  // What the handler asks to extract from the checked faces.
  std::atomic<int32_t> askedExtraction{0};

 private:
  // Fills in what the four callbacks have in common. A null info is accepted and leaves the frame
  // number at 0.
  static QualityCall Start(QualityCallKind kind, uint64_t camera, const FR_VideoFrameInfo* info) {
    QualityCall call;
    call.kind = kind;
    call.cameraId = camera;
    call.hasInfo = info != nullptr;
    call.frameNumber = info != nullptr ? info->frameNumber : 0;
    return call;
  }
  void Add(QualityCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::mutex mutex_;
  std::vector<QualityCall> calls_;
};

HVF::FaceBox QualityBox(float x) {
  HVF::FaceBox box{};
  box.x = x;
  box.y = 20.0f;
  box.xe = x + 40.0f;
  box.ye = 70.0f;
  box.score = 0.9f;
  return box;
}

// All other entries stay zero, so the mask entry alone decides whether the face counts as masked.
HVF::FaceMaskOcclusion QualityOcclusion(bool masked) {
  HVF::FaceMaskOcclusion occlusion{};
  occlusion.occluded[HVF::kFaceMaskEntry] = masked;
  return occlusion;
}

// Gives each test its own recognizer, with log sink and handler. A test calls SetUpEngine first,
// since that is where the handler and the camera id are made known to the recognizer.
class CameraQualityTest : public orvi_test::FakeOndraTest {
 protected:
  void SetUpWithEngine() override {
    recognizer_ = camera_test::NewRecognizer();
    ASSERT_TRUE(recognizer_);
    Logger::LogMessage::SetLogSink(&sink_);
  }
  void TearDownWithEngine() override {
    // SetUpEngine started the engine part directly, so it is also ended directly, while handler
    // and sink are still there for late answers. After a test that has finalized already, this is
    // a second call. The recognizer reference is dropped before the sink is detached.
    if (recognizer_) QualityAccess::FinalizeEngine(recognizer_.get());
    recognizer_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
  }

  // preference 0x40 adds the masked-face models, among them the masked quality extractor.
  void SetUpEngine(bool verifier, int32_t preference = 0, int32_t advancedLevel = 0) {
    // Set before the engine set-up, this decides who judges the faces: with true the verifier is
    // asked, with false the recognizer runs its own blur check.
    bool enabled = verifier;
    ASSERT_EQ(recognizer_->SetProperty("QualityVerifierEnabled", &enabled, nullptr), FR_OK);
    // Bundle and data path are members, so the texts outlive the configuration that is built from
    // them.
    bundle_ = orvi_test::FakeOndraDir();
    dataPath_ = data_.path().string();
    FR_CameraRecognizerConfig config = camera_test::RecognizerConfig(bundle_, dataPath_, 10);
    config.preference = preference;
    config.advancedExtractionModelSpeedLevel = advancedLevel;
    ASSERT_EQ(QualityAccess::SetUpEngine(recognizer_.get(), config, &handler_), FR_OK);
    QualityAccess::AddCamera(recognizer_.get(), kQualityCamera);
  }

  // Makes a sample over a new engine frame. A test that has to answer for the frame by hand asks
  // for it through the second parameter and uses its Key.
  std::shared_ptr<OrviVideoSample> NewSample(scoped_refptr<QualityTestFrame>* frame = nullptr) {
    QualityTestFrame* made = nullptr;
    EXPECT_TRUE(BaseObject::CreateRefCounted<QualityTestFrame>(&made));
    FR_VideoFrameInfo info{};
    info.size = sizeof(info);
    info.frameNumber = kQualityFrameNumber;
    auto sample = std::make_shared<OrviVideoSample>(info, made);
    if (frame != nullptr) *frame = made;
    // Gives up the reference from the creation. From here on the frame is kept by the sample and,
    // if it was asked for, by the caller's pointer.
    made->Release();
    return sample;
  }

  // The entry the extraction delivery calls, with no features, attributes or face images.
  int32_t Check(const std::shared_ptr<OrviVideoSample>& sample,
                const std::vector<HVF::FaceBox>& boxes,
                const std::vector<HVF::FaceMaskOcclusion>& occlusions, int32_t checks,
                std::vector<uint8_t> selection, int32_t minLevel = 1, int32_t blurMode = 3,
                bool faceImages = false) {
    FR_VideoFrameAllocateInfo info{};
    info.size = sizeof(info);
    // A sample without a frame leaves the sizes at zero and is passed on all the same, so that the
    // refusal comes from the tested entry and not from this helper.
    if (sample->GetFrame()) sample->GetFrame()->GetInfo(&info);
    // Face-image regions in image pixels: each face's box, doubled.
    std::vector<FR_Rectangle> rects;
    // The box of QualityBox(10) runs from (10, 20) to (50, 70) and becomes the region from (20,
    // 40) to (100, 140), since the image is twice as large as the engine frame.
    for (const HVF::FaceBox& box : boxes) {
      rects.push_back({static_cast<int16_t>(box.x * 2), static_cast<int16_t>(box.y * 2),
                       static_cast<int16_t>(box.xe * 2), static_cast<int16_t>(box.ye * 2)});
    }
    // An empty selection is handed over as null, which counts as no face selected. The entry
    // answers FR_OK once it has taken care of the faces, even if a part failed, and 1 if there was
    // nothing to check.
    return QualityAccess::Of(recognizer_.get())
        ->HandleFaceQualityCheck(kQualityCamera, sample, info, false, faceImages, rects, 0, 0,
                                 boxes, occlusions, {}, {}, {}, {}, true, checks,
                                 selection.empty() ? nullptr : selection.data(), minLevel,
                                 blurMode);
  }

  // Counts the lines that contain the text since the test began. Rows of a table add up, so each
  // row has to look for a text that no earlier row has logged.
  size_t Logged(const std::string& text) {
    size_t count = 0;
    for (const auto& line : sink_.Texts()) count += line.find(text) != std::string::npos;
    return count;
  }

  face_test::TempDir data_;
  std::string bundle_;
  std::string dataPath_;
  orvi_test::RecordingSink sink_;
  QualityHandler handler_;
  // Emptied in the teardown. As the last member it would also be destroyed first, ahead of the
  // handler and the sink it reports to.
  scoped_refptr<IOrviCameraRecognizer> recognizer_;
};

TEST(OrviQualityCheckTask, HoldsOneResultPerFaceFromItsCreation) {
  // Two faces, the second one masked, and a task that waits for 0x304: 0x100 is the plain
  // extractor's part, 0x200 the masked one's, and 0x4 the blur. The checks asked for are 0x104,
  // with blur mode 2 and lowest quality level 1.
  OrviQualityCheckTask task(1, false, false, {}, nullptr, 0, 0, {QualityBox(1), QualityBox(2)},
                            {QualityOcclusion(false), QualityOcclusion(true)}, {}, {}, {}, {},
                            0x304, 0x104, 2, 1);
  ASSERT_EQ(task.GetQualityCheckResults().size(), 2u);
  // The size is filled in at creation, so a face that never gets an answer is still delivered as a
  // well-formed record.
  for (const auto& result : task.GetQualityCheckResults()) EXPECT_EQ(result.size, 64u);
  EXPECT_EQ(task.GetFrameInfo().size, 32u);
  EXPECT_EQ(task.GetDetectType(), 0x104);
  EXPECT_TRUE(task.IsMasked(1));
  EXPECT_FALSE(task.IsMasked(2)) << "a face without a record wears no mask";
  EXPECT_FALSE(task.IsCompleted(0x304));
  // A plain-part answer covers only the plain face; the masked part's failure completes the task.
  std::vector<HVF::HVFFaceAttr> records(2);
  // Record 0 gives the plain face level 2. Record 1 is marked as masked and carries level 0, which
  // is under the lowest level 1 and would fail the face if the plain part's answer were applied to
  // it.
  records[0].quality_level = 2;
  records[0].quality_score = 0.8f;
  records[1].mask_occlusion.occluded[HVF::kFaceMaskEntry] = true;
  records[1].quality_level = 0;
  EXPECT_TRUE(task.SetResult(0x100, records));
  EXPECT_EQ(task.GetQualityCheckResults()[0].qualityLevel, 2);
  EXPECT_EQ(task.GetQualityCheckResults()[1].qualityLevel, 0) << "not the plain part's face";
  // This is the line that tells: level 0 is also the value from the creation, but a judged level 0
  // would have set 0x100 here.
  EXPECT_EQ(task.GetQualityCheckResults()[1].failedChecks, 0u);
  // A failed part counts as answered, since nothing more will come from it. Only 0x4 is open after
  // this, and the result set below closes it.
  task.SetResultError(0x200);
  EXPECT_FALSE(task.IsCompleted(0x304));
  task.SetResult(0x4, std::vector<FR_QualityDetectResult>(2));
  EXPECT_TRUE(task.IsCompleted(0x304));
}

TEST(OrviCameraQualityTrigger, WaitingFacesFillTheBatch) {
  // Keys in ascending order, so that the walk meets the tasks of 2, 3 and 4 faces in turn.
  static char frames[3];
  // Only the number of faces matters for the trigger size, so boxes stay zeroed and the sample is
  // null.
  auto task = [](size_t faces) {
    return std::make_shared<OrviQualityCheckTask>(
        1, false, false, std::vector<HVF::CropRect>{}, nullptr, 0, 0,
        std::vector<HVF::FaceBox>(faces), std::vector<HVF::FaceMaskOcclusion>{},
        std::vector<HVF::HVFFeatureVector>{}, std::vector<HVF::HVFFeatureVector>{},
        std::vector<HVF::FaceAgeGenderEmotion>{}, std::vector<HVF::HVFPose>{}, 0x20u, 0x20, 3, 1);
  };
  OrviCameraRecognizer::QualityTaskMap waiting;
  // The map sorts by pointer and the array's addresses ascend, so the order of these three
  // insertions has no influence on the walk.
  waiting[reinterpret_cast<HVF::Frame*>(&frames[2])] = task(4);
  waiting[reinterpret_cast<HVF::Frame*>(&frames[0])] = task(2);
  waiting[reinterpret_cast<HVF::Frame*>(&frames[1])] = task(3);
  struct Case {
    uint32_t faces;
    uint32_t preferred;
    uint32_t size;
  };
  // The sum starts with the new task's own faces and takes up the waiting tasks one by one. In the
  // third row 1 + 2 + 3 + 4 = 10 stays under 20, so the walk ends with the map and not with the
  // batch. In the last row 7 is already over 6, and the batch size itself is the answer.
  const Case cases[] = {
      {1, 6, 6},    // 3, 6, then 10 passes 6
      {1, 0, 3},    // only the first waiting task, at most 4
      {1, 20, 10},  // the whole table
      {7, 6, 6},    // the task alone passes the batch
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OrviCameraRecognizer::QualityTriggerSize(waiting, c.faces, c.preferred), c.size)
        << c.faces << " " << c.preferred;
  }
  // The bounds without waiting tasks: no faces still give a size of 1, and 9 faces without a
  // preferred batch are held to 4.
  EXPECT_EQ(OrviCameraRecognizer::QualityTriggerSize({}, 0, 0), 1u);
  EXPECT_EQ(OrviCameraRecognizer::QualityTriggerSize({}, 9, 0), 4u);
}

TEST_F(CameraQualityTest, VerifierVerdictsMergeUnderTheTaskRules) {
  SetUpEngine(true);
  struct Case {
    const char* name;
    int32_t checks;
    int32_t blurMode;
    int32_t minLevel;
    bool qualityExtractor;
    HVF::FR_QualityDetectResult verdict;
    uint32_t failed;
    int32_t blurLevel;
    int32_t glassesLevel;
    int32_t qualityLevel;
  };
  // The score is the same in all rows and the angles stay zero, so rows differ only in the issue
  // bits and the two levels given here.
  auto verdict = [](int32_t issues, int32_t blur, int32_t level) {
    HVF::FR_QualityDetectResult v{};
    v.issue_flags = issues;
    v.blur_level = blur;
    v.quality_level = level;
    v.quality_score = 0.5f;
    return v;
  };
  // Issue bits of the engine and check bits of the task are numbered apart: issue 0x100, hidden
  // eyebrows, is reported as check 0x2, while check 0x100 is the quality level. Blur is judged by
  // level and mode, not by the engine's bit: level 1 fails in mode 2 and passes in mode 3. A blur
  // that was not asked for is delivered as -1, glasses as 0. The last two rows switch the quality
  // extractor off, so the verifier's level 1 counts; it fails against a lowest level of 2 and
  // passes against 1.
  const Case cases[] = {
      {"blur mode 2 takes only sharp faces", 0x4, 2, 1, true, verdict(0, 1, 2), 0x4, 1, 0, 0},
      {"blur mode 3 takes level 1", 0x4, 3, 1, true, verdict(0, 1, 2), 0x0, 1, 0, 0},
      {"blur mode 3 fails level 0", 0x4, 3, 1, true, verdict(0x4, 0, 2), 0x4, 0, 0, 0},
      {"blur mode 0 takes level 2", 0x4, 0, 1, true, verdict(0, 2, 2), 0x0, 2, 0, 0},
      {"the engine's blur bit alone fails nothing", 0x20, 3, 1, true, verdict(0x4, 0, 2), 0x0, -1,
       0, 0},
      {"glasses not requested", 0x2, 3, 1, true, verdict(0x80, 2, 2), 0x0, -1, 0, 0},
      {"glasses requested", 0x80, 3, 1, true, verdict(0x80, 2, 2), 0x80, -1, 2, 0},
      {"hidden eyebrows are occlusion", 0x2, 3, 1, true, verdict(0x100, 2, 2), 0x2, -1, 0, 0},
      {"quality level 1 under 2", 0x100, 3, 2, false, verdict(0, 2, 1), 0x100, -1, 0, 1},
      {"quality level 1 at 1", 0x100, 3, 1, false, verdict(0, 2, 1), 0x0, -1, 0, 1},
  };
  for (const Case& c : cases) {
    // Has to come before the task is built, because the parts ToQualityTaskOptions names depend on
    // the extractors the recognizer has: with a masked one, 0x100 turns into 0x300.
    QualityAccess::SetQualityExtractors(recognizer_.get(), c.qualityExtractor, false);
    scoped_refptr<QualityTestFrame> frame;
    auto sample = NewSample(&frame);
    const uint32_t target = QualityAccess::Of(recognizer_.get())->ToQualityTaskOptions(c.checks);
    auto task = std::make_shared<OrviQualityCheckTask>(
        kQualityCamera, false, false, std::vector<HVF::CropRect>{}, sample, 0, 0,
        std::vector<HVF::FaceBox>{QualityBox(10)}, std::vector<HVF::FaceMaskOcclusion>{},
        std::vector<HVF::HVFFeatureVector>{}, std::vector<HVF::HVFFeatureVector>{},
        std::vector<HVF::FaceAgeGenderEmotion>{}, std::vector<HVF::HVFPose>{}, target, c.checks,
        c.blurMode, c.minLevel);
    QualityAccess::AwaitVerifier(recognizer_.get(), frame->Key(), task);
    const size_t before = handler_.Count();
    ASSERT_TRUE(QualityAccess::Of(recognizer_.get())
                    ->OnFaceQualityVerifierFinish(frame->Key(), &c.verdict, 1))
        << c.name;
    const auto calls = handler_.Calls();
    ASSERT_EQ(calls.size(), before + 1) << c.name;
    const QualityCall& call = calls.back();
    ASSERT_EQ(call.kind, QualityCallKind::kChecked) << c.name;
    ASSERT_EQ(call.verdicts.size(), 1u) << c.name;
    const FR_QualityDetectResult& r = call.verdicts[0];
    EXPECT_EQ(r.size, 64u) << c.name;
    EXPECT_EQ(r.failedChecks, c.failed) << c.name;
    EXPECT_EQ(r.blurLevel, c.blurLevel) << c.name;
    EXPECT_EQ(r.blurLevel2, c.blurLevel) << c.name;
    EXPECT_EQ(r.glassesLevel, c.glassesLevel) << c.name;
    EXPECT_EQ(r.qualityLevel, c.qualityLevel) << c.name;
    // A second answer for the frame finds no task.
    EXPECT_FALSE(QualityAccess::Of(recognizer_.get())
                     ->OnFaceQualityVerifierFinish(frame->Key(), &c.verdict, 1))
        << c.name;
    // The first answer took the task out of the map, so the repeated one is refused and the
    // handler hears nothing more.
    EXPECT_EQ(handler_.Count(), before + 1) << c.name;
  }
}

TEST_F(CameraQualityTest, DeliveryCarriesTheFramesFacesAndADefaultRequest) {
  SetUpEngine(true);
  scoped_refptr<QualityTestFrame> frame;
  auto sample = NewSample(&frame);
  // Two faces with one check, 0x20, parked by hand so that the test can choose both verdicts
  // itself.
  auto task = std::make_shared<OrviQualityCheckTask>(
      kQualityCamera, false, false, std::vector<HVF::CropRect>{}, sample, 0, 0,
      std::vector<HVF::FaceBox>{QualityBox(10), QualityBox(100)},
      std::vector<HVF::FaceMaskOcclusion>{}, std::vector<HVF::HVFFeatureVector>{},
      std::vector<HVF::HVFFeatureVector>{}, std::vector<HVF::FaceAgeGenderEmotion>{},
      std::vector<HVF::HVFPose>{}, 0x20u, 0x20, 3, 1);
  QualityAccess::AwaitVerifier(recognizer_.get(), frame->Key(), task);
  // Only the second verdict carries the head angle issue, which belongs to check 0x20. Both yaws
  // must be passed on, but only the second face may fail.
  HVF::FR_QualityDetectResult verdicts[2]{};
  verdicts[0].yaw = 12.0f;
  verdicts[1].yaw = -40.0f;
  verdicts[1].issue_flags = HVF::QUALITY_ISSUE_HEAD_ANGLE;
  ASSERT_TRUE(
      QualityAccess::Of(recognizer_.get())->OnFaceQualityVerifierFinish(frame->Key(), verdicts, 2));
  const auto calls = handler_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  const QualityCall& call = calls[0];
  EXPECT_EQ(call.cameraId, kQualityCamera);
  EXPECT_EQ(call.frameNumber, kQualityFrameNumber);
  EXPECT_EQ(call.results.size, 56u);
  EXPECT_EQ(call.results.imageWidth, kQualityImageWidth);
  EXPECT_EQ(call.results.imageHeight, kQualityImageHeight);
  // Face count and array lengths have to agree, because the handler reads as many entries as the
  // count says.
  EXPECT_EQ(call.results.faceCount, 2u);
  ASSERT_EQ(call.faces.size(), 2u);
  // Faces in image pixels: the engine frame is half the camera picture.
  EXPECT_EQ(call.faces[1].left, 200);
  EXPECT_EQ(call.verdicts[0].yaw, 12.0f);
  EXPECT_EQ(call.verdicts[0].failedChecks, 0u);
  EXPECT_EQ(call.verdicts[1].yaw, -40.0f);
  EXPECT_EQ(call.verdicts[1].failedChecks, 0x20u);
  // What a handler finds before it writes anything: no extraction is ordered, yet each face is
  // already selected at scale 1 and the rectangle covers the whole image. Setting extractOptions
  // is therefore enough to order something for all faces.
  EXPECT_EQ(call.request.size, 64u);
  EXPECT_EQ(call.request.extractOptions, 0);
  EXPECT_EQ(call.extractFaces, (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(call.faceImageScales, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(call.request.imageRect.right, static_cast<int16_t>(kQualityImageWidth));
  EXPECT_EQ(call.request.imageRect.bottom, static_cast<int16_t>(kQualityImageHeight));
  EXPECT_EQ(call.request.imageScale, 1.0f);
  EXPECT_EQ(call.request.extractImage, 0);
  EXPECT_EQ(call.request.extractFaceImages, 0);
}

TEST_F(CameraQualityTest, ShortVerdictListLeavesTheOtherFacesZero) {
  SetUpEngine(true);
  script_->answer_shortfall = 2;
  auto sample = NewSample();
  ASSERT_EQ(Check(sample, {QualityBox(10), QualityBox(20), QualityBox(30)}, {}, 0x20, {1, 1, 1}),
            FR_OK);
  // The answer may come from another thread, so the test waits for the count before it reads the
  // record.
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return handler_.Count() == 1; }));
  const auto calls = handler_.Calls();
  ASSERT_EQ(calls[0].kind, QualityCallKind::kChecked);
  ASSERT_EQ(calls[0].results.faceCount, 3u);
  ASSERT_EQ(calls[0].verdicts.size(), 3u);
  EXPECT_EQ(calls[0].verdicts[0].yaw, 10.0f);
  // Faces without a verdict keep the state from the task's creation: a valid size, zero angles and
  // no failed check. To the handler they look like faces that passed; the warning in the log is
  // the trace of the short answer.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(calls[0].verdicts[i].size, 64u);
    EXPECT_EQ(calls[0].verdicts[i].yaw, 0.0f);
    EXPECT_EQ(calls[0].verdicts[i].failedChecks, 0u);
  }
  EXPECT_EQ(Logged("Verify face quality unexpected"), 1u);
  // A short answer still closes the task, and no entry may stay behind in the maps.
  EXPECT_EQ(QualityAccess::Waiting(recognizer_.get()), 0u);
}

TEST_F(CameraQualityTest, AllMaskedFacesWaitOnlyForTheMaskedPart) {
  SetUpEngine(true, 0x40);
  ASSERT_TRUE(QualityAccess::HasMaskQualityExtractor(recognizer_.get()));
  // With the masked extractor present, a request for quality covers two parts, 0x100 for plain
  // faces and 0x200 for masked ones.
  EXPECT_EQ(QualityAccess::Of(recognizer_.get())->ToQualityTaskOptions(0x100), 0x300u);
  auto sample = NewSample();
  ASSERT_EQ(Check(sample, {QualityBox(10), QualityBox(30)},
                  {QualityOcclusion(true), QualityOcclusion(true)}, 0x100, {1, 1}),
            FR_OK);
  // Both faces are masked, so the plain part has nothing to send and must count as done from the
  // start. Otherwise the task would wait for an answer that no one gives, and this would time out.
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return handler_.Count() == 1; }));
  // Only the masked extractor was asked: the plain part had no face, the verifier no check.
  EXPECT_EQ(script_->enqueue_calls, 1);
  const auto calls = handler_.Calls();
  ASSERT_EQ(calls[0].kind, QualityCallKind::kChecked);
  ASSERT_EQ(calls[0].verdicts.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const FR_QualityDetectResult& r = calls[0].verdicts[i];
    // The stand-in scores a face by its box and gives level 0, under the lowest level 1.
    EXPECT_EQ(r.qualityScore, i == 0 ? 10.0f : 30.0f);
    EXPECT_EQ(r.qualityLevel, 0);
    EXPECT_EQ(r.failedChecks, 0x100u);
  }
}

TEST_F(CameraQualityTest, SelectedFacesMakeTheTask) {
  SetUpEngine(true);
  auto sample = NewSample();
  struct Case {
    int32_t checks;
    std::vector<uint8_t> selection;
    int32_t result;
    std::vector<float> yaws;  // of the delivered faces
  };
  // In the first row the middle face is left out before the task is built, so the second delivered
  // verdict belongs to the box at 30. The other rows leave nothing to do, by a selection of zeros,
  // by no selection or by no checks, and answer 1.
  const std::vector<Case> cases = {
      {0x20, {1, 0, 1}, FR_OK, {10.0f, 30.0f}},
      {0x20, {0, 0, 0}, 1, {}},
      {0x20, {}, 1, {}},
      {0, {1, 1, 1}, 1, {}},
  };
  for (const Case& c : cases) {
    script_->enqueue_calls = 0;
    const size_t before = handler_.Count();
    ASSERT_EQ(Check(sample, {QualityBox(10), QualityBox(20), QualityBox(30)}, {}, c.checks,
                    c.selection),
              c.result);
    // Nothing was submitted, so no delivery will come and waiting for one would fail the row.
    if (c.result == 1) {
      EXPECT_EQ(script_->enqueue_calls, 0);
      continue;
    }
    ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return handler_.Count() == before + 1; }));
    // Taken by value: Calls returns a temporary vector, and a reference to its last element would
    // dangle.
    const QualityCall call = handler_.Calls().back();
    ASSERT_EQ(call.verdicts.size(), c.yaws.size());
    for (size_t i = 0; i < c.yaws.size(); ++i) EXPECT_EQ(call.verdicts[i].yaw, c.yaws[i]);
  }
  // A sample without a frame is refused before anything else.
  const auto empty = std::make_shared<OrviVideoSample>(FR_VideoFrameInfo{}, nullptr);
  EXPECT_EQ(Check(empty, {QualityBox(10)}, {}, 0x20, {1}), FR_OUT_OF_MEMORY);
}

TEST_F(CameraQualityTest, RefusedPartsDeliverOnceAndReportNoFailure) {
  SetUpEngine(true);
  struct Case {
    const char* name;
    int32_t checks;
    const char* logged;
  };
  // Check 0x20 needs the verifier alone; 0x120 adds the quality extractor. The second row looks
  // for the extractor's message, because the verifier's has been logged in the first row already
  // and would be counted twice.
  const Case cases[] = {
      {"verifier refused", 0x20, "Failed to do quality verify-2"},
      {"quality extractor and verifier refused", 0x120, "Failed to extract quality -2"},
  };
  script_->refuse_enqueue = true;
  for (const Case& c : cases) {
    const size_t before = handler_.Count();
    auto sample = NewSample();
    // Delivered at once, with what the parts gathered: the caller has nothing to report.
    ASSERT_EQ(Check(sample, {QualityBox(10)}, {}, c.checks, {1}), FR_OK) << c.name;
    // Read without waiting: when the parts are refused at submission, the delivery has taken place
    // before Check returns.
    const auto calls = handler_.Calls();
    ASSERT_EQ(calls.size(), before + 1) << c.name;
    EXPECT_EQ(calls.back().kind, QualityCallKind::kChecked) << c.name;
    EXPECT_EQ(Logged(c.logged), 1u) << c.name;
    EXPECT_EQ(QualityAccess::Waiting(recognizer_.get()), 0u) << c.name;
  }
  // A masked part without its extractor fails beside two parts that answer: the last answer
  // delivers, once, with the answered results.
  script_->refuse_enqueue = false;
  // The flag claims a masked extractor that was not loaded. Quality then means a plain and a
  // masked part, so 0x120 opens three parts, of which the masked one fails at once.
  QualityAccess::SetQualityExtractors(recognizer_.get(), true, true);
  const size_t before = handler_.Count();
  ASSERT_EQ(Check(NewSample(), {QualityBox(10)}, {}, 0x120, {1}), FR_OK);
  EXPECT_EQ(Logged("Failed to extract mask quality -8"), 1u);
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return handler_.Count() == before + 1; }));
  // Polled and not read once, since the handler's call may be visible a moment before the last
  // entry has left the maps.
  EXPECT_TRUE(orvi_test::EventuallyTrue([&] { return QualityAccess::Waiting(recognizer_.get()) == 0; }));
  const auto calls = handler_.Calls();
  // Counted again after the maps are empty: a second delivery by the other answer would show here.
  ASSERT_EQ(calls.size(), before + 1);
  for (const QualityCall& call : calls) EXPECT_EQ(call.kind, QualityCallKind::kChecked);
  // The score comes from the extractor and the yaw from the verifier. Both are 10, after the box,
  // so the one delivery holds both answers.
  EXPECT_EQ(calls.back().verdicts.at(0).qualityScore, 10.0f);
  EXPECT_EQ(calls.back().verdicts.at(0).yaw, 10.0f);
}

// The engine objects are released (as Finalize does) while a verifier answer is on its way
// into the extraction step: the answer is held inside the pose extractor's enqueue, and the pose
// extractor is the first object to go. The recognizer lets go of it, but it stays until the
// answer has left it; then everything goes.
TEST_F(CameraQualityTest, ReleaseWaitsForAnAnswerStillInsideAnExtractor) {
  SetUpEngine(true, 0, 10);
  // The handler orders a further extraction while it receives the verdict, and the thread that
  // brought the verdict goes on to submit it. That is how an answer comes to be inside an
  // extractor.
  handler_.askedExtraction = 0x80;
  script_->hold_next_enqueue = true;
  auto sample = NewSample();
  ASSERT_EQ(Check(sample, {QualityBox(10)}, {}, 0x20, {1}), FR_OK);
  ASSERT_TRUE(script_->WaitUntilEnqueueHeld(std::chrono::seconds(60)));
  // Needs a thread of its own: the release cannot finish while the answer is held, and on this
  // thread it would keep the test from ever letting the answer go.
  std::thread releasing([&] { QualityAccess::FinalizeEngine(recognizer_.get()); });
  // The outcome is stored and checked only after the join. An assertion that left the test here
  // would destroy a joinable std::thread, which ends the whole program.
  const bool taken = orvi_test::EventuallyTrue(
      [&] { return !QualityAccess::HoldsPoseExtractor(recognizer_.get()); });
  // Nothing can show that something does not happen; a destruction would come at once.
  const bool destroyedInUse = script_->HoldingWorkerGoesWithin(std::chrono::milliseconds(300));
  // Has to come before the join, which waits for the release, which in turn waits for the held
  // answer.
  script_->LetHeldEnqueueGo();
  releasing.join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(destroyedInUse);
  // Once the answer has left, the delayed destruction must have happened as well: no worker may
  // remain after the release returns.
  EXPECT_EQ(script_->workers_alive, 0);
  const auto calls = handler_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].kind, QualityCallKind::kChecked);
}

TEST_F(CameraQualityTest, EngineErrorsReachSlotElevenAndEndTheThread) {
  SetUpEngine(true);
  // Read first, so that the event seen at the end is known to come from the error call and not
  // from the set-up.
  EXPECT_FALSE(QualityAccess::ErrorRaised(recognizer_.get()));
  EXPECT_TRUE(QualityAccess::Of(recognizer_.get())->OnFaceQualityExtractionError());
  const auto calls = handler_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, QualityCallKind::kCheckError);
  // An engine error belongs to no single frame, so it is reported with camera 0 and without frame
  // info.
  EXPECT_EQ(calls[0].cameraId, 0u);
  EXPECT_FALSE(calls[0].hasInfo);
  EXPECT_EQ(calls[0].code, FR_FAIL);
  EXPECT_TRUE(QualityAccess::ErrorRaised(recognizer_.get()));
}

TEST_F(CameraQualityTest, OwnCheckJudgesBlurByTheVariance) {
  SetUpEngine(false);
  struct Case {
    const char* name;
    double deviation;
    int32_t checks;
    uint32_t failed;
    int32_t blurLevel;
    float reserved1;
  };
  // The variance is the square of the deviation: 10 gives 100 and is blurred, level 0, while 14
  // gives 196 and is sharp, level 2. reserved1 is 1 minus the variance over 370 and does not go
  // below zero: 196 gives about 0.4703, and 400 would give -0.081 but is delivered as 0. It is
  // filled in even when blur was not asked for; then only blurLevel stays at -1 and nothing fails.
  const Case cases[] = {
      {"deviation 10, blur asked", 10.0, 0x104, 0x4, 0, 1.0f - 100.0f / 370.0f},
      {"deviation 10, blur not asked", 10.0, 0x120, 0x0, -1, 1.0f - 100.0f / 370.0f},
      {"deviation 14 (variance 196) is sharp", 14.0, 0x4, 0x0, 2, 1.0f - 196.0f / 370.0f},
      {"deviation 20 (variance 400)", 20.0, 0x4, 0x0, 2, 0.0f},
  };
  for (const Case& c : cases) {
    script_->laplacian_deviation = c.deviation;
    const size_t before = handler_.Count();
    // Without dispatchers the check runs before the entry returns.
    ASSERT_EQ(Check(NewSample(), {QualityBox(10)}, {}, c.checks, {1}), FR_OK) << c.name;
    const auto calls = handler_.Calls();
    ASSERT_EQ(calls.size(), before + 1) << c.name;
    ASSERT_EQ(calls.back().kind, QualityCallKind::kChecked) << c.name;
    const FR_QualityDetectResult& r = calls.back().verdicts.at(0);
    EXPECT_EQ(r.failedChecks, c.failed) << c.name;
    EXPECT_EQ(r.blurLevel, c.blurLevel) << c.name;
    EXPECT_NEAR(r.reserved1, c.reserved1, 1e-6) << c.name;
    // No quality level is measured, and none fails.
    EXPECT_EQ(r.qualityLevel, -1) << c.name;
    EXPECT_EQ(r.qualityLevel2, -1) << c.name;
  }
  // Checks the arithmetic of the first two rows against a plain decimal number.
  EXPECT_NEAR(1.0f - 100.0f / 370.0f, 0.7297f, 1e-4);
}

TEST_F(CameraQualityTest, OwnCheckFailureIsReportedOnceAndNotDelivered) {
  SetUpEngine(false);
  struct Case {
    double deviation;
    bool faceImages;
    QualityCallKind kind;
    const char* logged;
  };
  // The stand-in's renderers measure but hand out no rendered pixels.
  const Case cases[] = {
      {-1.0, false, QualityCallKind::kCheckError, "The face image quality check error!!"},
      {10.0, true, QualityCallKind::kFaceImagesError, "The face image extraction error!!"},
  };
  for (const Case& c : cases) {
    script_->laplacian_deviation = c.deviation;
    const size_t before = handler_.Count();
    // The entry answers 0: the failure was reported, the caller has nothing more to report.
    ASSERT_EQ(Check(NewSample(), {QualityBox(10)}, {}, 0x4, {1}, 1, 3, c.faceImages), FR_OK);
    const auto calls = handler_.Calls();
    // Exactly one more call: the error takes the place of the verdicts, so no checked call may
    // come before or after it.
    ASSERT_EQ(calls.size(), before + 1) << c.logged;
    EXPECT_EQ(calls.back().kind, c.kind) << c.logged;
    // Unlike an engine error, this failure belongs to a known frame, so camera id and frame number
    // are reported with it.
    EXPECT_EQ(calls.back().cameraId, kQualityCamera);
    EXPECT_EQ(calls.back().frameNumber, kQualityFrameNumber);
    EXPECT_EQ(calls.back().code, FR_FAIL);
    EXPECT_EQ(Logged(c.logged), 1u);
  }
}

}  // namespace
