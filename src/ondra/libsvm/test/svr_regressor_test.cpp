/*
 * Exercises the SVR regressor on small libsvm text models that the fixture writes into its own
 * temporary folder. Each test writes a model, loads it through Initialize and checks what predict
 * returns. The refusals are checked together with the error line each one logs.
 */
#include "ondra/libsvm/svr_regressor.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "face_test/temp_dir.h"
#include "ondra/libsvm/test/svm_model_text.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::SvrRegressor;

class SvrRegressorTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  face_test::TempDir dir_;
  SvrRegressor regressor_;
};

TEST_F(SvrRegressorTest, PredictsFromStandardisedFeatures) {
  ASSERT_TRUE(regressor_.Initialize(Write("linear", ondra_test::LinearSvrModel(2, 3.0))));
  const float features[] = {100.0f, 7.0f};
  const float mean[] = {0.0f, 1.0f};
  const float scale[] = {1.0f, 0.5f};
  float out = 0;
  ASSERT_TRUE(regressor_.predict(features, 2, &out, mean, scale));
  // Only the second value has a weight, so the first, 100, must not count: (7 - 1) / 0.5 = 12,
  // times 3 gives 36.
  EXPECT_FLOAT_EQ(out, 3.0f * (7.0f - 1.0f) / 0.5f);
  // The node list is reused, and shorter inputs end where they should.
  ASSERT_TRUE(regressor_.predict(features, 1, &out, mean, scale));
  // With one feature passed, index 2 is absent and its term is 0; a leftover node would give 36
  // again.
  EXPECT_FLOAT_EQ(out, 0.0f);
}

TEST_F(SvrRegressorTest, RefusesWhatItCannotUse) {
  struct Case {
    std::string text;
    std::string message;
  };
  // In turn: a model type other than epsilon-SVR, three support vectors announced but one given,
  // and a header with no vectors.
  const Case cases[] = {
      {ondra_test::SvmModelText("1", "0.5 1:1\n", 1, "nu_svr"), "unsupport mode type = 4"},
      {ondra_test::SvmModelText("1", "0.5 1:1\n", 3), "failed in svm_load_model"},
      {"svm_type epsilon_svr\nkernel_type linear\n", "failed in svm_load_model"},
  };
  for (const Case& c : cases) {
    ondra_test::LogCapture log;
    EXPECT_FALSE(regressor_.Initialize(Write("model", c.text)));
    EXPECT_EQ(log.Count(c.message, hv_utility::LS_ERROR), 1) << c.text;
    float out = 0;
    const float one = 1.0f;
    EXPECT_FALSE(regressor_.predict(&one, 1, &out, &one, &one)) << "nothing usable is loaded";
  }
  ondra_test::LogCapture log;
  EXPECT_FALSE(regressor_.Initialize(dir_ / "missing"));
  EXPECT_TRUE(log.Contains("failed in svm_load_model"));
}

}  // namespace
