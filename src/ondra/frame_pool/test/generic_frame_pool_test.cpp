/*
 * Exercises the frame pool over CPU frames through its whole life: initialising, acquiring,
 * releasing, enlarging and finalising. Each test builds its own pool, so no state passes from one
 * to the next. Two results are kept apart throughout: the return value says whether the pool
 * accepted the call, and the separate flag says whether a frame was handed out. Refusals are
 * checked by return value and, where a LogCapture is in place, by the number of matching log
 * lines. In those tests the capture is declared before the pool, so it also outlives it.
 */
#include "ondra/frame_pool/generic_frame_pool.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/frame_pool/cpu/cpu_frame.h"
#include "ondra/frame_pool/cpu/cpu_frame_factory.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::CpuFrameFactory;
using HVF::Frame;
using HVF::GenericFramePool;
using ondra_test::LogCapture;

// Folds the two results into one pointer. A refused call fails the expectation, while a call that
// succeeds without a frame just gives nullptr, so nullptr from an exhausted pool is no test
// failure in itself.
Frame* Acquire(GenericFramePool* pool) {
  Frame* frame = nullptr;
  bool got = false;
  EXPECT_TRUE(pool->AcquireFrame(&frame, &got));
  return got ? frame : nullptr;
}

TEST(GenericFramePoolTest, HandsOutFramesUntilExhaustedWithoutWaiting) {
  GenericFramePool pool(new CpuFrameFactory());
  ASSERT_TRUE(pool.Initialize(64, 48, 3, HVF::PIXEL_FORMAT_RGB));

  // A set holds each address once, so a frame handed out twice would leave fewer than 3 entries.
  std::set<Frame*> out;
  Frame* previous = nullptr;
  for (int i = 0; i < 3; ++i) {
    Frame* frame = Acquire(&pool);
    ASSERT_NE(frame, nullptr);
    EXPECT_LT(previous, frame);  // lowest address first
    previous = frame;
    out.insert(frame);
    EXPECT_EQ(frame->GetWidth(), 64u);
    EXPECT_EQ(frame->GetFormat(), 1);  // BGR whatever the pool was asked for
  }
  EXPECT_EQ(out.size(), 3u);
  EXPECT_TRUE(pool.IsExhausted());

  // Starting with got at true proves that the call itself writes false; an untouched flag would
  // fail the next check.
  Frame* frame = reinterpret_cast<Frame*>(0x1);
  bool got = true;
  EXPECT_TRUE(pool.AcquireFrame(&frame, &got));
  EXPECT_FALSE(got);

  // The set holds exactly the three frames taken above, so the count must climb from 0 back to 3.
  for (Frame* f : out) EXPECT_TRUE(pool.ReleaseFrame(f));
  int32_t available = 0;
  EXPECT_TRUE(pool.QueryAvailableFrameNumber(&available));
  EXPECT_EQ(available, 3);
}

TEST(GenericFramePoolTest, EmptyPoolIsInitialisedAndExhausted) {
  GenericFramePool pool(new CpuFrameFactory());
  // Zero frames is a valid size: the pool counts as initialised, so acquiring succeeds as a call
  // and yields nothing.
  ASSERT_TRUE(pool.Initialize(64, 48, 0, 1));
  EXPECT_EQ(Acquire(&pool), nullptr);
  EXPECT_TRUE(pool.IsExhausted());
  // Starts at -1 so that the 0 checked below can only come from the query.
  int32_t available = -1;
  EXPECT_TRUE(pool.QueryAvailableFrameNumber(&available));
  EXPECT_EQ(available, 0);
}

TEST(GenericFramePoolTest, GrowsByEnlarging) {
  GenericFramePool pool(new CpuFrameFactory());
  ASSERT_TRUE(pool.Initialize(32, 32, 1, 1));
  Frame* first = Acquire(&pool);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(pool.IsExhausted());

  // Enlarging by 0 is accepted and adds nothing, so the pool stays exhausted.
  EXPECT_TRUE(pool.EnlargeFramePool(0));
  EXPECT_TRUE(pool.IsExhausted());
  EXPECT_TRUE(pool.EnlargeFramePool(2));
  int32_t available = 0;
  EXPECT_TRUE(pool.QueryAvailableFrameNumber(&available));
  // The first frame is still out, so only the 2 new frames count as available although the pool
  // now owns 3.
  EXPECT_EQ(available, 2);
  EXPECT_NE(Acquire(&pool), nullptr);
  // A frame handed out before the pool grew must still be recognised afterwards, so growing may
  // not invalidate pointers that callers hold.
  EXPECT_TRUE(pool.ReleaseFrame(first));
}

