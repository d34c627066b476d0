// The C binding of the vendor adapter, in this process, with the stand-in
// adapter loaded through dlopen; and the engine object before it has a
// handle. The whole engine runs against the stand-in through the real
// service in orvi_engine_process_test.cpp.
#include <gtest/gtest.h>

#include <cstring>

#include "child_process.h"
#include "face_test/build_dir.h"
#include "face_sdk/SerializerHandlerWrapperC.h"
#include "face_sdk/orvi_impl/orvi_impl.h"
#include "face_sdk/orvi_impl/orvi_quality.h"

namespace {

using marlo_test::BuiltProgram;

// Called in each state where the function table has to be empty: before a load, after either kind
// of failed load, and after the unload. Creating gives null, dropping null is harmless, and the
// calls that return a status give -1.
void ExpectNothingBound() {
  EXPECT_EQ(NewSerializer_orvi_wrapper(), nullptr);
  DropSerializer_orvi_wrapper(nullptr);
  OrviParseArg arg{};
  EXPECT_EQ(InitializeSerializer_orvi_wrapper(nullptr, &arg), -1);
  EXPECT_EQ(FetchFaceFeature_orvi_wrapper(nullptr, "a.jpg", "t", false), -1);
  OrviQualityCheckResp resp{};
  EXPECT_EQ(ImageQualityDetection_orvi_wrapper(nullptr, "a.jpg", &resp), -1);
  char buffer[ORVI_ERROR_MSG_BUFFER_SIZE];
  std::memset(buffer, 'x', sizeof buffer);
  // With nothing bound, the code asked about comes back as the result, where a bound adapter gives
  // 0. Filling the buffer with 'x' first shows that not even a terminator is written.
  EXPECT_EQ(GetSerializerErrorMsg_orvi_wrapper(42, buffer), 42);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x'))
      << "buffer left untouched";
}

// One walk through the table's states, ending unloaded, since the table is
// process-wide.
TEST(OrviBindingTest, LoadsBindsAndUnloadsTheAdapter) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  ExpectNothingBound();
  EXPECT_EQ(unload_orvi_library(), 0) << "nothing loaded";

  EXPECT_EQ(load_orvi_library("/nonexistent/libOrvi_Sample_Serialize.so"), -1);
  ExpectNothingBound();
  // This library opens but lacks one of the functions, hence -2 where a failed open gives -1. The
  // check after it shows that the functions which were found do not stay bound.
  EXPECT_EQ(
      load_orvi_library(BuiltProgram("liborvi_stand_in_adapter_without_error_text.so").c_str()),
      -2);
  ExpectNothingBound();

  ASSERT_EQ(load_orvi_library(BuiltProgram("liborvi_stand_in_adapter.so").c_str()), 0);
  EXPECT_EQ(load_orvi_library("/nonexistent/other.so"), 0)
      << "already loaded: the path is not looked at";
  void* handle = NewSerializer_orvi_wrapper();
  ASSERT_NE(handle, nullptr);
  OrviParseArg arg{};
  EXPECT_EQ(InitializeSerializer_orvi_wrapper(handle, &arg), 0);
  OrviQualityCheckResp resp{};
  EXPECT_EQ(ImageQualityDetection_orvi_wrapper(handle, "a.jpg", &resp), 0);
  EXPECT_EQ(resp.face_count, 1u);
  // A null result means that the photo passed; the description is there to show the flags when it
  // did not.
  EXPECT_EQ(marlo::CheckQualityResponse(resp), nullptr) << marlo::DescribeQualityResponse(resp);
  char buffer[ORVI_ERROR_MSG_BUFFER_SIZE] = {};
  EXPECT_EQ(GetSerializerErrorMsg_orvi_wrapper(7, buffer), 0);
  EXPECT_STREQ(buffer, "") << "the stand-in has no text for the code";
  DropSerializer_orvi_wrapper(handle);

  EXPECT_EQ(unload_orvi_library(), 0);
  ExpectNothingBound();
}

// The engine is built and never initialised, so both calls have to return the coded error before
// any handle is used.
TEST(OrviBindingTest, AnEngineWithoutHandleRefusesCalls) {
  marlo::OrviImpl engine;
  const std::string kNotInitialized = R"({"Code":1,"Message":"handler is not initialized"})";
  marlo::Error fetch = engine.FetchFaceFeature("a.jpg", "template");
  ASSERT_NE(fetch, nullptr);
  EXPECT_EQ(fetch->Text(), kNotInitialized);
  marlo::Error quality = engine.ImageQualityDetection("a.jpg");
  ASSERT_NE(quality, nullptr);
  EXPECT_EQ(quality->Text(), kNotInitialized);
}

TEST(OrviBindingTest, AnyNonZeroFlagByteCountsAsPassed) {
  OrviQualityCheckResp resp{};
  // Sets each flag byte to 255 rather than 1. The face count is filled too, so it is put back to
  // 1, or the count would be judged before the flags.
  std::memset(&resp, 0xff, sizeof resp);
  resp.face_count = 1;
  EXPECT_EQ(marlo::CheckQualityResponse(resp), nullptr);
  EXPECT_EQ(marlo::DescribeQualityResponse(resp),
            "&{FaceCount:1 Quality:true Size:true Degrees:true Occlusion:true Left_eye:true "
            "Right_eye:true Nose:true Mouth:true Mask:true Left_eyebrow:true Right_eyebrow:true "
            "Camera_focus:true Lighting:true Color:true}");
}

}  // namespace
