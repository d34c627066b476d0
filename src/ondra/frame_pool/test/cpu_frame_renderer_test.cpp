/*
 * Checks how the CPU renderer draws crops and warps of a frame into its own buffer or the
 * caller's, and how it measures sharpness through a Laplacian. Much of it concerns the size of
 * that buffer: a crop render may enlarge it, whereas a warp or a Laplacian measure must fit what
 * is there. The tests also fix which message each refusal logs and that a refused call leaves the
 * caller's data alone. A short test of the frame factory comes first.
 */
#include "ondra/frame_pool/cpu/cpu_frame_renderer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "ondra/frame_pool/cpu/cpu_frame.h"
#include "ondra/frame_pool/cpu/cpu_frame_factory.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::CpuFrameRenderer;
using ondra_test::FrameHolding;
using ondra_test::GradientPicture;
using ondra_test::LogCapture;
using ondra_test::SamePixels;

TEST(CpuFrameFactoryTest, CreatesBgrFramesOnlyAfterInitialize) {
  LogCapture log;
  HVF::CpuFrameFactory factory;
  EXPECT_EQ(factory.CreateFrame(), nullptr);
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 1);

  // The factory is asked for RGB, yet its frames report BGR: the requested format does not decide
  // how a frame stores its picture.
  ASSERT_TRUE(factory.Initialize(320, 240, HVF::PIXEL_FORMAT_RGB));
  std::unique_ptr<HVF::Frame> frame(factory.CreateFrame());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetFormat(), HVF::PIXEL_FORMAT_BGR);
  EXPECT_EQ(frame->GetWidth(), 320u);
  EXPECT_EQ(frame->GetHeight(), 240u);

  // Reset takes the factory back to its state before Initialize, so it gives null again instead of
  // a frame.
  factory.Reset();
  EXPECT_EQ(factory.CreateFrame(), nullptr);
}

TEST(CpuFrameRendererTest, RendersCropsIntoItsBufferAndGrowsIt) {
  const cv::Mat picture = GradientPicture(320, 240);
  auto frame = FrameHolding(picture);
  CpuFrameRenderer renderer;
  // The buffer starts with room for 100 x 100 pixels, or 30000 bytes; the 200 x 100 render below
  // needs 60000.
  ASSERT_TRUE(renderer.Initialize(0, 100, 100));
  uint8_t* initial = renderer.GetRenderedFrameBuffer();
  ASSERT_NE(initial, nullptr);

  const HVF::CropRect rect{10, 20, 200, 100};
  ASSERT_TRUE(renderer.Render(frame.get(), 200, 100, &rect, HVF::PIXEL_FORMAT_BGR));
  // The pointer is fetched again after the render, because growing the buffer may move it and
  // leave the earlier pointer stale.
  uint8_t* grown = renderer.GetRenderedFrameBuffer();
  EXPECT_TRUE(SamePixels(cv::Mat(100, 200, CV_8UC3, grown), picture(cv::Rect(10, 20, 200, 100))));

  // Into the caller's buffer, with the format's channel order.
  cv::Mat mine(50, 100, CV_8UC3), expected;
  ASSERT_TRUE(renderer.RenderOnBuffer(frame.get(), &rect, mine.data, HVF::PIXEL_FORMAT_RGB,
                                      HVF::FRAME_TYPE_CPU, 100, 50, 0));
  // 200 x 100 into 100 x 50 is a scale of exactly 0.5 in both directions, so there is no padding
  // and a plain resize gives the expected picture.
  cv::resize(picture(cv::Rect(10, 20, 200, 100)), expected, cv::Size(100, 50), 0, 0,
             cv::INTER_LINEAR);
  cv::cvtColor(expected, expected, cv::COLOR_BGR2RGB);
  EXPECT_TRUE(SamePixels(mine, expected));
}

