/*
 * Puts SvmModelFile through texts and files that it must accept, ones that it must refuse for a
 * stated reason, and models whose predictions can be worked out by hand. Check judges a text
 * alone, LoadText builds a model from it and Load starts from a path. The tests own the models
 * they get and free them with svm_free_and_destroy_model. The last test loads from several threads
 * at once.
 */
#include "hv_utility/svm/svm_model_file.h"

#include <libsvm/svm.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "face_test/temp_dir.h"
#include "ondra/libsvm/test/svm_model_text.h"

namespace {

using HVF::SvmModelFile;
using ondra_test::ConstantSvrModel;
using ondra_test::SvmModelText;

// Ends right after the SV line, so a test completes it by appending two support vector lines to
// match total_sv.
const std::string kSvmRbfHeader =
    "svm_type epsilon_svr\nkernel_type rbf\ngamma 0.5\nnr_class 2\ntotal_sv 2\nrho 0.25\nSV\n";
// The nr_sv counts, 1 and 1, add up to total_sv, as a classifier needs.
const std::string kSvmClassifier =
    "svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 2\nrho 0\nlabel 1 -1\nnr_sv 1 1\n"
    "SV\n1 1:1\n-1 2:1\n";

// Adds the end marker itself, so callers pass only index and value pairs. An empty list is a valid
// input with all features zero.
double SvmPredictAt(svm_model* model, std::vector<svm_node> nodes) {
  nodes.push_back({-1, 0.0});
  return svm_predict(model, nodes.data());
}

TEST(SvmModelFileTest, CompleteModelsPass) {
  // The layouts vary on purpose: a tab between fields, a header on a single line, a model with no
  // support vectors, and a last one whose only support vector has a coefficient but no index:value
  // pair.
  const std::vector<std::string> complete = {
      ConstantSvrModel(30),
      kSvmRbfHeader + "1 1:0.5 3:1\n-0.5 2:1e-3\n",
      kSvmRbfHeader + "1 1:0.5 3:1\r\n-0.5\t2:1e-3  \r\n\n",  // written on Windows, blank tail
      kSvmClassifier,
      SvmModelText("-1", "0.5 1:1\n", 1, "nu_svr"),
      "svm_type epsilon_svr kernel_type linear nr_class 2 total_sv 0 rho 1.5 SV",
      "svm_type epsilon_svr\nkernel_type polynomial\ndegree 3\ngamma 1\ncoef0 0\nnr_class 2\n"
      "total_sv 1\nrho 0\nSV\n1\n",
  };
  for (const std::string& text : complete) {
    std::string reason;
    EXPECT_TRUE(SvmModelFile::Check(text, &reason)) << text << "\n" << reason;
  }
}

TEST(SvmModelFileTest, IncompleteOrMalformedModelsAreRefused) {
  // A well-formed support vector line, coefficient 0 and one pair, so that in the cases using it
  // unchanged the fault lies elsewhere.
  const std::string sv = "0 1:0\n";
  struct Case {
    std::string text;
    // Only a fragment of the expected message, searched for within the full text.
    std::string reason;
  };
  // In some cases the fault lies between two fields: nr_sv 1 1 adds up to 2 while total_sv is 1,
  // and rho is refused when no nr_class has come before it. 1e999 is too large for a double. The
  // last case passes its length, 11, because a plain C string would end at the zero byte inside
  // it.
  const std::vector<Case> cases = {
      {"", "no SV section"},
      {"svm_type epsilon_svr\nkernel_type linear\nnr_class 2\nrho 1\nSV\n", "no total_sv"},
      {"svm_type epsilon_svr\nkernel_type linear\ntotal_sv 1\nrho 1\nSV\n" + sv,
       "rho comes before"},
      {"svm_type epsilon_svr\nkernel_type linear\nnr_class 2\ntotal_sv 1\nSV\n" + sv, "no rho"},
      {"kernel_type linear\nnr_class 2\ntotal_sv 1\nrho 1\nSV\n" + sv, "no svm_type"},
      {SvmModelText("1", sv, 2), "1 support vectors of total_sv 2"},
      {SvmModelText("1", "", 1), "0 support vectors of total_sv 1"},
      {SvmModelText("1", "\n", 1), "bad coefficient"},
      {SvmModelText("1", "   ", 1), "bad coefficient"},
      {SvmModelText("1", "nan 1:0\n", 1), "bad coefficient"},
      {SvmModelText("1", "0 1:x\n", 1), "bad index:value pair"},
      {SvmModelText("1", "0 1\n", 1), "bad index:value pair"},
      {SvmModelText("1", "0 1:2:3\n", 1), "bad index:value pair"},
      {SvmModelText("1", "0 2:1 1:1\n", 1), "not ascending"},
      {SvmModelText("1", "0 0:1\n", 1), "not ascending"},
      {SvmModelText("1", sv + "0 1:0\n", 1), "text after the support vectors"},
      {SvmModelText("1e999", sv, 1), "bad value of rho"},
      {SvmModelText("1", sv, -1), "negative total_sv"},
      {SvmModelText("1", sv, 1, "epsilon_svm"), "unknown svm_type"},
      {"svm_type epsilon_svr\nsvm_type nu_svr\n" + SvmModelText("1", sv, 1), "repeated key"},
      {"bias 1\n" + SvmModelText("1", sv, 1), "unknown key bias"},
      {"svm_type epsilon_svr\nkernel_type precomputed\nnr_class 2\ntotal_sv 1\nrho 1\nSV\n" + sv,
       "precomputed kernels are not supported"},
      {"svm_type epsilon_svr\nkernel_type rbf\nnr_class 2\ntotal_sv 1\nrho 1\nSV\n" + sv,
       "no gamma"},
      {"svm_type epsilon_svr\nkernel_type linear\nnr_class 3\ntotal_sv 1\nrho 1 2 3\nSV\n" + sv,
       "nr_class must be 2"},
      {"svm_type epsilon_svr\nkernel_type linear\nnr_class 2000\ntotal_sv 1\nrho 1\nSV\n" + sv,
       "nr_class out of range"},
      {"svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 1\nrho 0\nSV\n" + sv,
       "no label or nr_sv"},
      {"svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 1\nrho 0\nlabel 1 2\nnr_sv 1 1\n"
       "SV\n" +
           sv,
       "nr_sv does not add up"},
      {"svm_type epsilon_svr\nkernel_type linear\nnr_class 2\ntotal_sv 1\nrho 1\nSV junk\n" + sv,
       "text after SV"},
      {SvmModelText("1", std::string("0 1:0\0 2:1\n", 11), 1), "zero byte"},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(SvmModelFile::Check(c.text, &reason)) << c.text;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.text << "\ngot: " << reason;
    // The loader must refuse the same text, so that a model failing the check is never handed out.
    EXPECT_EQ(SvmModelFile::LoadText(c.text, &reason), nullptr);
  }
}

TEST(SvmModelFileTest, LoadedModelsPredictWhatTheirFilesSay) {
  std::string reason;
  svm_model* constant = SvmModelFile::LoadText(ConstantSvrModel(30), &reason);
  ASSERT_NE(constant, nullptr) << reason;
  // The input value is arbitrary, as a constant model gives 30 whatever the features are.
  EXPECT_DOUBLE_EQ(SvmPredictAt(constant, {{1, 5.0}}), 30.0);
  svm_free_and_destroy_model(&constant);

  // 1 * exp(-0.5 * |x - sv1|^2) - 0.5 * exp(-0.5 * |x - sv2|^2) - 0.25 at x = sv1.
  svm_model* rbf = SvmModelFile::LoadText(kSvmRbfHeader + "1 1:0.5 3:1\n-0.5 2:1\n", &reason);
  ASSERT_NE(rbf, nullptr) << reason;
  // At x = sv1 the first kernel is exp(0) = 1. The vectors (0.5, 0, 1) and (0, 1, 0) are 0.25 + 1
  // + 1 = 2.25 apart, squared, so the second term is 0.5 * exp(-1.125), about 0.162, and the
  // result is about 0.588.
  const double expected = 1.0 - 0.5 * std::exp(-0.5 * (0.25 + 1.0 + 1.0)) - 0.25;
  // Index 2 is left out of the input, which libsvm takes as zero.
  EXPECT_NEAR(SvmPredictAt(rbf, {{1, 0.5}, {3, 1.0}}), expected, 1e-12);
  EXPECT_EQ(svm_get_svm_type(rbf), EPSILON_SVR);
  svm_free_and_destroy_model(&rbf);
}

TEST(SvmModelFileTest, LoadsFilesAndRefusesWhatIsNotOne) {
  face_test::TempDir dir;
  // The temporary stream closes at the end of the statement, so the text is on disk before Load
  // opens the file.
  std::ofstream(dir / "model") << ConstantSvrModel(-12.5);
  std::string reason;
  svm_model* model = SvmModelFile::Load(dir / "model", &reason);
  ASSERT_NE(model, nullptr) << reason;
  EXPECT_DOUBLE_EQ(SvmPredictAt(model, {}), -12.5);
  svm_free_and_destroy_model(&model);

  EXPECT_EQ(SvmModelFile::Load(dir / "missing", &reason), nullptr);
  EXPECT_NE(reason.find("cannot open"), std::string::npos) << reason;
  EXPECT_EQ(SvmModelFile::Load(dir.path().string(), &reason), nullptr);
  EXPECT_EQ(reason, "not a regular file");

  // The padding alone is as long as the limit, so the model text in front takes the file past it.
  // Blank lines at the end are otherwise accepted, which leaves the size as the reason to refuse.
  std::ofstream(dir / "large") << ConstantSvrModel(1)
                               << std::string(SvmModelFile::kMaxFileSize, '\n');
  EXPECT_EQ(SvmModelFile::Load(dir / "large", &reason), nullptr);
  EXPECT_EQ(reason, "the file is too large");
}

// libsvm switches the process locale and shares a line buffer while loading.
TEST(SvmModelFileTest, ConcurrentLoadsAreSerialised) {
  std::atomic<int> loaded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&loaded, t] {
      // More than 3000 characters in one line, to make libsvm enlarge its shared line buffer
      // during the load.
      const std::string long_line = "0" + std::string(3000, ' ') + " 1:0\n";
      for (int i = 0; i < 25; ++i) {
        std::string reason;
        // The coefficient is 0, so the prediction is minus rho: thread 3 writes rho -3 and expects
        // 3. A thread that picked up another's data would get a different number.
        svm_model* model =
            SvmModelFile::LoadText(SvmModelText(std::to_string(-t), long_line, 1), &reason);
        // A failed load is not reported here; it shows as a shortfall in the final count.
        if (model == nullptr) continue;
        if (SvmPredictAt(model, {}) == t) ++loaded;
        svm_free_and_destroy_model(&model);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads with 25 loads each.
  EXPECT_EQ(loaded.load(), 100);
}

}  // namespace
