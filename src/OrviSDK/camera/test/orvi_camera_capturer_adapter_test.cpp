/*
 * Puts an OrviCameraCapturerAdapter between a scripted module capturer below and a counting client
 * above, and checks what passes through. Frames enter by the adapter's stream-handler calls, made
 * by the test itself, by the capturer's own thread or by a loaded fake module. The results are
 * read from the adapter's queue, the shared wake event, the client's counters and the count of
 * living frames. The fixture makes the allocator and the capturer first, then an adapter is
 * created from them and, where the test needs it, started. Adapters from the fixture's helper run
 * on a settable clock, so pacing is tested without real waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrviCameraCapturerAdapter.h"
#include "OrviCameraManager.h"
#include "OrviSDK/FR_Result.h"
#include "RefCountedObject.h"
#include "face_test/build_dir.h"
#include "face_test/scoped_allocation_failure.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"

namespace {

// Holds nanoseconds: the pacing test moves it by milliseconds times 1000000. SetUp sets it again,
// so no test inherits the time another one left.
std::atomic<int64_t> g_adapterTestNow{0};
// Handed to the adapter as a plain function pointer, which is why the time lives in a global. The
// atomic load is valid on whatever thread the adapter calls it.
int64_t AdapterTestClock() { return g_adapterTestNow.load(); }

// Counts the frames alive, so a test sees when the adapter let one go.
std::atomic<int> g_adapterTestFramesAlive{0};

// A frame counts as alive from construction until its last reference is released, so one still
// held by a queue, a sample or a local pointer shows up in the total.
class AdapterTestFrame : public BaseObject::RefCountedObject<IOrviVideoFrame> {
 public:
  AdapterTestFrame() { ++g_adapterTestFramesAlive; }
  ~AdapterTestFrame() override { --g_adapterTestFramesAlive; }
  int32_t GetInfo(FR_VideoFrameAllocateInfo*) override { return 0; }
  int32_t GetNativeFrame(void**) override { return -3; }
};

// Makes a new frame on every request, with no pool and no limit. Where the tests see frames
// refused, the limit is therefore the adapter's own.
class AdapterTestAllocator : public BaseObject::RefCountedObject<IOrviVideoFrameAllocator> {
 public:
  int32_t Initialize(const FR_VideoFrameAllocatorConfig*) override { return 0; }
  int32_t Finalize() override { return 0; }
  int32_t AllocateFrame(const FR_VideoFrameAllocateConfig*, void*,
                        IOrviVideoFrame** frame) override {
    // The new frame's reference goes to the caller's pointer; -2 reports that the frame could not
    // be made.
    return BaseObject::CreateRefCounted<AdapterTestFrame>(frame) ? 0 : -2;
  }
  int32_t GetStatus(FR_VideoFrameAllocatorStatus*) override { return 0; }
  int32_t SetMaxNumOfFrames(uint32_t) override { return 0; }
  int32_t SetProperty(const char*, void*, void*) override { return 0; }
  int32_t GetProperty(const char*, void*, void*) override { return 0; }
};

// Delivers one frame made by `allocator` to the handler, as a module does.
void DeliverAdapterTestFrame(IOrviVideoStreamHandler* handler, IOrviVideoFrameAllocator* allocator,
                             uint64_t number, uint32_t pixel_format = 1000) {
  // This is the helper's only reference. Once the helper returns, the frame lives on only if the
  // handler took a reference of its own, which makes the living-frame count a check on the
  // adapter.
  BaseObject::scoped_refptr<IOrviVideoFrame> frame;
  // A failing ASSERT leaves only this helper, before the handler is called; the calling test goes
  // on.
  ASSERT_EQ(allocator->AllocateFrame(nullptr, nullptr, frame.put()), 0);
  // The same number serves as frame number and timestamp, so a test can identify a frame by either
  // field.
  FR_VideoFrameInfo info{sizeof(info), 0, number, number, 0};
  // The image's data pointer is the frame object itself, not pixels. The default format 1000 goes
  // with that; another format lets a test deliver something the adapter must not queue.
  FR_Image image{sizeof(image), frame.get(), 64, 48, 0, 0, pixel_format};
  handler->OnVideoFrame(&info, &image, nullptr);
}

// A module capturer: records calls, answers frame rates, and with `push` delivers frames from
// a thread of its own, which (like a careless module) keeps going after Stop.
class AdapterTestCapturer
    : public BaseObject::RefCountedObject<IOrviCameraCapturer, IOrviImageStream> {
 public:
  // The pusher thread uses this object's members, and destroying a std::thread that is still
  // joinable ends the process, so it is joined first.
  ~AdapterTestCapturer() override { JoinPusher(); }
  bool QueryInterface(const uint32_t& id, void** out) override {
    // Interface 2 is handed out only while image_stream is set, so one class can play a module
    // with image input and one without.
    if (id == 2 && image_stream) return HandOut(static_cast<IOrviImageStream*>(this), out);
    return RefCountedObject::QueryInterface(id, out);
  }
  // Records the call before it answers, so a start that returns an error still leaves its count,
  // config and handler to look at.
  int32_t Start(const FR_CaptureConfig* config, IOrviVideoStreamHandler* handler) override {
    ++starts;
    // Copied, because the caller's record need not outlive the call.
    last_config = *config;
    this->handler = handler;
    if (push && start_result >= 0) {
      // Set before the thread exists: a thread that found the flag still false would leave its
      // loop without delivering anything.
      pushing = true;
      pusher = std::thread([this] {
        uint64_t n = 0;
        while (pushing) DeliverAdapterTestFrame(this->handler, allocator, ++n);
      });
    }
    return start_result;
  }
  // Leaves the pushing flag alone, so deliveries go on until JoinPusher is called.
  int32_t Stop() override { return stop_result; }
  int32_t SetProperty(const char* key, void* value, void* extra) override {
    std::lock_guard<std::mutex> lock(mutex);
    keys.push_back(key);
    // Keeps a bare pointer without a reference; the fixture's allocator_ keeps the object alive.
    // It is stored even when allocator_result makes the call fail.
    if (std::strcmp(key, FR_CAMERA_SETTING_FRAME_ALLOCATOR) == 0) {
      allocator = static_cast<IOrviVideoFrameAllocator*>(value);
      return allocator_result;
    }
    if (std::strcmp(key, FR_CAMERA_SETTING_ENABLE_SEI_FACE_PARSE) == 0) {
      // The handler for face data arrives in the third argument, not in value, and is stored
      // before the call is refused.
      sei_handler = static_cast<IOrviFrameDataHandler*>(extra);
      return -3;  // the adapter switches anyway
    }
    return 0;
  }
  int32_t GetProperty(const char* key, void* out, void*) override {
    // The rate is written even when the result is an error, so a test can tell whether the adapter
    // looks at the result before it uses the value.
    if (std::strcmp(key, FR_CAMERA_SETTING_OUTPUT_FRAME_RATE) == 0) {
      *static_cast<float*>(out) = output_rate;
      return output_rate_result;
    }
    if (std::strcmp(key, FR_CAMERA_SETTING_FRAME_RATE) == 0) {
      *static_cast<float*>(out) = frame_rate;
      return 0;
    }
    return -10;
  }
  // The two overloads give different ids, 41 for an image record and 42 for a path, so a test sees
  // which one the adapter forwarded to.
  int32_t AddImage(const FR_Image*, int64_t* out) override {
    *out = 41;
    return 0;
  }
  int32_t AddImage(const char*, int64_t* out) override {
    *out = 42;
    return 0;
  }
  void JoinPusher() {
    // Cleared before the join, which would otherwise wait for a loop that never ends. After the
    // first join the thread is no longer joinable, so calling this again from TearDown or the
    // destructor does nothing.
    pushing = false;
    if (pusher.joinable()) pusher.join();
  }

  std::mutex mutex;
  std::vector<std::string> keys;
  int32_t allocator_result = 0;
  int32_t start_result = 0;
  int32_t stop_result = 0;
  int32_t output_rate_result = 0;
  float output_rate = 0;
  float frame_rate = 0;
  bool image_stream = false;
  bool push = false;
  int starts = 0;
  FR_CaptureConfig last_config{};
  IOrviVideoStreamHandler* handler = nullptr;
  IOrviFrameDataHandler* sei_handler = nullptr;
  IOrviVideoFrameAllocator* allocator = nullptr;
  // Atomic because the test's thread clears it while the pusher polls it.
  std::atomic<bool> pushing{false};
  std::thread pusher;
};

// The frame counter is atomic because a module thread may raise it while the test polls it. The
// other two fields are plain: the tests that read them raise those events on their own thread.
class AdapterTestClient : public IOrviVideoStreamHandler {
 public:
  void OnVideoFrame(const FR_VideoFrameInfo*, const FR_Image*, const FR_DepthMap*) override {
    ++frames;
  }
  void OnEndOfStream() override { ++ends; }
  void OnError(int32_t code) override { last_error = code; }
  std::atomic<int> frames{0};
  int ends = 0;
  int32_t last_error = 0;
};

// One frame of the test allocator as a module hands it over, and face data for it: a header
// with no faces.
struct AdapterTestDelivery {
  // A constructor cannot use the ASSERT macros, so a failed allocation only leaves frame null and
  // each test checks it before going on.
  explicit AdapterTestDelivery(IOrviVideoFrameAllocator* allocator) {
    allocator->AllocateFrame(nullptr, nullptr, frame.put());
    image.data = frame.get();
  }
  // Holding a reference here lets a test deliver the same frame several times, even after the
  // adapter has dropped it.
  BaseObject::scoped_refptr<IOrviVideoFrame> frame;
  FR_VideoFrameInfo info{sizeof(FR_VideoFrameInfo), 0, 7, 7, 0};
  FR_Image image{sizeof(FR_Image), nullptr, 64, 48, 0, 0, 1000};
  // Must stay declared before data, which takes this vector's address while the members are
  // initialized in order of declaration.
  std::vector<uint8_t> payload = std::vector<uint8_t>(24, 0);
  FR_VideoFrameData data{sizeof(FR_VideoFrameData), 0, payload.data(), 24, 0};
};

class OrviCameraCapturerAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_adapterTestNow = 1000000000;
    allocator_ = new AdapterTestAllocator;
    capturer_ = new AdapterTestCapturer;
  }
  void TearDown() override {
    // A test that ends early on a failed ASSERT can leave the pusher running, so it is stopped
    // before the fixture's members go away.
    if (capturer_) capturer_->JoinPusher();
  }

  // The 3 is the GPU index that the start test later finds in the module's config. A failure is
  // only recorded here, because the function returns a value; callers test the pointer.
  BaseObject::scoped_refptr<OrviCameraCapturerAdapter> Create() {
    BaseObject::scoped_refptr<OrviCameraCapturerAdapter> adapter;
    EXPECT_EQ(OrviCameraCapturerAdapter::CreateInstance(1000, 3, 0, allocator_.get(),
                                                        capturer_.get(), wake_, adapter.put(),
                                                        &AdapterTestClock),
              0);
    return adapter;
  }
  // An adapter started for `client`, or null.
  BaseObject::scoped_refptr<OrviCameraCapturerAdapter> CreateStarted(AdapterTestClient* client) {
    auto adapter = Create();
    FR_CaptureConfig config = Config();
    if (adapter && adapter->Start(&config, client) != 0) adapter = nullptr;
    return adapter;
  }
  // 28 is the smallest size the start test sees accepted, with 27 refused. Only the size field
  // changes; the object behind it stays the same.
  static FR_CaptureConfig Config(uint32_t size = 28) {
    FR_CaptureConfig config{};
    config.size = size;
    return config;
  }

  // A successful wait uses up the signal, and several signals before a wait count as one. The
  // tests rely on this when they call Wait(0) to ask whether anything was signalled since the last
  // check.
  std::shared_ptr<hv_utility::thread::HVEvent> wake_ =
      std::make_shared<hv_utility::thread::HVEvent>(false, false);
  // Declared before capturer_ and so destroyed after it: the capturer's destructor joins a thread
  // that may still be allocating from here.
  BaseObject::scoped_refptr<AdapterTestAllocator> allocator_;
  BaseObject::scoped_refptr<AdapterTestCapturer> capturer_;
};

TEST_F(OrviCameraCapturerAdapterTest, CreationHandsTheModuleTheAllocator) {
  capturer_->image_stream = true;
  auto adapter = Create();
  ASSERT_TRUE(adapter);
  EXPECT_EQ(capturer_->allocator, allocator_.get());
  // The caller's reference is the only one; a higher count would mean that creation leaves a
  // reference to the adapter somewhere and it could never be freed.
  EXPECT_EQ(adapter->GetRefCount(), 1u);
  int64_t out = 0;
  EXPECT_EQ(adapter->AddImage("x.jpg", &out), 0);
  EXPECT_EQ(out, 42);
  void* stream = nullptr;
  ASSERT_TRUE(adapter->QueryInterface(2, &stream));
  // QueryInterface hands out a counted reference, which has to be given back or the adapter would
  // leak.
  static_cast<IOrviImageStream*>(stream)->Release();

  // When the module refuses the allocator, creation fails with the module's own code, here -9, and
  // no adapter comes out.
  capturer_->allocator_result = -9;
  OrviCameraCapturerAdapter* refused = nullptr;
  EXPECT_EQ(OrviCameraCapturerAdapter::CreateInstance(1000, 0, 0, allocator_.get(),
                                                      capturer_.get(), wake_, &refused),
            -9);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(OrviCameraCapturerAdapter::CreateInstance(1000, 0, 0, allocator_.get(),
                                                      capturer_.get(), wake_, nullptr),
            FR_INVALID_ARGUMENT);
}

// The capturer does not answer for interface 2 here, so the adapter has nothing to forward images
// to. It says so both ways: AddImage fails and its own QueryInterface refuses the same id.
TEST_F(OrviCameraCapturerAdapterTest, WithoutImageStreamAddImageIsNotInit) {
  auto adapter = Create();
  int64_t out = 0;
  EXPECT_EQ(adapter->AddImage("x.jpg", &out), FR_NOT_INIT);
  void* stream = nullptr;
  EXPECT_FALSE(adapter->QueryInterface(2, &stream));
}

TEST_F(OrviCameraCapturerAdapterTest, StartChecksTheRecordBeforeCallingTheModule) {
  auto adapter = Create();
  FR_CaptureConfig short_config = Config(27);
  EXPECT_EQ(adapter->Start(&short_config, nullptr), FR_INCONSISTENT_VERSION);
  EXPECT_EQ(adapter->Start(nullptr, nullptr), FR_INVALID_ARGUMENT);
  // Both bad records were turned away before the module heard of them.
  EXPECT_EQ(capturer_->starts, 0);
  EXPECT_FALSE(adapter->IsRunning());

  // A record that claims to be larger is accepted, but the module gets one of size 28, with the
  // adapter's GPU index 3 in place of the caller's 9.
  FR_CaptureConfig config = Config(64);
  config.gpuId = 9;
  EXPECT_EQ(adapter->Start(&config, nullptr), 0);
  EXPECT_EQ(capturer_->last_config.size, 28u);
  EXPECT_EQ(capturer_->last_config.gpuId, 3);
  // The adapter registers itself with the module, even when the client passed no handler.
  EXPECT_EQ(capturer_->handler, static_cast<IOrviVideoStreamHandler*>(adapter.get()));
  // The capturer reports 0 for both rates, so the adapter takes 30 frames a second, and 1000 / 30
  // gives 33 whole milliseconds.
  EXPECT_EQ(adapter->GetFrameDuration(), 33u);
  EXPECT_TRUE(adapter->IsRunning());
  EXPECT_EQ(adapter->Stop(), 0);
  EXPECT_FALSE(adapter->IsRunning());
}

TEST_F(OrviCameraCapturerAdapterTest, FrameRateFallbacks) {
  struct Case {
    int32_t output_result;
    float output_rate;
    float frame_rate;
    float expected;
  };
  // The output rate wins if its call succeeds and the value is positive, then the plain frame rate
  // if positive, then 30. In the third case the 25 is passed over because its call failed, leaving
  // 12.
  const Case cases[] = {{0, 25, 15, 25}, {0, 0, 15, 15}, {-3, 25, 12, 12}, {0, 0, 0, 30},
                        {0, -5, -1, 30}};
  for (const Case& c : cases) {
    capturer_->output_rate_result = c.output_result;
    capturer_->output_rate = c.output_rate;
    capturer_->frame_rate = c.frame_rate;
    auto adapter = Create();
    FR_CaptureConfig config = Config();
    ASSERT_EQ(adapter->Start(&config, nullptr), 0);
    EXPECT_FLOAT_EQ(adapter->GetFrameRate(), c.expected) << c.output_rate << " " << c.frame_rate;
  }
  // The last case left rates that give 30 after a successful start, so the 0 expected below shows
  // that a refused start sets no rate.
  capturer_->start_result = -6;
  auto adapter = Create();
  FR_CaptureConfig config = Config();
  EXPECT_EQ(adapter->Start(&config, nullptr), -6);
  EXPECT_FALSE(adapter->IsRunning());
  EXPECT_FLOAT_EQ(adapter->GetFrameRate(), 0);
}

TEST_F(OrviCameraCapturerAdapterTest, QueueHoldsAThousandAndDropsTheNextWithoutWaking) {
  AdapterTestClient client;
  auto adapter = CreateStarted(&client);
  ASSERT_TRUE(adapter);
  for (uint64_t n = 1; n <= 1000; ++n) DeliverAdapterTestFrame(adapter.get(), allocator_.get(), n);
  EXPECT_EQ(adapter->GetQueueSize(), 1000u);
  EXPECT_EQ(g_adapterTestFramesAlive, 1000);
  // A thousand deliveries leave one signal, and this wait uses it up, so the next check sees only
  // what the extra frame does.
  EXPECT_TRUE(wake_->Wait(0));

  DeliverAdapterTestFrame(adapter.get(), allocator_.get(), 1001);
  EXPECT_EQ(adapter->GetQueueSize(), 1000u);
  EXPECT_FALSE(wake_->Wait(0));
  EXPECT_EQ(g_adapterTestFramesAlive, 1000);  // the dropped frame went back at once
  // The client is told of every frame, the one that found no room in the queue included.
  EXPECT_EQ(client.frames, 1001);

  FR_VideoFrameInfo front{};
  ASSERT_TRUE(adapter->GetFrontFrameInfo(front));
  EXPECT_EQ(front.frameNumber, 1u);
  auto sample = adapter->DequeueFrame();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->GetInfo().frameNumber, 1u);
  EXPECT_TRUE(sample->GetFrame());
  EXPECT_EQ(sample->GetExtractResult(), nullptr);
  // The dequeue above freed one place, so this frame is taken and the wake event is signalled
  // again.
  DeliverAdapterTestFrame(adapter.get(), allocator_.get(), 1002);
  EXPECT_EQ(adapter->GetQueueSize(), 1000u);
  EXPECT_TRUE(wake_->Wait(0));

  // Type 0 empties the queue whatever the count says.
  EXPECT_EQ(adapter->DropFrames(0, 0), 1000u);
  EXPECT_FALSE(adapter->GetFrontFrameInfo(front));
  EXPECT_EQ(adapter->DequeueFrame(), nullptr);
  // The dequeued sample still holds frame 1, so it must go before the count can reach 0.
  sample.reset();
  EXPECT_EQ(g_adapterTestFramesAlive, 0);
}

TEST_F(OrviCameraCapturerAdapterTest, OnlyWellFormedVideoFrameObjectsAreQueued) {
  auto adapter = Create();
  DeliverAdapterTestFrame(adapter.get(), allocator_.get(), 1, 3);  // BGR pixels
  BaseObject::scoped_refptr<IOrviVideoFrame> frame;
  ASSERT_EQ(allocator_->AllocateFrame(nullptr, nullptr, frame.put()), 0);
  FR_VideoFrameInfo info{sizeof(info), 0, 2, 2, 0};
  // Each bad call below has one thing wrong: a record size that is too small, or a null pointer.
  // The same info and image are accepted together at the end, so the refusals come from those
  // single faults.
  FR_VideoFrameInfo short_info{31, 0, 3, 3, 0};
  FR_Image image{sizeof(image), frame.get(), 64, 48, 0, 0, 1000};
  FR_Image short_image{36, frame.get(), 64, 48, 0, 0, 1000};
  adapter->OnVideoFrame(&short_info, &image, nullptr);
  adapter->OnVideoFrame(&info, &short_image, nullptr);
  adapter->OnVideoFrame(nullptr, &image, nullptr);
  adapter->OnVideoFrame(&info, nullptr, nullptr);
  EXPECT_EQ(adapter->GetQueueSize(), 0u);
  EXPECT_FALSE(wake_->Wait(0));
  // The adapter was never started, so taking frames into the queue does not depend on Start.
  adapter->OnVideoFrame(&info, &image, nullptr);
  EXPECT_EQ(adapter->GetQueueSize(), 1u);
}

TEST_F(OrviCameraCapturerAdapterTest, SeiSwitchChoosesWhichPathQueues) {
  AdapterTestClient client;
  auto adapter = CreateStarted(&client);
  ASSERT_TRUE(adapter);

  AdapterTestDelivery delivery(allocator_.get());
  ASSERT_TRUE(delivery.frame);

  // SEI off: ignored
  adapter->OnVideoFrameAndData(&delivery.info, &delivery.image, &delivery.data);
  EXPECT_EQ(adapter->GetQueueSize(), 0u);

  // The capturer answers -3 to this property, yet the switch reports success and the handler has
  // reached the module.
  EXPECT_TRUE(adapter->EnableSeiFaceParse(true));  // the module refused; switched anyway
  EXPECT_EQ(capturer_->sei_handler, static_cast<IOrviFrameDataHandler*>(adapter.get()));
  // While face data is on, a plain frame still goes to the client but is not queued; the queue is
  // then fed by the calls that carry data.
  adapter->OnVideoFrame(&delivery.info, &delivery.image, nullptr);
  EXPECT_EQ(client.frames, 1);
  EXPECT_EQ(adapter->GetQueueSize(), 0u);

  // Four deliveries, of which three have faulty or absent data, leave two samples: one with a
  // parsed result and one without. The client's count stays at 1, as this road does not call it.
  adapter->OnVideoFrameAndData(&delivery.info, &delivery.image, &delivery.data);
  FR_VideoFrameData short_payload{sizeof(FR_VideoFrameData), 0, delivery.payload.data(), 23, 0};
  adapter->OnVideoFrameAndData(&delivery.info, &delivery.image, &short_payload);
  FR_VideoFrameData short_record{23, 0, delivery.payload.data(), 24, 0};
  adapter->OnVideoFrameAndData(&delivery.info, &delivery.image, &short_record);
  adapter->OnVideoFrameAndData(&delivery.info, &delivery.image, nullptr);
  EXPECT_EQ(client.frames, 1);
  ASSERT_EQ(adapter->GetQueueSize(), 2u);
  auto parsed = adapter->DequeueFrame();
  ASSERT_TRUE(parsed->GetExtractResult());
  // A header without faces gives a result with a count of 0, which differs from the null result of
  // a sample that has no face data.
  EXPECT_EQ(parsed->GetExtractResult()->GetFaceCount(), 0u);
  EXPECT_EQ(adapter->DequeueFrame()->GetExtractResult(), nullptr);  // kept without face data

  EXPECT_TRUE(adapter->EnableSeiFaceParse(false));
  adapter->OnVideoFrame(&delivery.info, &delivery.image, nullptr);
  EXPECT_EQ(adapter->GetQueueSize(), 1u);
}

// Memory runs out on the camera module's thread while a frame is queued, on either road: the
// frame is dropped and counted, nothing reaches the module's thread, and the next frame is
// queued as usual.
TEST_F(OrviCameraCapturerAdapterTest, MemoryShortageWhileQueueingDropsAndCountsTheFrame) {
  AdapterTestClient client;
  auto adapter = CreateStarted(&client);
  ASSERT_TRUE(adapter);
  AdapterTestDelivery delivery(allocator_.get());
  ASSERT_TRUE(delivery.frame);
  struct Case {
    const char* name;
    bool faceData;
  };
  // Runs on across both rounds, since the adapter's loss counter is not cleared when the switch
  // changes.
  uint64_t lost = 0;
  for (const Case& c : {Case{"frame", false}, Case{"frame with face data", true}}) {
    SCOPED_TRACE(c.name);
    // Switched before memory is cut off, so the only work done during the shortage is the delivery
    // itself.
    adapter->EnableSeiFaceParse(c.faceData);
    auto deliver = [&] {
      if (c.faceData) {
        adapter->OnVideoFrameAndData(&delivery.info, &delivery.image, &delivery.data);
      } else {
        adapter->OnVideoFrame(&delivery.info, &delivery.image, nullptr);
      }
    };
    bool thrown = false;
    int refused = 0;
    {
      // Kept to the smallest scope: the test macros may need memory themselves, so the outcome is
      // stored in plain locals and checked after the shortage ends.
      ScopedAllocationFailure shortage;
      try {
        deliver();
      } catch (...) {
        thrown = true;
      }
      refused = shortage.Refused();
    }
    EXPECT_FALSE(thrown);
    // Proves that the delivery really asked for memory and was refused; without this the test
    // could pass with no shortage met.
    EXPECT_GT(refused, 0);
    EXPECT_EQ(adapter->GetFramesLostToMemory(), ++lost);
    EXPECT_EQ(adapter->GetQueueSize(), 0u);
    EXPECT_FALSE(wake_->Wait(0));
    deliver();
    EXPECT_EQ(adapter->GetQueueSize(), 1u);
    EXPECT_TRUE(wake_->Wait(0));
    EXPECT_TRUE(adapter->DequeueFrame());
  }
  EXPECT_EQ(client.frames, 2);  // the client saw both plain frames
  EXPECT_EQ(adapter->GetFramesLostToMemory(), lost);
}

TEST_F(OrviCameraCapturerAdapterTest, EndOfStreamAndErrorsReachTheClientAndWake) {
  AdapterTestClient client;
  auto adapter = CreateStarted(&client);
  ASSERT_TRUE(adapter);
  adapter->OnEndOfStream();
  EXPECT_EQ(client.ends, 1);
  // Each event gets its own wait, because a signal left over from the end of stream would hide a
  // missing one from the error.
  EXPECT_TRUE(wake_->Wait(0));
  adapter->OnError(-17);
  EXPECT_EQ(client.last_error, -17);
  EXPECT_TRUE(wake_->Wait(0));
  ASSERT_EQ(adapter->Stop(), 0);
  // After Stop the adapter has let go of the client, so this code does not replace the -17.
  adapter->OnError(-18);
  EXPECT_EQ(client.last_error, -17);
}

TEST_F(OrviCameraCapturerAdapterTest, PacingKeepsTheResidualAndSpotsLongGaps) {
  auto adapter = Create();
  FR_CaptureConfig config = Config();
  ASSERT_EQ(adapter->Start(&config, nullptr), 0);
  const int64_t start = g_adapterTestNow;
  struct Case {
    int64_t after_ms;
    bool reset;
    uint64_t residual_before;
    bool due;
    uint64_t residual_after;
    bool long_gap;
  };
  // The frame duration is 33 ms. After 40 ms a frame is due and 40 - 33 = 7 is carried over; 30 ms
  // with 7 carried makes 37, due with 4 left. A reset, an 800 ms gap or a clock that went back 5
  // ms also makes the frame due, but carries nothing.
  const Case cases[] = {
      {20, false, 0, false, 0, false}, {40, false, 0, true, 7, false},
      {40, true, 0, true, 0, false},   {800, false, 0, true, 0, true},
      {-5, false, 0, true, 0, false},  {30, false, 7, true, 4, false},
  };
  for (const Case& c : cases) {
    auto fresh = Create();
    ASSERT_EQ(fresh->Start(&config, nullptr), 0);
    // The residual is reached by a real step of 40 ms, which leaves 7, the only nonzero value the
    // cases start from.
    if (c.residual_before > 0) {
      g_adapterTestNow = start + 40 * 1000000;
      bool ignored = false;
      ASSERT_TRUE(fresh->isOverFrameDuration(false, ignored));
      ASSERT_EQ(fresh->GetResidualDuration(), c.residual_before);
    }
    // Set directly, so every case measures its gap from the same moment, whether or not the step
    // above moved it.
    fresh->m_lastFrameTime = start;
    g_adapterTestNow = start + c.after_ms * 1000000;
    bool long_gap = false;
    EXPECT_EQ(fresh->isOverFrameDuration(c.reset, long_gap), c.due) << c.after_ms;
    EXPECT_EQ(fresh->GetResidualDuration(), c.residual_after) << c.after_ms;
    EXPECT_EQ(long_gap, c.long_gap) << c.after_ms;
    // Put back so that the next case's adapter is again started at this time; its 40 ms step
    // counts from there.
    g_adapterTestNow = start;
  }
  // Durations are capped at 1000 ms, so a larger request is cut rather than refused.
  adapter->SetFrameDuration(5000);
  EXPECT_EQ(adapter->GetFrameDuration(), 1000u);
  adapter->SetFrameDuration(40);
  EXPECT_EQ(adapter->GetFrameDuration(), 40u);
}

TEST_F(OrviCameraCapturerAdapterTest, DropFramesTypes) {
  struct Case {
    int32_t type;
    uint32_t count;
    uint64_t frames;
    uint32_t dropped;
    std::vector<uint64_t> kept;
  };
  // Type 0 drops everything. Type 1 with count 2 takes 1, 2 and 4 out of six frames; type 2 with
  // count 2 takes 1 and 3 out of five, leaving a frame between them. A count above the queue's
  // length empties it, and an unknown type drops nothing.
  const Case cases[] = {
      {0, 3, 7, 7, {}},
      {1, 2, 6, 3, {3, 5, 6}},
      {2, 2, 5, 2, {2, 4, 5}},
      {2, 1, 5, 1, {2, 3, 4, 5}},
      {2, 0, 5, 0, {1, 2, 3, 4, 5}},
      {1, 9, 4, 4, {}},
      {7, 3, 3, 0, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    auto adapter = Create();
    for (uint64_t n = 1; n <= c.frames; ++n) {
      DeliverAdapterTestFrame(adapter.get(), allocator_.get(), n);
    }
    EXPECT_EQ(adapter->DropFrames(c.type, c.count), c.dropped) << c.type << " " << c.count;
    // Emptying the queue shows which frames were kept and also that their order did not change.
    std::vector<uint64_t> kept;
    while (auto sample = adapter->DequeueFrame()) kept.push_back(sample->GetInfo().timestamp);
    EXPECT_EQ(kept, c.kept) << c.type << " " << c.count;
  }
}

// A module thread that keeps delivering during and after Stop must never reach the client's
// handler once Stop returned: the client frees it right away (ASan reports a use after free).
TEST_F(OrviCameraCapturerAdapterTest, FramesDuringStopNeverReachADroppedHandler) {
  capturer_->push = true;
  // The race between Stop and a delivery depends on timing, so it is tried repeatedly.
  for (int round = 0; round < 20; ++round) {
    auto adapter = Create();
    auto client = std::make_unique<AdapterTestClient>();
    FR_CaptureConfig config = Config();
    ASSERT_EQ(adapter->Start(&config, client.get()), 0);
    while (client->frames < 5) std::this_thread::yield();
    ASSERT_EQ(adapter->Stop(), 0);
    const int seen = client->frames;
    client.reset();
    while (adapter->GetQueueSize() < 50) std::this_thread::yield();  // still delivering
    // Joined while the adapter still exists, since the thread calls it through a bare pointer. The
    // next round's Start also needs this: assigning to a std::thread that is still joinable ends
    // the process.
    capturer_->JoinPusher();
    EXPECT_GE(seen, 5);
  }
}

// The fake camera module, loaded by the real camera manager, pushes frames made by the
// allocator from its own thread; with SEI parsing on they arrive with their face data.
TEST_F(OrviCameraCapturerAdapterTest, ModuleFramesAndFaceDataReachTheQueue) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  face_test::TempDir bundle;
  // The fake module is copied under the library name the manager looks for, and its script is
  // placed beside it before the manager is initialized.
  std::filesystem::copy_file(face_test::BuildDir() / "tests/fake_camera/libfake_camera.so",
                             bundle / "libHVCVCamera.so");
  orvi_test::WriteText(bundle / "libHVCVCamera.script", "frames\nframe_rate 12\n");
  IOrviCameraManager* manager = nullptr;
  ASSERT_TRUE(OrviCameraManager::CreateInstance(&manager));
  // A named string, because the config below holds only a pointer into it.
  const std::string path = bundle.path().string();
  const FR_CameraManagerConfig manager_config{40, 0, path.c_str(), "/data", "/cache", 8, 0};
  ASSERT_EQ(manager->Initialize(&manager_config), FR_OK);
  const FR_CameraCapturerConfig request{8, 1};
  BaseObject::scoped_refptr<IOrviCameraCapturer> module_capturer;
  ASSERT_EQ(manager->CreateCameraCapturer(0, &request, module_capturer.put()), FR_OK);
  // The manager is let go while its capturer is still in use, so the rest of the test runs on the
  // capturer's own references.
  manager->Release();

  BaseObject::scoped_refptr<OrviCameraCapturerAdapter> adapter;
  ASSERT_EQ(OrviCameraCapturerAdapter::CreateInstance(1000, 0, 1, allocator_.get(),
                                                      module_capturer.get(), wake_,
                                                      adapter.put()),
            0);
  // The adapter must hold its own reference from here on, or Start would call a destroyed
  // capturer.
  module_capturer = nullptr;
  AdapterTestClient client;
  FR_CaptureConfig config = Config();
  ASSERT_EQ(adapter->Start(&config, &client), 0);
  EXPECT_FLOAT_EQ(adapter->GetFrameRate(), 12);
  ASSERT_TRUE(wake_->Wait(10000));
  auto plain = adapter->DequeueFrame();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->GetExtractResult(), nullptr);

  adapter->EnableSeiFaceParse(true);
  // Clears samples queued before the switch. The module's thread keeps running, so the loop below
  // looks for a sample that has a result instead of trusting the first one.
  adapter->DropFrames(0, 0);
  std::shared_ptr<OrviVideoSample> with_faces;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!with_faces && std::chrono::steady_clock::now() < limit) {
    // A short wait, so that the overall limit is looked at again even if no signal comes.
    wake_->Wait(100);
    while (auto sample = adapter->DequeueFrame()) {
      if (sample->GetExtractResult()) with_faces = sample;
    }
  }
  ASSERT_TRUE(with_faces);
  ASSERT_EQ(with_faces->GetExtractResult()->GetFaceCount(), 1u);
  const HVF::FaceBox& box = with_faces->GetExtractResult()->GetFaceBoxs()[0];
  EXPECT_FLOAT_EQ(box.x, 10);
  EXPECT_FLOAT_EQ(box.ye, 40);
  EXPECT_FLOAT_EQ(box.score, 0.9f);
  const int frames_before_stop = client.frames;
  ASSERT_EQ(adapter->Stop(), 0);
  EXPECT_FALSE(adapter->IsRunning());
  EXPECT_EQ(client.frames, frames_before_stop);  // SEI frames do not reach the client
  EXPECT_GE(frames_before_stop, 1);
}

}  // namespace