// OpenCV's own allocator, refusing more than a limit as OpenCV refuses
// memory it cannot get: with a cv::Exception.
class LimitedMatAllocator : public cv::MatAllocator {
 public:
  explicit LimitedMatAllocator(size_t limit) : limit_(limit) {}

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    // The size of the request is the element size times every dimension: 20000 x 20000 pixels of 3
    // bytes come to 1200000000 bytes.
    size_t bytes = CV_ELEM_SIZE(type);
    for (int i = 0; i < dims; ++i) bytes *= static_cast<size_t>(sizes[i]);
    // Non-null data is memory the caller already has, so nothing new is needed and the limit does
    // not apply.
    if (data == nullptr && bytes > limit_) CV_Error(cv::Error::StsNoMem, "over the test's limit");
    return standard_->allocate(dims, sizes, type, data, step, flags, usage);
  }
  bool allocate(cv::UMatData* data, cv::AccessFlag flags,
                cv::UMatUsageFlags usage) const override {
    return standard_->allocate(data, flags, usage);
  }
  void deallocate(cv::UMatData* data) const override { standard_->deallocate(data); }

 private:
  size_t limit_;
  // Taken from getStdAllocator, which setDefaultAllocator does not change, so forwarded calls
  // cannot come back to this class while it is the default.
  cv::MatAllocator* standard_ = cv::Mat::getStdAllocator();
};

TEST(CpuFrameRendererTest, ACropBufferThatCannotBeHadFailsTheRender) {
  const cv::Mat picture = GradientPicture(320, 240);
  auto frame = FrameHolding(picture);
  CpuFrameRenderer renderer;
  ASSERT_TRUE(renderer.Initialize(0, 100, 100));
  // The limit is 1048576 bytes. The 320 x 240 picture needs 230400 and stays below it, so only the
  // huge output is refused.
  LimitedMatAllocator limited(1 << 20);
  cv::MatAllocator* const previous = cv::Mat::getDefaultAllocator();
  cv::Mat::setDefaultAllocator(&limited);
  const HVF::CropRect rect{0, 0, 320, 240};
  LogCapture log;
  const bool rendered = renderer.Render(frame.get(), 20000, 20000, &rect, HVF::PIXEL_FORMAT_BGR);
  // The default allocator is shared by the whole process, and `limited` dies with this test. It is
  // put back before the checks, so that the fatal assertion below cannot leave it installed.
  cv::Mat::setDefaultAllocator(previous);
  EXPECT_FALSE(rendered);
  EXPECT_TRUE(log.Contains("opencv error: "));
  // The renderer still works within what it can have.
  ASSERT_TRUE(renderer.Render(frame.get(), 200, 100, &rect, HVF::PIXEL_FORMAT_BGR));
}

TEST(CpuFrameRendererTest, WarpRenderNeverEnlargesTheBuffer) {
  LogCapture log;
  auto frame = FrameHolding(GradientPicture(320, 240));
  CpuFrameRenderer renderer;
  ASSERT_TRUE(renderer.Initialize(0, 100, 100));
  // Two rows of three: x' = 1x + 0y + 0 and y' = 0x + 1y + 0, which leaves every pixel in place.
  // The type of the pointer selects the warp overload of Render instead of the crop one.
  const HVF::WarpParameters identity{{1, 0, 0, 0, 1, 0}};
  EXPECT_FALSE(renderer.Render(frame.get(), 200, 100, &identity, HVF::PIXEL_FORMAT_BGR));
  EXPECT_EQ(log.Count("unexpected output size = 200, 100 \n", hv_utility::LS_ERROR), 1);
  EXPECT_EQ(log.Function("unexpected output size"), "Render");

  ASSERT_TRUE(renderer.Render(frame.get(), 100, 80, &identity, HVF::PIXEL_FORMAT_BGR));
  const cv::Mat rendered(80, 100, CV_8UC3, renderer.GetRenderedFrameBuffer());
  // With the identity there is no scaling to the output size, so a 100 x 80 render is simply the
  // top-left corner of the picture.
  EXPECT_TRUE(SamePixels(rendered, GradientPicture(320, 240)(cv::Rect(0, 0, 100, 80))));
}

