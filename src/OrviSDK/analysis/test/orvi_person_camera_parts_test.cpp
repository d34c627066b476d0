// The parts of the person camera recognizer: its capturer adapter, its event dispatch and the
// sizing of its frame resources.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AsyncPersonCameraRecognizerEventDispatcher.h"
#include "OrviPersonCameraCapturerAdapter.h"
#include "OrviPersonDetectTask.h"
#include "PersonFrameResources.h"
#include "PersonRecognizerEventDispatcher.h"
#include "RefCountedObject.h"
#include "face_test/build_dir.h"
#include "ondra_bridge_util.h"
#include "orvi_test_util.h"

namespace {

// A record with only its size set (the size of the type unless given).
template <class Record>
Record PersonPartsSized(uint32_t size = sizeof(Record)) {
  Record record{};
  record.size = size;
  return record;
}

// A frame with no native picture behind it; the adapter tests need only an object that can be
// counted and queued.
class PersonPartsFrame : public BaseObject::RefCountedObject<IOrviVideoFrame> {
 public:
  int32_t GetInfo(FR_VideoFrameAllocateInfo*) override { return 0; }
  int32_t GetNativeFrame(void**) override { return -6; }
};

class PersonPartsAllocator : public BaseObject::RefCountedObject<IOrviVideoFrameAllocator> {
 public:
  int32_t Initialize(const FR_VideoFrameAllocatorConfig*) override { return 0; }
  int32_t Finalize() override { return 0; }
  int32_t AllocateFrame(const FR_VideoFrameAllocateConfig*, void*,
                        IOrviVideoFrame** frame) override {
    // Makes a new frame for each request, with no pool limit, so a limit seen in the tests is the
    // adapter's own.
    return BaseObject::CreateRefCounted<PersonPartsFrame>(frame) ? 0 : -2;
  }
  int32_t GetStatus(FR_VideoFrameAllocatorStatus*) override { return 0; }
  int32_t SetMaxNumOfFrames(uint32_t) override { return 0; }
  int32_t SetProperty(const char*, void*, void*) override { return 0; }
  int32_t GetProperty(const char*, void*, void*) override { return 0; }
};

// A module capturer that records what reached it.
class PersonPartsCapturer
    : public BaseObject::RefCountedObject<IOrviCameraCapturer, IOrviImageStream> {
 public:
  bool QueryInterface(const uint32_t& id, void** out) override {
    // Interface 2 is offered only when a test asks for it, so both kinds of capturer can stand
    // behind the adapter.
    if (id == 2 && image_stream) return HandOut(static_cast<IOrviImageStream*>(this), out);
    return RefCountedObject::QueryInterface(id, out);
  }
  int32_t Start(const FR_CaptureConfig* config, IOrviVideoStreamHandler* handler) override {
    ++starts;
    // Copies the configuration, so a test can see what the adapter changed after its own record
    // was passed in.
    last_config = *config;
    this->handler = handler;
    return 0;
  }
  int32_t Stop() override {
    ++stops;
    return 0;
  }
  int32_t SetProperty(const char* key, void*, void*) override {
    last_key = key;
    return property_result;
  }
  // A value found nowhere else here, so getting 5 back shows that the call was passed through.
  int32_t GetProperty(const char*, void*, void*) override { return 5; }
  // The two overloads answer 41 and 42, which tells a test which of them was reached.
  int32_t AddImage(const FR_Image*, int64_t* out) override {
    *out = 41;
    return 0;
  }
  int32_t AddImage(const char*, int64_t* out) override {
    *out = 42;
    return 0;
  }

  bool image_stream = false;
  // Returned from SetProperty, which the adapter calls while it is being created, so a negative
  // value makes creation fail.
  int32_t property_result = 0;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::string last_key;
  FR_CaptureConfig last_config{};
  IOrviVideoStreamHandler* handler = nullptr;
};

class PersonPartsHandler : public IOrviVideoStreamHandler {
 public:
  void OnVideoFrame(const FR_VideoFrameInfo*, const FR_Image*, const FR_DepthMap*) override {
    ++frames;
    // Counts frames that arrive after the test has marked this handler as stopped.
    if (stopped) ++after_stop;
  }
  void OnEndOfStream() override { ++ends; }
  void OnError(int32_t) override { ++errors; }
  std::atomic<int> frames{0};
  std::atomic<int> ends{0};
  std::atomic<int> errors{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> after_stop{0};
};

class PersonAdapterTest : public testing::Test {
 protected:
  void SetUp() override {
    allocator_ = new PersonPartsAllocator();
    capturer_ = new PersonPartsCapturer();
    event_ = std::make_shared<hv_utility::thread::HVEvent>(false, false);
  }
  void TearDown() override {
    // The adapter is held as a raw pointer with one reference. A test that releases it early must
    // also set it to null, or it would be released twice.
    if (adapter_ != nullptr) adapter_->Release();
  }
  // The fixed 7 is the GPU number the adapter forces on the capturer, and 3 is the camera type it
  // reports.
  void Make(uint32_t max_queue = 1000) {
    ASSERT_EQ(OrviPersonCameraCapturerAdapter::CreateInstance(max_queue, 7, 3, allocator_.get(),
                                                              capturer_.get(), event_, &adapter_),
              0);
  }
  // Plays the part of the camera. With format 1000 the data pointer carries a frame object, not
  // pixels. The local reference ends with this method, so a queued frame must be kept alive by the
  // adapter.
  void Deliver(uint64_t stamp, uint32_t format = 1000) {
    BaseObject::scoped_refptr<IOrviVideoFrame> frame;
    ASSERT_EQ(allocator_->AllocateFrame(nullptr, nullptr, frame.put()), 0);
    FR_VideoFrameInfo info{sizeof(info), 0, stamp, stamp, 0};
    FR_Image image{sizeof(image), frame.get(), 64, 48, 0, 0, format};
    adapter_->OnVideoFrame(&info, &image, nullptr);
  }
  // Takes frames until the adapter returns an empty one, and so leaves the queue empty.
  std::vector<uint64_t> Drain() {
    std::vector<uint64_t> stamps;
    while (auto sample = adapter_->DequeueFrame()) stamps.push_back(sample->GetInfo().timestamp);
    return stamps;
  }

