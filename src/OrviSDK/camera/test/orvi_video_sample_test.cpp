// The engine frame under a queued sample: every stage that hands a frame to the engine reaches it
// this way, so a missing or failing video frame must come back as a code, never as a null frame.
#include <gtest/gtest.h>

#include <cstdint>

#include "OrviSDK/FR_Result.h"
#include "OrviVideoSample.h"
#include "RefCountedObject.h"

namespace {

// A video frame answering GetNativeFrame with a set code and pointer.
class SampleTestFrame : public BaseObject::RefCountedObject<IOrviVideoFrame> {
 public:
  SampleTestFrame(int32_t code, void* native) : code_(code), native_(native) {}
  int32_t GetInfo(FR_VideoFrameAllocateInfo*) override { return 0; }
  int32_t GetNativeFrame(void** native) override {
    *native = native_;
    return code_;
  }

 private:
  int32_t code_;
  void* native_;
};

TEST(OrviVideoSampleTest, NativeFrameOrWhyThereIsNone) {
  int engineFrame = 0;
  void* const native = &engineFrame;
  struct Case {
    const char* name;
    bool hasFrame;
    int32_t code;
    void* native;
    int32_t expected;
  };
  const Case cases[] = {
      {"no video frame", false, 0, nullptr, FR_OUT_OF_MEMORY},
      {"the frame's own failure", true, -3, native, -3},
      {"no engine frame", true, 0, nullptr, FR_OUT_OF_MEMORY},
      {"an engine frame", true, 0, native, FR_OK},
      {"an engine frame with a positive code", true, 1, native, FR_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseObject::scoped_refptr<IOrviVideoFrame> frame;
    if (c.hasFrame) frame = new SampleTestFrame(c.code, c.native);
    const OrviVideoSample sample(FR_VideoFrameInfo{}, frame.get(), nullptr);
    HVF::Frame* out = nullptr;
    EXPECT_EQ(sample.GetNativeFrame(&out), c.expected);
    EXPECT_EQ(static_cast<void*>(out), c.expected == FR_OK ? native : nullptr);
  }
}

}  // namespace
