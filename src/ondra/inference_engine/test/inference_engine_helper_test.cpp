/*
 * Pins down which engine kinds InferenceEngineHelper accepts and what it answers for the others. A
 * RecordingSink collects the log lines in each test, so a refusal is checked by its return value,
 * its outputs and its exact message together.
 */
#include "ondra/inference_engine/inference_engine_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv_utility/logging/last_error.h"
#include "hv_utility/logging/test/log_capture.h"

namespace HVF {
namespace {

using hv_utility::testing::RecordingSink;

TEST(InferenceEngineHelperTest, OnlySoftwareDnnAndNcnnChooseTheCpuRuntime) {
  for (int32_t requested : {0, 3}) {
    SCOPED_TRACE(requested);
    RecordingSink sink;
    int32_t chosen = requested;
    std::string folder;
    ASSERT_TRUE(InferenceEngineHelper::ChooseIe(requested, &chosen, &folder));
    // Both requests end as 3, so a request for 0 has its kind rewritten while 3 stays.
    EXPECT_EQ(chosen, 3);
    EXPECT_EQ(folder, "nn");
    EXPECT_TRUE(sink.lines().empty());
  }
}

TEST(InferenceEngineHelperTest, OtherEnginesAreRefusedWithOutputsUntouched) {
  for (int32_t requested : {1, 2, 4, 5, 6, 7, 8, 14, -1}) {
    SCOPED_TRACE(requested);
    RecordingSink sink;
    int32_t chosen = requested;
    // A marker value, so that a refusal which cleared or replaced the folder would be seen.
    std::string folder = "unchanged";
    EXPECT_FALSE(InferenceEngineHelper::ChooseIe(requested, &chosen, &folder));
    EXPECT_EQ(chosen, requested);
    EXPECT_EQ(folder, "unchanged");
    EXPECT_EQ(sink.messages(),
              std::vector<std::string>{"unsupported ie " + std::to_string(requested)});
    EXPECT_EQ(sink.lines()[0].second, hv_utility::LS_ERROR);
  }
}

TEST(InferenceEngineHelperTest, ProbeAnswersSeventeenWithoutStoringIt) {
  HVFConfig config{};
  config.inferenceEngine = HVF_IE_OPENVINO;
  RecordingSink sink;
  // An earlier test in this process may have left a last error behind.
  hv_utility::LastError::GetAndClear();
  EXPECT_EQ(InferenceEngineHelper::ProbInferenceEngine(&config), 17);
  // The first line has the form of ChooseIe's own refusal; the second has no space before the
  // number, and both texts are compared exactly.
  EXPECT_EQ(sink.messages(), (std::vector<std::string>{"unsupported ie 5", "unsupported ie5"}));
  EXPECT_EQ(hv_utility::LastError::GetAndClear(), 0u);

  config.inferenceEngine = HVF_IE_NCNN;
  EXPECT_EQ(InferenceEngineHelper::ProbInferenceEngine(&config), 0);
  config.inferenceEngine = HVF_IE_SOFTWARE_DNN;
  EXPECT_EQ(InferenceEngineHelper::ProbInferenceEngine(&config), 0);
  // Still the two lines from the refused engine, so the accepted ones logged nothing.
  EXPECT_EQ(sink.lines().size(), 2u);
}

TEST(InferenceEngineHelperTest, DeviceQueriesFindNothing) {
  RecordingSink sink;
  EXPECT_EQ(InferenceEngineHelper::QueryOpenvinoVpuCount(TARGET_DEVICE_VPU), 0);
  // The target is logged as the character with value 5, not as a digit.
  EXPECT_EQ(sink.messages(),
            std::vector<std::string>{std::string("unsupported openvino target = ") + '\x05'});
  // Starts as true so that a query which wrote false would be caught.
  bool precision = true;
  EXPECT_EQ(InferenceEngineHelper::QueryPrecisionSupport(&precision), 0);
  EXPECT_TRUE(precision);
  EXPECT_EQ(InferenceEngineHelper::QueryDeviceSupport(nullptr), 0);
  EXPECT_EQ(sink.lines().size(), 1u);
}

}  // namespace
}  // namespace HVF