TEST(CpuFrameRendererTest, LaplacianMeasureChecksTheFrameThenTheOutputSize) {
  LogCapture log;
  HVF::CpuFrame frame;
  ASSERT_TRUE(frame.Initialize(640, 480, HVF::PIXEL_FORMAT_BGR));
  const cv::Mat picture = GradientPicture(640, 480);
  ASSERT_TRUE(frame.SetFrame(picture.data, 0, 640, 480, HVF::FRAME_TYPE_CPU, 1));
  CpuFrameRenderer renderer;
  // The buffer holds 700 x 500 = 350000 pixels, which the last request of this test must exceed.
  ASSERT_TRUE(renderer.Initialize(0, 700, 500));
  const HVF::CropRect rect{0, 0, 640, 480};
  double deviation = -1;

  // Smaller in one direction only: passes.
  EXPECT_TRUE(
      renderer.RenderAndCalculateLaplacianParameters(&frame, 700, 400, &rect, &deviation, 1));
  EXPECT_GT(deviation, 0.0);
  // The frame is refused only when it is smaller than the output both ways: 640 < 700 and 480 <
  // 500. At 700 x 400 above, its height of 480 was enough.
  EXPECT_FALSE(
      renderer.RenderAndCalculateLaplacianParameters(&frame, 700, 500, &rect, &deviation, 1));
  EXPECT_EQ(log.Count("unexpected frame size = 640, 480", hv_utility::LS_ERROR), 1);
  // The frame is wider than 600 and so passes the frame check, but 600 x 600 = 360000 pixels are
  // more than the buffer's 350000.
  EXPECT_FALSE(
      renderer.RenderAndCalculateLaplacianParameters(&frame, 600, 600, &rect, &deviation, 1));
  EXPECT_EQ(log.Count("unexpected output size = 600, 600 "), 1);
  EXPECT_EQ(log.Function("unexpected frame size"), "RenderAndCalculateLaplacianParameters");
  EXPECT_EQ(log.Function("unexpected output size"), "RenderAndCalculateLaplacianParameters");
}

// A renderer set up with a zero side has an empty buffer: rendering on the caller's buffer works,
// a warp or a Laplacian measure is refused until a crop render has grown the buffer.
TEST(CpuFrameRendererTest, AnEmptyRendererWorksOnTheCallersBufferOrAfterGrowing) {
  const cv::Mat picture = GradientPicture(64, 64);
  auto frame = FrameHolding(picture);
  const HVF::CropRect rect{8, 8, 16, 16};
  const HVF::WarpParameters identity{{1, 0, 0, 0, 1, 0}};
  // One zero side is enough to leave no pixels, so 0 x 50 and 50 x 0 must behave like 0 x 0.
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{0, 0}, {0, 50}, {50, 0}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + ", " + std::to_string(height));
    LogCapture log;
    CpuFrameRenderer renderer;
    ASSERT_TRUE(renderer.Initialize(0, width, height));
    EXPECT_EQ(renderer.GetRenderedFrameBuffer(), nullptr);

    cv::Mat mine(16, 16, CV_8UC3);
    ASSERT_TRUE(
        renderer.RenderOnBuffer(frame.get(), &rect, mine.data, 1, HVF::FRAME_TYPE_CPU, 16, 16, 0));
    EXPECT_TRUE(SamePixels(mine, picture(cv::Rect(8, 8, 16, 16))));

    double deviation = -1;
    EXPECT_FALSE(renderer.Render(frame.get(), 16, 16, &identity, 1));
    EXPECT_FALSE(
        renderer.RenderAndCalculateLaplacianParameters(frame.get(), 16, 16, &rect, &deviation, 1));
    // One message comes from the warp and one from the measure; the frame is 64 x 64, so it is not
    // what they object to.
    EXPECT_EQ(log.Count("unexpected output size = 16, 16 ", hv_utility::LS_ERROR), 2);
    // An empty request fits the empty buffer, yet is refused before the frame sees it.
    EXPECT_FALSE(renderer.Render(frame.get(), 0, 0, &identity, 1));
    EXPECT_FALSE(
        renderer.RenderAndCalculateLaplacianParameters(frame.get(), 0, 0, &rect, &deviation, 1));
    EXPECT_EQ(log.Count("invalid output size = 0, 0", hv_utility::LS_ERROR), 2);
    EXPECT_EQ(log.Function("invalid output size"), "Render");
    // Still the starting value: a refused measure must not write its result.
    EXPECT_EQ(deviation, -1);

    // The crop gives the buffer its 16 x 16 pixels, after which the same warp that was refused
    // above succeeds.
    ASSERT_TRUE(renderer.Render(frame.get(), 16, 16, &rect, 1));
    ASSERT_NE(renderer.GetRenderedFrameBuffer(), nullptr);
    ASSERT_TRUE(renderer.Render(frame.get(), 16, 16, &identity, 1));
    EXPECT_TRUE(SamePixels(cv::Mat(16, 16, CV_8UC3, renderer.GetRenderedFrameBuffer()),
                           picture(cv::Rect(0, 0, 16, 16))));
  }
}