TEST(GenericFramePoolTest, RefusesDoubleAndForeignReleases) {
  LogCapture log;
  GenericFramePool pool(new CpuFrameFactory());
  ASSERT_TRUE(pool.Initialize(32, 32, 2, 1));
  Frame* frame = Acquire(&pool);
  ASSERT_TRUE(pool.ReleaseFrame(frame));
  EXPECT_FALSE(pool.ReleaseFrame(frame));
  EXPECT_EQ(log.Count("the frame already release", hv_utility::LS_ERROR), 1);

  // Neither a frame the pool never made nor a null pointer belongs to it; both get the same
  // message, hence the count of 2 below.
  HVF::CpuFrame stranger;
  EXPECT_FALSE(pool.ReleaseFrame(&stranger));
  EXPECT_FALSE(pool.ReleaseFrame(nullptr));
  EXPECT_EQ(log.Count("the frame doesn't belong to this pool", hv_utility::LS_ERROR), 2);
  int32_t available = 0;
  EXPECT_TRUE(pool.QueryAvailableFrameNumber(&available));
  // One good release and three refused ones leave 2, so a refused release must not add to the
  // count.
  EXPECT_EQ(available, 2);
}

TEST(GenericFramePoolTest, FinalizeWarnsOnceAboutFramesStillOut) {
  LogCapture log;
  GenericFramePool pool(new CpuFrameFactory());
  ASSERT_TRUE(pool.Initialize(32, 32, 3, 1));
  ASSERT_NE(Acquire(&pool), nullptr);
  // One of the three frames is still out, yet finalising succeeds; it only warns, and once for the
  // pool.
  EXPECT_TRUE(pool.Finalize());
  EXPECT_EQ(log.Count("some frames aren't released!", hv_utility::LS_WARNING), 1);
  EXPECT_TRUE(pool.IsExhausted());

  // Without clearing, the warning from the first round would still be found and the last check
  // would fail.
  log.Clear();
  ASSERT_TRUE(pool.Initialize(32, 32, 1, 1));
  EXPECT_TRUE(pool.Finalize());
  EXPECT_FALSE(log.Contains("some frames aren't released!"));
}

TEST(GenericFramePoolTest, UninitialisedPoolRefusesEveryCallButIsExhausted) {
  LogCapture log;
  GenericFramePool pool(new CpuFrameFactory());
  // Recognisable starting values for all three outputs show that a refused call leaves them
  // untouched.
  Frame* frame = reinterpret_cast<Frame*>(0x1);
  bool got = true;
  int32_t available = 7;
  EXPECT_FALSE(pool.AcquireFrame(&frame, &got));
  EXPECT_EQ(frame, reinterpret_cast<Frame*>(0x1));
  EXPECT_TRUE(got);
  // The address is made up, so the call has to be refused before the pointer is ever followed.
  EXPECT_FALSE(pool.ReleaseFrame(frame));
  EXPECT_FALSE(pool.EnlargeFramePool(1));
  EXPECT_FALSE(pool.QueryAvailableFrameNumber(&available));
  EXPECT_EQ(available, 7);
  // One line each for acquiring, releasing, enlarging and querying. The two calls below come after
  // the count and succeed.
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 4);
  EXPECT_TRUE(pool.IsExhausted());
  EXPECT_TRUE(pool.Finalize());
}

TEST(GenericFramePoolTest, SecondInitializeDiscardsTheFirstFrames) {
  GenericFramePool pool(new CpuFrameFactory());
  ASSERT_TRUE(pool.Initialize(32, 32, 2, 1));
  ASSERT_TRUE(pool.Initialize(80, 60, 1, 1));
  Frame* frame = Acquire(&pool);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetWidth(), 80u);
  // One acquisition empties the pool. Had the first two frames survived, 2 of 3 would still be
  // available.
  EXPECT_TRUE(pool.IsExhausted());
}

// A frame wider than OpenCV can address cannot be made.
constexpr uint32_t kTooWide = 0x80000000u;

