/*
 * Runs the video frame allocator, its frames and the frame renderer against a real engine,
 * checking results and the integer codes for misuse. The fixture creates one allocator per test; a
 * test calls Init before it expects Allocate to succeed, collects the frames and lets teardown
 * release them. A recording log sink lets tests count how often the pool grew. Expected codes
 * follow a pattern: -6 for use before Initialize or after Finalize, -7 for a bad record size, -4
 * for a bad argument, -2 for an exhausted pool and -1 when the engine refuses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "LogMessage.h"
#include "OrviVideoFrameAllocator.h"
#include "OrviVideoFrameRenderer.h"
#include "face_test/build_tree_test.h"
#include "ondra_bridge_util.h"
#include "recording_sink.h"

namespace {

// The sides differ so that swapped dimensions would show. With 8 by 4 the first channel runs from
// 10 to 17 and the second from 20 to 23, so no two channels share a value.
constexpr uint32_t kVideoTestWidth = 8;
constexpr uint32_t kVideoTestHeight = 4;

// A record with only its size filled in, the way callers hand records to the SDK.
template <class Record>
Record VideoTestSized() {
  // Value initialization zeroes every other field, so a test never reads leftover stack data from
  // a record that a failed call did not fill.
  Record record{};
  record.size = sizeof(Record);
  return record;
}

class VideoFrameTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    // The bundle is built in place for every test, and the handle taken from it is what the
    // allocator and the renderer are created with.
    ondra_ = bundle_.emplace().NewOndra();
    ASSERT_NE(ondra_->engine, nullptr);
    ASSERT_TRUE(OrviVideoFrameAllocator::CreateInstance(ondra_, &allocator_));
    Logger::LogMessage::SetLogSink(&sink_);
  }
  void TearDownWithBuildTree() override {
    // The sink is a member of this fixture, so it is detached before the fixture is destroyed and
    // before the releases below can log into it.
    Logger::LogMessage::SetLogSink(nullptr);
    for (IOrviVideoFrame* frame : frames_) frame->Release();
    // Null when creation failed or when a test has already released the allocator itself.
    if (allocator_ != nullptr) allocator_->Release();
  }

  // The record takes the limit before the starting count, the reverse of these parameters: Init(8,
  // 20) starts with 8 frames and may grow to 20. The final 1 is the frame type; other tests pass 2
  // and 3 there to provoke refusals.
  int32_t Init(uint32_t frames, uint32_t max_frames) {
    FR_VideoFrameAllocatorConfig config{
        sizeof(config), kVideoTestWidth, kVideoTestHeight, max_frames, frames, 0, 1};
    return allocator_->Initialize(&config);
  }
  // Pixels whose three channels differ: (x, y) has (10 + x, 20 + y, 30).
  std::vector<uint8_t> Pixels(int channels) const {
    // Filling with 255 leaves the fourth channel opaque when there are four, since the loop writes
    // only the first three.
    std::vector<uint8_t> pixels(kVideoTestWidth * kVideoTestHeight * channels, 255);
    for (uint32_t y = 0; y < kVideoTestHeight; ++y) {
      for (uint32_t x = 0; x < kVideoTestWidth; ++x) {
        uint8_t* pixel = &pixels[(y * kVideoTestWidth + x) * channels];
        pixel[0] = static_cast<uint8_t>(10 + x);
        pixel[1] = static_cast<uint8_t>(20 + y);
        pixel[2] = 30;
      }
    }
    return pixels;
  }
  // Format 8 has four bytes per pixel, the others used here three, so the stride is 32 or 24
  // bytes. An output width of 0 stands for the frame's own width.
  int32_t Allocate(int32_t format = 1, uint32_t output_width = 0) {
    const int channels = format == 8 ? 4 : 3;
    auto pixels = Pixels(channels);
    FR_VideoFrameAllocateConfig config{sizeof(config),
                                       kVideoTestWidth,
                                       kVideoTestHeight,
                                       kVideoTestWidth * channels,
                                       1,
                                       format,
                                       output_width,
                                       0};
    IOrviVideoFrame* frame = nullptr;
    const int32_t result = allocator_->AllocateFrame(&config, pixels.data(), &frame);
    // Kept whatever the result, because a failing AllocateFrame can still hand out a frame that
    // has to be released.
    if (frame != nullptr) frames_.push_back(frame);
    return result;
  }
  uint32_t MaxFrames() {
    FR_VideoFrameAllocatorStatus status = VideoTestSized<FR_VideoFrameAllocatorStatus>();
    EXPECT_EQ(allocator_->GetStatus(&status), 0);
    return status.maxNumOfFrames;
  }
  // Matches substrings, so a short text counts every growth message while a full one picks out a
  // single pool size.
  size_t LogsWith(const std::string& text) {
    const auto texts = sink_.Texts();
    return std::count_if(texts.begin(), texts.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

  // Declared before ondra_ and so destroyed after it.
  std::optional<orvi_test::RealOndraBundle> bundle_;
  std::shared_ptr<HVOndra> ondra_;
  IOrviVideoFrameAllocator* allocator_ = nullptr;
  // Holds one reference per frame; a test that releases a frame itself must also remove it from
  // here.
  std::vector<IOrviVideoFrame*> frames_;
  orvi_test::RecordingSink sink_;
};

// The pool goes from 8 to 13 to 18 and then to 20, the last step being cut from five to two by the
// limit.
TEST_F(VideoFrameTest, PoolGrowsByAtMostFiveUpToTheLimit) {
  FR_VideoFrameAllocatorStatus status = VideoTestSized<FR_VideoFrameAllocatorStatus>();
  EXPECT_EQ(allocator_->GetStatus(&status), -6);
  ASSERT_EQ(Init(8, 20), 0);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Allocate(), 0);
  EXPECT_EQ(LogsWith("Enlarge frame pool"), 0u);
  ASSERT_EQ(Allocate(), 0);
  EXPECT_EQ(LogsWith("GPU id: 0 Enlarge frame pool size to 13 success."), 1u);
  ASSERT_EQ(allocator_->GetStatus(&status), 0);
  // 13 frames in the pool less the 9 handed out.
  EXPECT_EQ(status.availableFrames, 4u);
  // Eleven more frames bring the total to 20, with growth at the 14th and the 19th.
  for (int i = 9; i < 20; ++i) ASSERT_EQ(Allocate(), 0);
  EXPECT_EQ(LogsWith("Enlarge frame pool size to 20 success."), 1u);
  const size_t enlarged = LogsWith("Enlarge frame pool");
  // The 21st request finds the pool at its limit: it fails and must not log another enlargement.
  EXPECT_EQ(Allocate(), -2);
  EXPECT_EQ(LogsWith("Enlarge frame pool"), enlarged);
  // A frame given back is handed out again.
  frames_.back()->Release();
  frames_.pop_back();
  EXPECT_EQ(Allocate(), 0);
}

TEST_F(VideoFrameTest, LimitsAndProperties) {
  ASSERT_EQ(Init(8, 10), 0);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Allocate(), 0);
  ASSERT_EQ(Allocate(), 0);
  // Five more would make 13, so the step is cut to two.
  EXPECT_EQ(LogsWith("Enlarge frame pool size to 10 success."), 1u);
  // Lowering the limit below the 10 frames that exist is accepted but leaves it at 10; raising it
  // takes effect.
  EXPECT_EQ(allocator_->SetMaxNumOfFrames(3), 0);
  EXPECT_EQ(MaxFrames(), 10u);
  EXPECT_EQ(allocator_->SetMaxNumOfFrames(40), 0);
  EXPECT_EQ(MaxFrames(), 40u);

  FR_VideoFrameAllocatorStatus status = VideoTestSized<FR_VideoFrameAllocatorStatus>();
  uint32_t limit_ms = 1000;
  // The status can be read as a property but not set. A null limit, an unknown name and a null
  // name get the same -4.
  EXPECT_EQ(allocator_->SetProperty(FR_VIDEO_FRAME_ALLOCATOR_GET_STATUS, &status, &limit_ms), -4);
  EXPECT_EQ(allocator_->GetProperty(FR_VIDEO_FRAME_ALLOCATOR_GET_STATUS, &status, nullptr), -4);
  EXPECT_EQ(allocator_->GetProperty("other", &status, &limit_ms), -4);
  EXPECT_EQ(allocator_->GetProperty(nullptr, &status, &limit_ms), -4);
  EXPECT_EQ(allocator_->GetProperty(FR_VIDEO_FRAME_ALLOCATOR_GET_STATUS, &status, &limit_ms), 0);
  EXPECT_EQ(status.maxNumOfFrames, 40u);
  // 10 frames less the 9 in use: raising the limit to 40 creates none by itself.
  EXPECT_EQ(status.availableFrames, 1u);
  status.size = 19;
  EXPECT_EQ(allocator_->GetStatus(&status), -7);
}

TEST_F(VideoFrameTest, InitializeAndAllocateArguments) {
  FR_VideoFrameAllocatorConfig config{};
  config.size = 27;
  EXPECT_EQ(allocator_->Initialize(nullptr), -4);
  EXPECT_EQ(allocator_->Initialize(&config), -7);
  FR_VideoFrameAllocatorConfig wrong_type{sizeof(config), 8, 4, 2, 2, 0, 3};
  EXPECT_EQ(allocator_->Initialize(&wrong_type), -4);
  FR_VideoFrameAllocatorConfig device{sizeof(config), 8, 4, 2, 2, 0, 2};
  EXPECT_EQ(allocator_->Initialize(&device), -1);  // no device pools in this engine
  EXPECT_EQ(LogsWith("hr:1"), 1u);
  // A failed Initialize leaves the allocator uninitialized, and the Init that follows shows it can
  // be tried again.
  EXPECT_EQ(Allocate(), -6);
  ASSERT_EQ(Init(2, 2), 0);
  auto pixels = Pixels(3);
  FR_VideoFrameAllocateConfig small{};
  small.size = 31;
  IOrviVideoFrame* frame = nullptr;
  EXPECT_EQ(allocator_->AllocateFrame(&small, pixels.data(), &frame), -7);
  // Base record for the cases below, which copy it and change only the fields under test.
  FR_VideoFrameAllocateConfig ok{sizeof(ok), kVideoTestWidth, kVideoTestHeight, 0, 1, 1, 0, 0};
  EXPECT_EQ(allocator_->AllocateFrame(&ok, nullptr, &frame), -4);
  EXPECT_EQ(allocator_->AllocateFrame(&ok, pixels.data(), nullptr), -4);
  // An unknown frame type: the video frame is handed out for the caller to release.
  FR_VideoFrameAllocateConfig bad_type = ok;
  bad_type.frameType = 5;
  EXPECT_EQ(allocator_->AllocateFrame(&bad_type, pixels.data(), &frame), -4);
  ASSERT_NE(frame, nullptr);
  frame->Release();
  // A format the engine refuses: -1, the frame goes back to the pool once, when released.
  frame = nullptr;
  FR_VideoFrameAllocateConfig refused = ok;
  refused.frameFormat = 2;
  EXPECT_EQ(allocator_->AllocateFrame(&refused, pixels.data(), &frame), -1);
  ASSERT_NE(frame, nullptr);
  frame->Release();
  FR_VideoFrameAllocatorStatus status = VideoTestSized<FR_VideoFrameAllocatorStatus>();
  ASSERT_EQ(allocator_->GetStatus(&status), 0);
  // Both frames are back. A count of 1 would mean a lost frame, 3 one returned twice.
  EXPECT_EQ(status.availableFrames, 2u);
  // A stride shorter than a row of RGB pixels is refused, not read past.
  FR_VideoFrameAllocateConfig short_stride = ok;
  short_stride.frameFormat = 3;
  // A row of 8 RGB pixels needs 24 bytes.
  short_stride.stride = 5;
  frame = nullptr;
  EXPECT_EQ(allocator_->AllocateFrame(&short_stride, pixels.data(), &frame), -4);
  ASSERT_NE(frame, nullptr);
  frame->Release();
}

TEST_F(VideoFrameTest, PixelsAreStoredAsBgr) {
  // One frame per format, as the fixture keeps each until teardown.
  ASSERT_EQ(Init(3, 3), 0);
  for (int32_t format : {3, 1, 8}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(Allocate(format), 0);
    void* native = nullptr;
    ASSERT_EQ(frames_.back()->GetNativeFrame(&native), 0);
    auto* frame = static_cast<HVF::Frame*>(native);
    ASSERT_EQ(frame->GetWidth(), kVideoTestWidth);
    const uint8_t* data = frame->GetData();
    ASSERT_NE(data, nullptr);
    // Rows are packed without padding, so the offset is (8 + 2) * 3 = 30. The input pixel there is
    // (12, 21, 30).
    const uint8_t* pixel = data + (1 * kVideoTestWidth + 2) * 3;  // (2, 1)
    if (format == 3) {  // RGB in: the first channel was red
      EXPECT_EQ(pixel[0], 30);
      EXPECT_EQ(pixel[2], 12);
    } else {
      EXPECT_EQ(pixel[0], 12);
      EXPECT_EQ(pixel[2], 30);
    }
    // The middle channel is the same in either order.
    EXPECT_EQ(pixel[1], 21);
  }
}

TEST_F(VideoFrameTest, InfoAndFramesOutlivingTheAllocator) {
  ASSERT_EQ(Init(2, 2), 0);
  ASSERT_EQ(Allocate(1, 0), 0);
  FR_VideoFrameAllocateInfo info = VideoTestSized<FR_VideoFrameAllocateInfo>();
  ASSERT_EQ(frames_[0]->GetInfo(&info), 0);
  EXPECT_EQ(info.outputWidth, kVideoTestWidth);
  EXPECT_EQ(info.outputHeight, kVideoTestHeight);
  EXPECT_EQ(info.frameWidth, kVideoTestWidth);
  ASSERT_EQ(Allocate(1, 16), 0);
  ASSERT_EQ(frames_[1]->GetInfo(&info), 0);
  // A requested width is reported as given, though the frame is only 8 wide.
  EXPECT_EQ(info.outputWidth, 16u);
  info.size = 19;
  EXPECT_EQ(frames_[1]->GetInfo(&info), -7);
  EXPECT_EQ(frames_[1]->GetInfo(nullptr), -4);
  EXPECT_EQ(frames_[1]->GetNativeFrame(nullptr), -4);
  void* view = nullptr;
  ASSERT_TRUE(frames_[1]->QueryInterface(1, &view));
  // A successful query adds a reference, which has to be released separately.
  static_cast<IOrviVideoFrame*>(view)->Release();
  EXPECT_FALSE(frames_[1]->QueryInterface(2, &view));

  // Finalize succeeds even with two frames still handed out.
  EXPECT_EQ(allocator_->Finalize(), 0);
  FR_VideoFrameAllocatorStatus status = VideoTestSized<FR_VideoFrameAllocatorStatus>();
  EXPECT_EQ(allocator_->GetStatus(&status), -6);
  allocator_->Release();
  allocator_ = nullptr;
  ondra_.reset();
  // The frames keep their pool and the engine; releasing them gives the frames back.
  ASSERT_EQ(frames_[0]->GetInfo(&info), -7);
  info.size = sizeof(info);
  EXPECT_EQ(frames_[0]->GetInfo(&info), 0);
}

TEST_F(VideoFrameTest, RendererDrawsTheWholeFrameForAnEmptyCrop) {
  IOrviVideoFrameRenderer* renderer = nullptr;
  ASSERT_TRUE(OrviVideoFrameRenderer::CreateInstance(ondra_, &renderer));
  FR_VideoFrameRendererStatus status = VideoTestSized<FR_VideoFrameRendererStatus>();
  EXPECT_EQ(renderer->GetStatus(&status), -6);
  FR_VideoFrameRendererConfig config{sizeof(config), kVideoTestWidth, kVideoTestHeight, 0x105, 1};
  FR_VideoFrameRendererConfig bad = config;
  bad.frameType = 3;
  EXPECT_EQ(renderer->Initialize(&bad), -4);
  bad.size = 19;
  // The frame type is still the invalid 3, so -7 shows that the size is checked first.
  EXPECT_EQ(renderer->Initialize(&bad), -7);
  ASSERT_EQ(renderer->Initialize(&config), 0);
  ASSERT_EQ(renderer->GetStatus(&status), 0);
  // The id comes back whole, as 0x105 and not cut to its low byte.
  EXPECT_EQ(status.gpuId, 0x105);
  EXPECT_EQ(status.frameType, 1);

  ASSERT_EQ(Init(1, 1), 0);
  ASSERT_EQ(Allocate(), 0);
  std::vector<uint8_t> buffer(kVideoTestWidth * kVideoTestHeight * 3, 0);
  // The four zeros are the empty crop. The output has the frame's own size, so its pixels can be
  // compared with the input.
  FR_VideoFrameRenderConfig render{
      sizeof(render), {0, 0, 0, 0}, kVideoTestWidth, kVideoTestHeight, 0, 1, 1};
  EXPECT_EQ(renderer->RenderBuffer(&render, nullptr, buffer.data()), -4);
  EXPECT_EQ(renderer->RenderBuffer(&render, frames_[0], nullptr), -4);
  ASSERT_EQ(renderer->RenderBuffer(&render, frames_[0], buffer.data()), 0);
  const auto pixels = Pixels(3);
  // The first row spans the whole picture: from the left column to (about) the right one.
  EXPECT_EQ(buffer[0], pixels[0]);
  EXPECT_EQ(buffer[1], pixels[1]);
  const size_t right = (kVideoTestWidth - 1) * 3;
  // The last column was 17 in the input, and 16 leaves room for rounding in the scaling. A crop
  // stuck on the first pixel would give 10 here.
  EXPECT_GE(buffer[right], 16);
  EXPECT_LE(buffer[right], 17);

  render.frameFormat = 5;  // NV12 output is not drawn by the CPU renderer
  EXPECT_EQ(renderer->RenderBuffer(&render, frames_[0], buffer.data()), -1);
  EXPECT_EQ(renderer->Finalize(), 0);
  EXPECT_EQ(renderer->RenderBuffer(&render, frames_[0], buffer.data()), -6);
  // The fixture does not track the renderer, so the test releases it.
  renderer->Release();
}

}  // namespace