TEST(CpuFrameRendererTest, RefusesEveryRenderOfAnEmptyFrame) {
  LogCapture log;
  HVF::CpuFrame frame;
  ASSERT_TRUE(frame.Initialize(0, 0, HVF::PIXEL_FORMAT_BGR));
  CpuFrameRenderer renderer;
  ASSERT_TRUE(renderer.Initialize(0, 32, 32));
  // The edges alone would not rule this rectangle out: -4 lies before the right edge at 0, and -4
  // + 16 = 12 lies past the left one. The refusal has to come from the size of the frame.
  const HVF::CropRect rect{-4, -4, 16, 16};
  const HVF::WarpParameters identity{{1, 0, 0, 0, 1, 0}};
  // The filler byte shows at the end whether a refused render wrote anything, even black padding.
  std::vector<uint8_t> buffer(16 * 16 * 3, 0xab);
  double deviation = -1;
  EXPECT_FALSE(
      renderer.RenderOnBuffer(&frame, &rect, buffer.data(), 1, HVF::FRAME_TYPE_CPU, 16, 16, 0));
  EXPECT_FALSE(renderer.Render(&frame, 16, 16, &rect, 1));
  // Each of the two crops logs a pair of messages, the cause with the frame size and the
  // renderer's own failure.
  EXPECT_EQ(log.Count("failed in cpu_frame->Crop", hv_utility::LS_ERROR), 2);
  EXPECT_EQ(log.Count("invalid frame size = 0, 0", hv_utility::LS_ERROR), 2);
  EXPECT_FALSE(renderer.Render(&frame, 16, 16, &identity, 1));
  EXPECT_FALSE(
      renderer.RenderAndCalculateLaplacianParameters(&frame, 16, 16, &rect, &deviation, 1));
  // The warp and the measure report the frame differently from the crops: 0 x 0 is smaller than 16
  // x 16 both ways.
  EXPECT_EQ(log.Count("unexpected frame size = 0, 0", hv_utility::LS_ERROR), 2);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xab), 16 * 16 * 3);
  EXPECT_EQ(deviation, -1);
}