  BaseObject::scoped_refptr<PersonPartsAllocator> allocator_;
  BaseObject::scoped_refptr<PersonPartsCapturer> capturer_;
  std::shared_ptr<hv_utility::thread::HVEvent> event_;
  OrviPersonCameraCapturerAdapter* adapter_ = nullptr;
};

TEST_F(PersonAdapterTest, QueuesEngineFramesForThePumpAndPassesEverythingOn) {
  Make();
  // Creating the adapter hands the allocator to the capturer under this key, before Start is ever
  // called.
  EXPECT_EQ(capturer_->last_key, FR_CAMERA_SETTING_FRAME_ALLOCATOR);
  EXPECT_EQ(adapter_->GetCameraType(), 3);
  PersonPartsHandler handler;
  // 24 bytes are too few for the record and 28 are enough. Neither refused call reaches the
  // capturer.
  FR_CaptureConfig small = PersonPartsSized<FR_CaptureConfig>(24);
  EXPECT_EQ(adapter_->Start(&small, &handler), -7);
  EXPECT_EQ(adapter_->Start(nullptr, &handler), -4);
  EXPECT_EQ(capturer_->starts, 0);
  FR_CaptureConfig config = PersonPartsSized<FR_CaptureConfig>(28);
  config.settings[0] = 9;
  config.gpuId = 1;
  ASSERT_EQ(adapter_->Start(&config, &handler), 0);
  EXPECT_EQ(capturer_->last_config.settings[0], 9);
  // The settings pass unchanged, but the caller's GPU number 1 is replaced by the adapter's 7.
  EXPECT_EQ(capturer_->last_config.gpuId, 7);
  // A picture that is not an engine frame reaches the client only.
  Deliver(1, 1);
  EXPECT_EQ(handler.frames, 1);
  EXPECT_EQ(adapter_->GetQueueSize(), 0u);
  EXPECT_FALSE(event_->Wait(0));
  // A frame object is both queued and announced through the event, which is what wakes the pump.
  Deliver(2);
  EXPECT_EQ(adapter_->GetQueueSize(), 1u);
  EXPECT_TRUE(event_->Wait(0));
  // End of stream and errors go to the client, and between them they signal the pump too, although
  // no frame was queued.
  adapter_->OnEndOfStream();
  adapter_->OnError(-3);
  EXPECT_EQ(handler.ends, 1);
  EXPECT_EQ(handler.errors, 1);
  EXPECT_TRUE(event_->Wait(0));
  EXPECT_EQ(adapter_->Stop(), 0);
  // After Stop the queue is kept and the client no longer hears of frames.
  Deliver(3);
  EXPECT_EQ(handler.frames, 2);
  EXPECT_EQ(Drain(), (std::vector<uint64_t>{2, 3}));
  // A null handler still feeds the pump.
  ASSERT_EQ(adapter_->Start(&config, nullptr), 0);
  Deliver(4);
  EXPECT_EQ(adapter_->GetQueueSize(), 1u);
  EXPECT_EQ(adapter_->GetProperty("x", nullptr, nullptr), 5);
}

TEST_F(PersonAdapterTest, AFullQueueKeepsTheOlderFrames) {
  Make();
  // The limit is 1000, so frame 1001 is turned away and the oldest, 1, stays in front.
  for (uint64_t i = 1; i <= 1001; ++i) Deliver(i);
  EXPECT_EQ(adapter_->GetQueueSize(), 1000u);
  EXPECT_EQ(adapter_->DequeueFrame()->GetInfo().timestamp, 1u);
  // Lowering the limit does not trim the queue. The 999 frames left after the dequeue stay, and a
  // new one is refused because 999 is already over 2.
  adapter_->SetMaxQueueSize(2);
  Deliver(5000);
  EXPECT_EQ(adapter_->GetQueueSize(), 999u);
}

TEST_F(PersonAdapterTest, DropFrames) {
  Make();
  for (uint64_t stamp : {1, 2, 3, 4, 5}) Deliver(stamp);
  // Mode 2 thins the queue out instead of cutting its front: of 1 to 5 it removes 1 and 3,
  // although up to ten were allowed.
  EXPECT_EQ(adapter_->DropFrames(2, 10), 2u);
  EXPECT_EQ(Drain(), (std::vector<uint64_t>{2, 4, 5}));
  for (uint64_t stamp : {1, 2}) Deliver(stamp);
  // Asking for more than the queue holds removes what is there and returns the real number, 2.
  EXPECT_EQ(adapter_->DropFrames(1, 3), 2u);
  for (uint64_t stamp : {1, 2, 3, 4, 5}) Deliver(stamp);
  // Mode 1 of this adapter removes only the oldest ones.
  EXPECT_EQ(adapter_->DropFrames(1, 2), 2u);
  EXPECT_EQ(adapter_->DropFrames(7, 2), 0u);
  // Two of five went in mode 1 and none in the unknown mode 7. Mode 0 clears the remaining three
  // although its count is 0.
  EXPECT_EQ(adapter_->DropFrames(0, 0), 3u);
}

// The adapter offers image input only when its capturer does. Each successful QueryInterface is
// matched by a Release, so the adapter really goes before the next one is made.
TEST_F(PersonAdapterTest, ImageStreamAndRefusals) {
  Make();
  int64_t out = 0;
  FR_Image image = PersonPartsSized<FR_Image>();
  EXPECT_EQ(adapter_->AddImage(&image, &out), -8);
  void* view = nullptr;
  EXPECT_FALSE(adapter_->QueryInterface(2, &view));
  ASSERT_TRUE(adapter_->QueryInterface(1, &view));
  static_cast<IOrviCameraCapturer*>(view)->Release();
  adapter_->Release();
  adapter_ = nullptr;
  capturer_->image_stream = true;
  Make();
  ASSERT_TRUE(adapter_->QueryInterface(2, &view));
  EXPECT_EQ(static_cast<IOrviImageStream*>(view)->AddImage("a.jpg", &out), 0);
  EXPECT_EQ(out, 42);
  static_cast<IOrviImageStream*>(view)->Release();
  adapter_->Release();
  adapter_ = nullptr;
  // When the capturer refuses the allocator, creation returns the capturer's own code and hands
  // out no adapter.
  capturer_->property_result = -3;
  EXPECT_EQ(OrviPersonCameraCapturerAdapter::CreateInstance(1000, 0, 0, allocator_.get(),
                                                            capturer_.get(), event_, &adapter_),
            -3);
  EXPECT_EQ(adapter_, nullptr);
  EXPECT_EQ(OrviPersonCameraCapturerAdapter::CreateInstance(1000, 0, 0, allocator_.get(),
                                                            capturer_.get(), event_, nullptr),
            -4);
  // An adapter can be created without a capturer; the calls that need one then answer -8.
  ASSERT_EQ(OrviPersonCameraCapturerAdapter::CreateInstance(1000, 0, 0, nullptr, nullptr, nullptr,
                                                            &adapter_),
            0);
  FR_CaptureConfig config = PersonPartsSized<FR_CaptureConfig>(28);
  EXPECT_EQ(adapter_->Start(&config, nullptr), -8);
  EXPECT_EQ(adapter_->Stop(), -8);
  EXPECT_EQ(adapter_->SetProperty("k", nullptr, nullptr), -8);
}

// One thread delivers frames without pause while this one starts and stops the adapter. Once Stop
// has returned the old handler must not be called again, so Stop has to deal with a delivery
// already in progress.
TEST_F(PersonAdapterTest, StopRacingCameraFramesNeverCallsTheOldHandler) {
  Make(4);
  PersonPartsHandler handler;
  FR_CaptureConfig config = PersonPartsSized<FR_CaptureConfig>(28);
  std::atomic<bool> running{true};
  std::thread camera([&] {
    for (uint64_t n = 1; running; ++n) {
      Deliver(n);
      // Taking a frame after each delivery keeps the small queue from staying full.
      adapter_->DequeueFrame();
    }
  });
  for (int round = 0; round < 50; ++round) {
    handler.stopped = false;
    ASSERT_EQ(adapter_->Start(&config, &handler), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(adapter_->Stop(), 0);
    // Set only after Stop has returned, so frames delivered during Stop are not counted as late.
    // The pause that follows leaves time for a late one to show up.
    handler.stopped = true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  running = false;
  // The camera thread uses the adapter and may reach the handler, so it must end before either is
  // destroyed.
  camera.join();
  EXPECT_EQ(handler.after_stop, 0);
}

// Records the events a dispatcher hands over.
class PersonPartsEventHandler : public AsyncPersonCameraRecognizerEventHandler,
                                public PersonRecognizerEventHandler {
 public:
  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<OrviPersonDetectTask>& task) override {
    // Workers can call in at the same time, so the lists are guarded here and in Events.
    std::lock_guard<std::mutex> lock(mutex);
    contexts.push_back(ctx_id);
    finished.push_back(task->GetCameraId());
  }
  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<PersonRecognizerDetectTask>&) override {
    std::lock_guard<std::mutex> lock(mutex);
    contexts.push_back(ctx_id);
    // This overload serves the other dispatcher. It records 0, since only the number of events
    // matters there.
    finished.push_back(0);
  }
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override {
    std::lock_guard<std::mutex> lock(mutex);
    contexts.push_back(ctx_id);
    errors.push_back(code);
  }
  size_t Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return finished.size() + errors.size();
  }
  std::mutex mutex;
  std::vector<uint64_t> contexts;
  std::vector<uint64_t> finished;
  std::vector<int32_t> errors;
};

TEST(PersonDispatcherTest, WorkersHandTheEventsToTheHandler) {
  PersonPartsEventHandler handler;
  // Starts at a value that is neither success nor a code expected here, so a 0 proves that the
  // constructor wrote it.
  int32_t code = -9;
  {
    AsyncPersonCameraRecognizerEventDispatcher dispatcher(2, &handler, &code);
    ASSERT_EQ(code, 0);
    for (uint64_t camera = 1; camera <= 20; ++camera) {
      EXPECT_TRUE(dispatcher.DispatchEventDetectionFinish(
          std::make_shared<OrviPersonDetectTask>(camera, 0, nullptr)));
    }
    EXPECT_TRUE(dispatcher.DispatchEventDetectionError(-1));
    // Waits for 20 finished tasks and one error while the dispatcher still lives, because events
    // left in the queue are dropped with it.
    ASSERT_TRUE(orvi_test::WaitUntil([&] { return handler.Events() == 21; }));
  }
  EXPECT_EQ(handler.errors, std::vector<int32_t>{-1});
  // With two workers the context number is the worker's index, 0 or 1.
  for (uint64_t ctx : handler.contexts) EXPECT_LT(ctx, 2u);
  {
    PersonRecognizerEventDispatcher dispatcher(1, &handler, &code);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(dispatcher.DispatchEventDetectionError(-6));
    ASSERT_TRUE(orvi_test::WaitUntil([&] { return handler.Events() == 22; }));
  }
  // Without workers the events wait in the queue and go with the dispatcher, never run.
  {
    AsyncPersonCameraRecognizerEventDispatcher dispatcher(0, &handler, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(dispatcher.DispatchEventDetectionError(-1));
  }
  // Still 22 after the dispatcher without workers has gone, so its queued error never ran.
  EXPECT_EQ(handler.Events(), 22u);
}

TEST(PersonFrameResourcesTest, GpuFrameCounts) {
  constexpr uint64_t kGiB = 1ull << 30;
  struct Row {
    const char* name;
    uint32_t cameras;
    uint32_t width;
    uint32_t height;
    uint64_t free_bytes;
    uint64_t total_bytes;
    int32_t result;
    uint32_t frames;
  };
  // Two frames a camera is the limit, so 4 cameras give 8 and 20 give 40. Without a camera count
  // the base is 32 and free memory can raise it. Too little memory gives -2 yet still reports the
  // base count. The oversized row has 65535 * 65535 = 4294836225 pixels, just under 2^32, so more
  // than one byte a pixel would overflow 32 bits.
  const Row rows[] = {
      {"four cameras capped at 2n", 4, 1920, 1080, 6 * kGiB, 8 * kGiB, 0, 8},
      {"no camera count: the pool decides", 0, 1920, 1080, 6 * kGiB, 8 * kGiB, 0, 241},
      {"twenty cameras above the base", 20, 1920, 1080, 6 * kGiB, 8 * kGiB, 0, 40},
      {"free memory below the base", 4, 1920, 1080, 20 * 1000 * 1000, 8 * kGiB, -2, 8},
      {"no total: the base", 4, 1920, 1080, 0, 0, 0, 8},
      {"free at the reserve: the base", 0, 1920, 1080, 3 * kGiB, 10 * kGiB, 0, 32},
      {"an oversized frame does not wrap", 4, 65535, 65535, 6 * kGiB, 8 * kGiB, -2, 8},
      {"a frame of no bytes never divides", 4, 0, 1080, 6 * kGiB, 8 * kGiB, 0, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PersonFrameResources::GpuFrameCount count = PersonFrameResources::CountGpuFrames(
        row.cameras, row.width, row.height, row.free_bytes, row.total_bytes);
    EXPECT_EQ(count.result, row.result);
    EXPECT_EQ(count.frames, row.frames);
  }
}

TEST(PersonFrameResourcesTest, RendererConfiguration) {
  // The flag picks hardware or software inference, and the GPU number is carried over into the
  // configuration.
  const HVF::HVFConfig gpu = PersonFrameResources::RendererConfig(true, 3);
  EXPECT_EQ(gpu.inferenceEngine, HVF::HVF_IE_HARDWARE_DNN);
  EXPECT_EQ(gpu.gpuId, 3);
  EXPECT_EQ(static_cast<int>(gpu.targetDevice), 0);
  EXPECT_EQ(gpu.threadCount, 0u);
  EXPECT_EQ(PersonFrameResources::RendererConfig(false, 0).inferenceEngine,
            HVF::HVF_IE_SOFTWARE_DNN);
}

class PersonFrameAllocatorTest : public orvi_test::FakeOndraTest {};

TEST_F(PersonFrameAllocatorTest, CameraAllocatorsAndTheirDefaults) {
  auto ondra = NewOndra();
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator;
  // Types 1 and 2 are accepted below; type 3 is refused, as is a missing place for the result.
  EXPECT_EQ(PersonFrameResources::CreateCameraFrameAllocator(ondra, 3, nullptr, 0, 0, 0, 0,
                                                             allocator.put()),
            -4);
  EXPECT_EQ(PersonFrameResources::CreateCPUFrameAllocator(ondra, 0, 0, 0, nullptr), -4);
  ASSERT_EQ(PersonFrameResources::CreateCameraFrameAllocator(ondra, 1, nullptr, 0, 0, 0, 0,
                                                             allocator.put()),
            0);
  FR_VideoFrameAllocatorStatus status = PersonPartsSized<FR_VideoFrameAllocatorStatus>();
  ASSERT_EQ(allocator->GetStatus(&status), 0);
  // With no camera count given, the CPU allocator falls back to 32 frames.
  EXPECT_EQ(status.maxNumOfFrames, 32u);
  EXPECT_EQ(status.frameType, 1);
  // The stride is 1920 * 3 = 5760 bytes, so the source buffer must hold 5760 * 1080 = 6220800
  // bytes.
  FR_VideoFrameAllocateConfig config{sizeof(config), 1920, 1080, 1920 * 3, 1, 1, 0, 0};
  std::vector<uint8_t> pixels(1920 * 1080 * 3);
  BaseObject::scoped_refptr<IOrviVideoFrame> frame;
  ASSERT_EQ(allocator->AllocateFrame(&config, pixels.data(), frame.put()), 0);
  FR_VideoFrameAllocateInfo info = PersonPartsSized<FR_VideoFrameAllocateInfo>();
  ASSERT_EQ(frame->GetInfo(&info), 0);
  EXPECT_EQ(info.frameWidth, 1920u);
  EXPECT_EQ(info.frameHeight, 1080u);
  // Without a GPU driver library the GPU pool keeps its base count.
  ASSERT_EQ(PersonFrameResources::CreateCameraFrameAllocator(ondra, 2, nullptr, 1, 640, 480, 4,
                                                             allocator.put()),
            0);
  ASSERT_EQ(allocator->GetStatus(&status), 0);
  // Four cameras at two frames each make 8.
  EXPECT_EQ(status.maxNumOfFrames, 8u);
  EXPECT_EQ(status.frameType, 2);
  EXPECT_EQ(status.gpuId, 1);
}

// The driver stand-in, loaded under the driver's own name for the test's life.
class PersonGpuTest : public testing::Test {
 protected:
  void SetUp() override {
    FACE_SKIP_WITHOUT_BUILD_DIR();
    driver_ = ::dlopen((face_test::BuildDir() / "tests/fake_cuda/libcuda.so").c_str(), RTLD_NOW);
    ASSERT_NE(driver_, nullptr) << ::dlerror();
  }
  void TearDown() override {
    // The handle is null when the test was skipped or the load failed.
    if (driver_ != nullptr) ::dlclose(driver_);
  }
  void* driver_ = nullptr;
};

TEST_F(PersonGpuTest, DriverVersionAndCapability) {
  struct Row {
    const char* version;
    const char* capabilities;
    bool supported;
    int32_t devices;
  };
  // The version has to reach 11030, and at least one device needs capability 5.0. The capability
  // list has one entry a device. Once one qualifies, the count includes the weaker ones too:
  // "4.9,5.0" gives 2, while "4.9,4.0" gives 0.
  const Row rows[] = {
      {"11020", "5.0", false, 0},     {"11030", "5.0", true, 1},     {"12000", "5.0", true, 1},
      {"12000", "4.9,4.0", false, 0}, {"12000", "4.9,5.0", true, 2}, {"12000", "", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.capabilities);
    // Both variables are set for one row only and are undone at the end of each pass.
    orvi_test::ScopedEnv version("FAKE_CUDA_VERSION", std::string(row.version));
    orvi_test::ScopedEnv capabilities("FAKE_CUDA_CAPABILITIES", std::string(row.capabilities));
    EXPECT_EQ(PersonFrameResources::IsSupportGpu(), row.supported);
    EXPECT_EQ(PersonFrameResources::NumOfGpuDevices(), row.devices);
  }
  // The test never sets this variable itself; it is left in the process environment by the GPU
  // checks above.
  EXPECT_STREQ(std::getenv("CUDA_MODULE_LOADING"), "LAZY");
}

}  // namespace