TEST(GenericFramePoolTest, FailedFrameCreationLeavesThePoolUninitialised) {
  LogCapture log;
  GenericFramePool pool(new CpuFrameFactory());
  // 0x80000000 is 2147483648, one above the largest signed 32-bit integer, which is the type
  // OpenCV uses for a width.
  EXPECT_FALSE(pool.Initialize(kTooWide, 48, 2, 1));
  EXPECT_EQ(log.Count("failed in frame->Initialize"), 1);
  // Two frames were asked for but the failure is logged once, so creation stops at the first frame
  // that fails.
  EXPECT_EQ(log.Count("failed to create frame", hv_utility::LS_ERROR), 1);
  EXPECT_EQ(log.Function("failed to create frame"), "Initialize");
  Frame* frame = nullptr;
  bool got = false;
  EXPECT_FALSE(pool.AcquireFrame(&frame, &got));
  EXPECT_TRUE(log.Contains("non-inited"));
}

TEST(GenericFramePoolTest, FailedEnlargementKeepsThePoolInitialised) {
  LogCapture log;
  GenericFramePool pool(new CpuFrameFactory());
  // The unusable width goes unnoticed here because it matters only when a frame is made, which the
  // enlargement below is the first to attempt.
  ASSERT_TRUE(pool.Initialize(kTooWide, 48, 0, 1));  // no frame is made yet
  EXPECT_FALSE(pool.EnlargeFramePool(1));
  EXPECT_EQ(log.Count("failed to create frame", hv_utility::LS_ERROR), 1);
  EXPECT_EQ(log.Function("failed to create frame"), "EnlargeFramePool");
  int32_t available = -1;
  // The query succeeding is the proof that the pool is still initialised; a failed Initialize
  // would have made it refuse.
  EXPECT_TRUE(pool.QueryAvailableFrameNumber(&available));
  EXPECT_EQ(available, 0);
}

// Zero-sized frames are made and pooled; they refuse every picture but a kept one.
TEST(GenericFramePoolTest, PoolsFramesOfZeroSize) {
  LogCapture log;
  GenericFramePool pool(new CpuFrameFactory());
  ASSERT_TRUE(pool.Initialize(0, 0, 2, 1));
  // No size is passed: the new frame takes the 0 by 0 given to Initialize.
  EXPECT_TRUE(pool.EnlargeFramePool(1));
  int32_t available = 0;
  EXPECT_TRUE(pool.QueryAvailableFrameNumber(&available));
  EXPECT_EQ(available, 3);
  Frame* frame = Acquire(&pool);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetWidth(), 0u);
  EXPECT_EQ(frame->GetData(), nullptr);
  // A complete 8 by 8 picture of 3 bytes per pixel, 192 bytes, so the refusal stems from the
  // frame's own size, as the logged 0, 0 shows.
  const std::vector<uint8_t> picture(8 * 8 * 3, 7);
  EXPECT_FALSE(frame->SetFrame(picture.data(), 0, 8, 8, HVF::FRAME_TYPE_CPU, 1));
  EXPECT_EQ(log.Count("invalid frame size = 0, 0", hv_utility::LS_ERROR), 1);
  EXPECT_TRUE(pool.ReleaseFrame(frame));
}

TEST(GenericFramePoolTest, ConcurrentAcquireAndReleaseKeepEveryFrame) {
  GenericFramePool pool(new CpuFrameFactory());
  ASSERT_TRUE(pool.Initialize(16, 16, 4, 1));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool] {
      for (int i = 0; i < 200; ++i) {
        Frame* frame = nullptr;
        bool got = false;
        // A fatal assertion inside the lambda returns from the lambda only, so it ends this
        // thread's loop and the join below still completes.
        ASSERT_TRUE(pool.AcquireFrame(&frame, &got));
        // A thread holds at most one frame at a time, so four frames suffice for four threads, but
        // a round without a frame is tolerated.
        if (got) {
          ASSERT_TRUE(pool.ReleaseFrame(frame));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int32_t available = 0;
  EXPECT_TRUE(pool.QueryAvailableFrameNumber(&available));
  // After up to 800 pairs of calls, a frame lost or returned twice by a race would show as a count
  // other than 4.
  EXPECT_EQ(available, 4);
}

}  // namespace