TEST(CpuFrameRendererTest, LaplacianSpreadTellsSharpFromFlat) {
  CpuFrameRenderer renderer;
  ASSERT_TRUE(renderer.Initialize(0, 112, 112));
  const HVF::CropRect rect{0, 0, 112, 112};

  auto flat = FrameHolding(ondra_test::UniformPicture(112, 112, 90));
  double flat_deviation = -1;
  ASSERT_TRUE(renderer.RenderAndCalculateLaplacianParameters(flat.get(), 112, 112, &rect,
                                                             &flat_deviation, 1));
  // The Laplacian weights add up to 8 - 8 = 0, so an even picture gives 0 everywhere. This holds
  // at the edges too only because the border repeats the picture; a black border would give a
  // spread above 0.
  EXPECT_EQ(flat_deviation, 0.0);

  cv::Mat checker(112, 112, CV_8UC3);
  for (int y = 0; y < 112; ++y) {
    for (int x = 0; x < 112; ++x) {
      // Squares of 4 x 4 pixels: at y = 0, x = 0 to 3 is black, as 0 + 0 is even, and x = 4 to 7
      // is white, as 1 + 0 is odd.
      checker.at<cv::Vec3b>(y, x) = cv::Vec3b::all(((x / 4 + y / 4) % 2) ? 255 : 0);
    }
  }
  auto sharp = FrameHolding(checker);
  double sharp_deviation = 0;
  ASSERT_TRUE(renderer.RenderAndCalculateLaplacianParameters(sharp.get(), 112, 112, &rect,
                                                             &sharp_deviation, 1));
  // Repeats the measure step by step: grey, a light blur, the 3 x 3 Laplacian, then the standard
  // deviation. The result is compared almost to the last bit, so a change of kernel size, sigma or
  // border in the renderer must be made here too.
  cv::Mat grey, blurred, laplacian, blurred_checker;
  cv::cvtColor(checker, grey, cv::COLOR_BGR2GRAY);
  cv::GaussianBlur(grey, blurred, cv::Size(3, 3), 1.25, 1.25, cv::BORDER_REPLICATE);
  const cv::Mat kernel = (cv::Mat_<float>(3, 3) << -1, -1, -1, -1, 8, -1, -1, -1, -1);
  // Float output keeps the negative responses on the dark side of an edge; 8-bit output would cut
  // them to 0 and change the spread.
  cv::filter2D(blurred, laplacian, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  cv::Scalar mean, deviation;
  cv::meanStdDev(laplacian, mean, deviation);
  EXPECT_DOUBLE_EQ(sharp_deviation, deviation[0]);

  // The 9 pixel wide blur spans more than two of the 4 pixel squares, which flattens the pattern
  // enough to expect less than half the spread.
  cv::GaussianBlur(checker, blurred_checker, cv::Size(9, 9), 3.0);
  auto soft = FrameHolding(blurred_checker);
  double soft_deviation = 0;
  ASSERT_TRUE(renderer.RenderAndCalculateLaplacianParameters(soft.get(), 112, 112, &rect,
                                                             &soft_deviation, 1));
  EXPECT_LT(soft_deviation, sharp_deviation / 2);
}

TEST(CpuFrameRendererTest, RefusesWorkBeforeInitializeAndAfterFinalize) {
  LogCapture log;
  auto frame = FrameHolding(GradientPicture(64, 64));
  CpuFrameRenderer renderer;
  const HVF::CropRect rect{0, 0, 32, 32};
  const HVF::WarpParameters identity{{1, 0, 0, 0, 1, 0}};
  double deviation = 0;
  std::vector<uint8_t> buffer(32 * 32 * 3);
  EXPECT_EQ(renderer.GetRenderedFrameBuffer(), nullptr);
  EXPECT_FALSE(renderer.Render(frame.get(), 32, 32, &rect, 1));
  EXPECT_FALSE(renderer.Render(frame.get(), 32, 32, &identity, 1));
  EXPECT_FALSE(
      renderer.RenderAndCalculateLaplacianParameters(frame.get(), 32, 32, &rect, &deviation, 1));
  EXPECT_FALSE(renderer.RenderOnBuffer(frame.get(), &rect, buffer.data(), 1, HVF::FRAME_TYPE_CPU,
                                       32, 32, 0));
  // Four refused renders and GetRenderedFrameBuffer, which logs as well as returning null, make
  // five.
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 5);

  ASSERT_TRUE(renderer.Initialize(0, 32, 32));
  EXPECT_TRUE(renderer.Render(frame.get(), 32, 32, &rect, 1));
  EXPECT_TRUE(renderer.Finalize());
  EXPECT_EQ(renderer.GetRenderedFrameBuffer(), nullptr);

  log.Clear();
  // A finalized renderer can be set up again and used as before.
  ASSERT_TRUE(renderer.Initialize(0, 32, 32));
  // x = 64 is the first column past the 64 wide picture, so the rectangle shares no pixel with it.
  const HVF::CropRect outside{64, 0, 10, 10};
  EXPECT_FALSE(renderer.Render(frame.get(), 32, 32, &outside, 1));
  EXPECT_EQ(log.Count("failed in cpu_frame->Crop"), 1);
}

}  // namespace
