/*
 * Checks how the plain and the masked age, gender and emotion extractors turn raw network outputs
 * into result records. The decoder tests run the extractor once over zero networks so that it
 * holds a result list, clear the records, and then call OnGenericAttrFinish with hand-made values.
 * The run tests put small real networks in the model folder and go through Initialize and
 * ExtractFaceAttr on gray faces whose level decides the answer. Both kinds share the fixture's
 * config, parameter, folder and results, and a callback is accepted only after an extraction has
 * set up the records it writes.
 */
#include "ondra/face_attribute_extractor/insight_face/face_age_gender_emotion_extractor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/common/model_desc_helper.h"
#include "ondra/face_attribute_extractor/insight_face/face_masked_age_gender_extractor.h"
#include "ondra/face_attribute_extractor/test/attr_member_models.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::AttrItemIndex;
using HVF::FaceAgeGenderEmotion;
using HVF::FaceAgeGenderEmotionExtractor;
using HVF::FaceMaskedAgeGenderEmotionExtractor;
using HVF::HVFFaceAttr;
using ondra_test::AddAttrModel;
using ondra_test::AddZeroModel;
using ondra_test::AttrModelFolder;
using ondra_test::GrayFaces;
using ondra_test::LogCapture;

// Fed as a gender value to show that a non-finite output leaves the earlier result in place.
constexpr float kAgeGenderNaN = std::numeric_limits<float>::quiet_NaN();

// Softmax in double precision, the reference for the decoders' scores.
std::vector<double> ReferenceSoftmax(const std::vector<float>& logits) {
  // Subtracting the largest logit keeps each exponent at or below 0, so a logit of 1000 gives
  // exp(0) = 1 instead of overflowing. The list must not be empty.
  double largest = logits[0];
  for (float v : logits) largest = std::max(largest, double(v));
  std::vector<double> p;
  double sum = 0;
  for (float v : logits) {
    p.push_back(std::exp(double(v) - largest));
    sum += p.back();
  }
  for (double& v : p) v /= sum;
  return p;
}

// The "FA" output of one face: gender logits, three-class logits, then `age` of the 100 pairs
// (from the first) with the second value larger.
std::vector<float> AgeGenderOutput(std::vector<float> gender, std::vector<float> classes,
                                   int age) {
  // The layout is 2 gender values, 3 class values and 100 pairs, 205 in all, so the pairs start at
  // index 5.
  std::vector<float> values = gender;
  values.insert(values.end(), classes.begin(), classes.end());
  // The first value of a pair is 0, so the sign of the second decides whether it counts: for age
  // 37, pairs 0 to 36 hold (0, 1) and pairs 37 to 99 hold (0, -1).
  for (int k = 0; k < 100; ++k) values.insert(values.end(), {0.0f, k < age ? 1.0f : -1.0f});
  return values;
}

// Holds the state both extractor classes are tested with. The helpers are templates because the
// tests pass either class by its own type.
class AgeGenderEmotionTest : public ::testing::Test {
 protected:
  // Some tests call this again inside a loop to restore the models. That works because
  // AddAttrModel assigns a model's descriptions anew instead of appending to them.
  void SetUp() override {
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.threadCount = 1;
    AddZeroModel(&folder_, "FE", {7});
    AddZeroModel(&folder_, "FA", {205});
    AddZeroModel(&folder_, "FG", {2});
    // Nine outputs: three stages of three probabilities, three of three shifts, then one width for
    // each stage.
    AddZeroModel(&folder_, "FA_M", {3, 3, 3, 3, 3, 3, 1, 1, 1});
    AddZeroModel(&folder_, "FG_M", {2});
  }

  template <typename Extractor>
  bool Initialize(Extractor* extractor) {
    // A new catalogue is read on each call, so a test can rewrite the folder or the flags and
    // initialise again. It is gone when this function returns, while config_ and parameter_ live
    // as long as the fixture.
    HVF::ModelDescHelper catalogue;
    if (!catalogue.Initialize(folder_.model_dir())) return false;
    return extractor->Initialize(&config_, &catalogue, &parameter_);
  }

  // Initialises with every network and rebuilds the results for three faces of one frame, so
  // that the decoders can be fed by hand.
  template <typename Extractor>
  void PrepareThreeFaces(Extractor* extractor) {
    config_.enable_emotion = config_.enable_age = config_.enable_gender = true;
    ASSERT_TRUE(Initialize(extractor));
    GrayFaces faces;
    // This run makes results_ the list that later callbacks write to. Three equal boxes give
    // records 0 to 2, so a test can use a record that no earlier case has touched.
    ASSERT_TRUE(extractor->ExtractFaceAttr(
        {faces.first.get()},
        {{ondra_test::SquareBox(20, 20, 60), ondra_test::SquareBox(20, 20, 60),
          ondra_test::SquareBox(20, 20, 60)}},
        &results_));
    // The zero networks have already been decoded into these records, and a tie of two zero gender
    // values gives gender 1. Clearing them lets a later 0 mean that nothing was written.
    for (HVFFaceAttr& record : results_[0]) record = HVFFaceAttr{};
  }

  // Feeds one face's values of a one-output network to item (0, `box`).
  template <typename Extractor>
  bool Feed(Extractor* extractor, const char* model, std::vector<float> values, uint32_t box = 0) {
    // `values` is a copy, so the callback gets writable memory without touching the caller's case
    // data.
    float* outputs[] = {values.data()};
    const AttrItemIndex item{0, box};
    // The last argument is 1 for the nine-output "FA_M" as well, so it does not count outputs; one
    // item is passed.
    return extractor->OnGenericAttrFinish(model, &item, outputs, 1);
  }

  // The reference points into results_, which the next ExtractFaceAttr rebuilds, so take it again
  // after each run.
  const FaceAgeGenderEmotion& Block(uint32_t box = 0) const {
    return results_[0][box].age_gender_emotion;
  }

  // Value-initialised, so the enable flags start off and a test sets only those it needs.
  HVF::HVFFaceAttrConfig config_{};
  HVF::FaceAttrParameter parameter_{};
  AttrModelFolder folder_;
  // The extractor writes here from OnGenericAttrFinish after ExtractFaceAttr has returned, so the
  // list has to stay alive between the two.
  std::vector<std::vector<HVFFaceAttr>> results_;
};

// Seven probabilities become five emotions numbered from 1: p0, p1 + p2, p4, p3 + p5 and p6. The
// comparison is made on the merged sums, not on the seven single values.
TEST_F(AgeGenderEmotionTest, EmotionMergesClassesAndTheFirstLargestWins) {
  FaceAgeGenderEmotionExtractor extractor;
  PrepareThreeFaces(&extractor);
  struct Case {
    std::vector<float> logits;
    int emotion;
  };
  // In the second case the exponentials are 2.718, 2.226, 2.226 and four times 1, a sum of 11.17.
  // That gives p0 = 0.243 and p1 + p2 = 0.399, so emotion 2 wins although logit 0 is the largest.
  const std::vector<Case> cases = {
      // p0 and p1 + p2 equal (p2 underflows to exactly 0): the first wins.
      {{0, 0, -200, -200, -200, -200, -200}, 1},
      {{1, 0.8f, 0.8f, 0, 0, 0, 0}, 2},  // neither p1 nor p2 beats p0, their sum does
      {{0, 0, 0, 0, 3, 0, 0}, 3},
      {{1, 0, 0, 0.8f, 0, 0.8f, 0}, 4},
      {{0, 0, 0, 0, 0, 0, 2}, 5},
      {{1000, 0, 0, 0, 0, 0, 0}, 1},  // large logits stay finite
  };
  // The cases share record 0 without clearing it, so each decode has to overwrite the emotion and
  // its scores from the case before.
  for (const Case& c : cases) {
    ASSERT_TRUE(Feed(&extractor, "FE", c.logits));
    const std::vector<double> p = ReferenceSoftmax(c.logits);
    // Index 0 stands for no emotion and keeps score 0, which lets the emotion number index its own
    // score.
    const std::vector<double> scores = {0, p[0], p[1] + p[2], p[4], p[3] + p[5], p[6]};
    EXPECT_EQ(Block().emotion, c.emotion) << c.logits[0] << " " << c.logits[6];
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(Block().emotion_scores[i], scores[i], 1e-6) << i;
  }
  EXPECT_EQ(Block().gender, 0);  // only the emotion fields are written
}

// One "FA" output fills gender, three-class and age together. Gender and class are the position of
// the largest logit counted from 1, and age is the number of pairs whose second value is larger.
TEST_F(AgeGenderEmotionTest, AgeGenderDecodesGenderClassesAndAge) {
  FaceAgeGenderEmotionExtractor extractor;
  PrepareThreeFaces(&extractor);
  struct Case {
    std::vector<float> values;
    int gender, three_class;
    float age;
  };
  // The third case has its largest gender logit first, its largest class logit third and 37
  // counting pairs, hence 1, 3 and 37. The last one spreads the logits over 2000 to show that the
  // softmax stays finite.
  const std::vector<Case> cases = {
      {AgeGenderOutput({0.3f, 0.3f}, {1, 1, 1}, 0), 1, 1, 0.0f},  // ties: the earlier class
      {AgeGenderOutput({0, 1}, {0, 2, 2}, 100), 2, 2, 100.0f},
      {AgeGenderOutput({1, 0}, {0, 1, 2}, 37), 1, 3, 37.0f},
      {AgeGenderOutput({-1000, 1000}, {1000, 0, -1000}, 1), 2, 1, 1.0f},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Feed(&extractor, "FA", c.values));
    const FaceAgeGenderEmotion& block = Block();
    EXPECT_EQ(block.gender, c.gender);
    EXPECT_EQ(block.three_class, c.three_class);
    // Age is a whole count, so it can be compared exactly, unlike the softmax scores below.
    EXPECT_EQ(block.age, c.age);
    const std::vector<double> g = ReferenceSoftmax({c.values[0], c.values[1]});
    const std::vector<double> t = ReferenceSoftmax({c.values[2], c.values[3], c.values[4]});
    // Slot 0 is left at 0 so that the class number, which starts at 1, indexes its own score.
    EXPECT_EQ(block.gender_scores[0], 0.0f);
    EXPECT_NEAR(block.gender_scores[1], g[0], 1e-6);
    EXPECT_NEAR(block.gender_scores[2], g[1], 1e-6);
    EXPECT_EQ(block.three_class_scores[0], 0.0f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(block.three_class_scores[i + 1], t[i], 1e-6);
    EXPECT_EQ(block.emotion, 0);
  }
  // Equal values of a pair do not count.
  std::vector<float> equal_pairs = AgeGenderOutput({0, 0}, {0, 0, 0}, 0);
  // Pair k lies at 5 + 2k and 6 + 2k, from (5, 6) up to (203, 204). Copying the first value over
  // the second makes each pair a tie.
  for (int k = 0; k < 100; ++k) equal_pairs[6 + 2 * k] = equal_pairs[5 + 2 * k];
  ASSERT_TRUE(Feed(&extractor, "FA", equal_pairs));
  // The last case left an age of 1 in this record, so 0 here shows that the age was written anew.
  EXPECT_EQ(Block().age, 0.0f);
}

// The gender-only networks "FG" and "FG_M" are decoded alike: the larger value wins, a tie goes to
// gender 1, and the two values are stored as they came.
TEST_F(AgeGenderEmotionTest, RawGenderOfBothClasses) {
  struct Case {
    float a, b;
    int gender;
  };
  const std::vector<Case> cases = {{1, 1, 1}, {0.2f, 0.7f, 2}, {5, -3, 1}};
  // A generic lambda, since the two extractors are passed by their own types. An ASSERT inside it
  // leaves the lambda, not the test.
  const auto check = [&](auto* extractor, const char* model) {
    // Binds results_ to the extractor under test and clears it, so nothing written through the
    // previous one is read here.
    PrepareThreeFaces(extractor);
    for (const Case& c : cases) {
      ASSERT_TRUE(Feed(extractor, model, {c.a, c.b}));
      EXPECT_EQ(Block().gender, c.gender) << model;
      EXPECT_EQ(Block().gender_scores[0], 0.0f);
      EXPECT_EQ(Block().gender_scores[1], c.a);  // raw, no softmax
      EXPECT_EQ(Block().gender_scores[2], c.b);
    }
  };
  FaceAgeGenderEmotionExtractor plain;
  check(&plain, "FG");
  FaceMaskedAgeGenderEmotionExtractor masked;
  check(&masked, "FG_M");
}

// Each stage i gives S, the sum of probability times (bin index + shift), and a divisor D that
// starts at 3 * (1 + width) and is multiplied by 3 * (1 + width) at each further stage. The age is
// 101 * (S1 / D1 + S2 / D2 + S3 / D3).
TEST_F(AgeGenderEmotionTest, MaskedAgeIsTheStagewiseRegression) {
  FaceMaskedAgeGenderEmotionExtractor extractor;
  PrepareThreeFaces(&extractor);
  struct Case {
    // o1 to o3 are the stage probabilities, o4 to o6 the shifts of their bins, and o7 to o9 the
    // stage widths.
    std::vector<std::vector<float>> outputs;  // o1 .. o9
    float age;                                // worked by hand
  };
  // In the first case S1 = 0 * 0.2 + 1 * 0.3 + 2 * 0.5 = 1.3, and with zero widths the divisors
  // are 3, 9 and 27.
  const std::vector<Case> cases = {
      // No widths or shifts: 101 * (1.3 / 3 + 0 / 9 + 2 / 27).
      {{{0.2f, 0.3f, 0.5f}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0}, {0}, {0}},
       51.24815f},
      // Shifts and widths: S1 = 0.5 * 1.5 + 0.5 * 0.5 = 1, D1 = 3 * 1.5 = 4.5;
      // S2 = 1 * (2 - 1) = 1, D2 = 4.5 * 3 * 0.5 = 6.75;
      // S3 = 1 * 0.5 = 0.5, D3 = 6.75 * 3 * 2 = 40.5.
      // 101 * (1 / 4.5 + 1 / 6.75 + 0.5 / 40.5) = 38.65432.
      {{{0, 0.5f, 0.5f},
        {0, 0, 1},
        {1, 0, 0},
        {0, 0.5f, -1.5f},
        {0, 0, -1},
        {0.5f, 0, 0},
        {0.5f},
        {-0.5f},
        {1}},
       38.65432f},
  };
  for (const Case& c : cases) {
    // Copied because the callback takes pointers to non-const floats, and cases[0] is used again
    // after the loop.
    std::vector<std::vector<float>> outputs = c.outputs;
    std::vector<float*> pointers;
    for (auto& output : outputs) pointers.push_back(output.data());
    const AttrItemIndex item{0, 1};
    ASSERT_TRUE(extractor.OnGenericAttrFinish("FA_M", &item, pointers.data(), 1));
    EXPECT_NEAR(Block(1).age, c.age, 1e-4);
  }
  // A width of -1 divides by zero: the face keeps no age.
  std::vector<std::vector<float>> outputs = cases[0].outputs;
  // This is o7, so D1 = 3 * (1 - 1) = 0, and D2 and D3, being built from it, are 0 too.
  outputs[6] = {-1};
  std::vector<float*> pointers;
  for (auto& output : outputs) pointers.push_back(output.data());
  // Record 2 is still clear, so an age of 0 proves that nothing was stored. Record 1 holds 38.65
  // from the loop.
  const AttrItemIndex item{0, 2};
  // The callback still reports success: a non-finite age skips this face's value without failing
  // the run.
  ASSERT_TRUE(extractor.OnGenericAttrFinish("FA_M", &item, pointers.data(), 1));
  EXPECT_EQ(Block(2).age, 0.0f);
}

// A callback returns false when the extractor is not initialised, when the model name is not one
// of its own, and when the item has no record.
TEST_F(AgeGenderEmotionTest, CallbackRefusals) {
  FaceAgeGenderEmotionExtractor plain;
  FaceMaskedAgeGenderEmotionExtractor masked;
  LogCapture log;
  EXPECT_FALSE(Feed(&plain, "FE", std::vector<float>(7)));
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 1);

  PrepareThreeFaces(&plain);
  // "FA_M" belongs to the masked extractor, so the plain one refuses it, and the masked one
  // refuses the plain names below.
  EXPECT_FALSE(Feed(&plain, "FA_M", {0, 1}));
  EXPECT_TRUE(log.Contains("unexpected model name = FA_M"));
  // The records are 0 to 2, which makes 3 the first index out of range.
  EXPECT_FALSE(Feed(&plain, "FG", {0, 1}, 3));  // no such record
  EXPECT_TRUE(log.Contains("no result record for item (0, 3)"));

  PrepareThreeFaces(&masked);
  for (const char* name : {"FE", "FA", "FG"}) {
    // 205 values are enough for the largest of the three layouts, so the name is the only reason
    // to refuse.
    EXPECT_FALSE(Feed(&masked, name, std::vector<float>(205)));
    EXPECT_TRUE(log.Contains(std::string("unexpected model name = ") + name));
  }
}

// A NaN or infinity in the output is not an error for the callback, but none of the face's fields
// for that network are changed.
TEST_F(AgeGenderEmotionTest, NonFiniteValuesLeaveTheFaceUnwritten) {
  FaceAgeGenderEmotionExtractor extractor;
  PrepareThreeFaces(&extractor);
  ASSERT_TRUE(Feed(&extractor, "FG", {0, 1}));
  ASSERT_TRUE(Feed(&extractor, "FG", {kAgeGenderNaN, 1}));
  // Gender 2 and not 0: the record keeps what the valid output before the NaN wrote.
  EXPECT_EQ(Block().gender, 2);
  std::vector<float> emotion(7, 0.0f);
  emotion[3] = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(Feed(&extractor, "FE", emotion));
  // Seven finite zeros would have given an emotion and a first score of 1 / 7, so the zeros show
  // that the one infinite logit stopped the whole write.
  EXPECT_EQ(Block().emotion, 0);
  EXPECT_EQ(Block().emotion_scores[1], 0.0f);
}

// End to end on real networks: faces of gray 50 and 200, and a frame without faces.
class AgeGenderEmotionRunTest : public AgeGenderEmotionTest {
 protected:
  void SetUp() override {
    // The base class writes all five zero models first, and the calls below replace "FE", "FA" and
    // "FG". The masked pair stays zero until a test replaces it.
    AgeGenderEmotionTest::SetUp();
    // Emotion: logit 0 is v / 10 and logit 6 is 25 - v / 10: the darker face shows emotion 5,
    // the brighter one emotion 1.
    AddAttrModel(
        &folder_, "FE",
        ondra_test::GrayProjectionModel({0.1f, 0, 0, 0, 0, 0, -0.1f}, {0, 0, 0, 0, 0, 0, 25}), {2},
        {7});
    // Age and gender, the same for every face: gender 2, class 2, age 30.
    AddAttrModel(&folder_, "FA",
                 ondra_test::ConstantOutputsModel({AgeGenderOutput({0, 1}, {0, 2, 1}, 30)}), {1},
                 {205});
    // Gender only: a = v / 100 against b = 1: the darker face 2, the brighter one 1.
    AddAttrModel(&folder_, "FG", ondra_test::GrayProjectionModel({0.01f, 0}, {0, 1}), {2}, {2});
  }

  // Owns the frames behind the raw pointers that frames() returns, so it has to outlive each
  // extraction.
  GrayFaces faces_;
};

TEST_F(AgeGenderEmotionRunTest, AllThreeNetworksRunAndGenderComesFromTheLast) {
  config_.enable_emotion = config_.enable_age = config_.enable_gender = true;
  FaceAgeGenderEmotionExtractor extractor;
  // Filling the name with 'x' shows exactly which bytes Initialize writes.
  std::memset(parameter_.model_name, 'x', sizeof(parameter_.model_name));
  ASSERT_TRUE(Initialize(&extractor));
  // The name is padded with zeros to 8 bytes and the ninth byte is left alone.
  EXPECT_EQ(std::string(parameter_.model_name, 9), std::string("FA\0\0\0\0\0\0x", 9));
  EXPECT_EQ(extractor.GetBatchSize(), 1u);

  ASSERT_TRUE(extractor.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  ASSERT_EQ(results_.size(), 2u);
  ASSERT_EQ(results_[0].size(), 2u);
  EXPECT_TRUE(results_[1].empty());
  const FaceAgeGenderEmotion& dark = Block(0);
  const FaceAgeGenderEmotion& bright = Block(1);
  EXPECT_EQ(dark.emotion, 5);
  EXPECT_EQ(bright.emotion, 1);
  EXPECT_EQ(dark.gender, 2);
  // "FG" runs after "FA" and overwrites its gender, while the class and age written by "FA"
  // remain.
  EXPECT_EQ(bright.gender, 1);  // "FA" said 2
  // The scores are the raw "FG" values, 50 / 100 here and 200 / 100 below, and not the softmax
  // that "FA" stored before.
  EXPECT_NEAR(dark.gender_scores[1], 0.5f, 1e-3);  // the network computes in reduced precision
  EXPECT_NEAR(bright.gender_scores[1], 2.0f, 1e-3);
  for (const FaceAgeGenderEmotion* block : {&dark, &bright}) {
    EXPECT_EQ(block->three_class, 2);
    EXPECT_EQ(block->age, 30.0f);
  }
}

// One extractor is initialised again after each change of the flags, so each block also checks
// that no network chosen earlier is still run.
TEST_F(AgeGenderEmotionRunTest, FlagsChooseTheNetworks) {
  FaceAgeGenderEmotionExtractor extractor;
  // Three-class alone runs "FA" whole.
  config_.enable_three_class = true;
  ASSERT_TRUE(Initialize(&extractor));
  ASSERT_TRUE(extractor.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  // With "FG" off, the gender decoded from "FA" is the one that stays.
  EXPECT_EQ(Block(0).gender, 2);
  EXPECT_EQ(Block(0).age, 30.0f);
  EXPECT_EQ(Block(0).three_class, 2);
  EXPECT_EQ(Block(0).emotion, 0);

  // No flag: nothing runs, the lists are only rebuilt, and "FA" is still reported.
  config_.enable_three_class = false;
  std::memset(parameter_.model_name, 'x', sizeof(parameter_.model_name));
  ASSERT_TRUE(Initialize(&extractor));
  EXPECT_EQ(std::string(parameter_.model_name, 8), std::string("FA\0\0\0\0\0\0", 8));
  // A stale list with a third frame, and an age of 9 in its first record, shows that the call
  // resizes the list and clears old values even when no network runs.
  results_ = {{HVFFaceAttr{}}, {}, {}};
  results_[0][0].age_gender_emotion.age = 9;
  ASSERT_TRUE(extractor.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  ASSERT_EQ(results_.size(), 2u);
  ASSERT_EQ(results_[0].size(), 2u);
  for (const HVFFaceAttr& record : results_[0]) {
    // Comparing raw bytes covers the fields this test does not name.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(record), [](unsigned char b) { return b == 0; }));
  }

  // Emotion alone leaves age and gender zero.
  config_.enable_emotion = true;
  ASSERT_TRUE(Initialize(&extractor));
  ASSERT_TRUE(extractor.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  EXPECT_EQ(Block(0).emotion, 5);
  EXPECT_EQ(Block(0).gender, 0);
  EXPECT_EQ(Block(0).age, 0.0f);

  ASSERT_TRUE(extractor.Finalize());
  EXPECT_EQ(extractor.GetBatchSize(), 1u);
  LogCapture log;
  // After Finalize the extractor refuses to run until it is initialised again, although
  // GetBatchSize still answers 1.
  EXPECT_FALSE(extractor.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  EXPECT_TRUE(log.Contains("non-inited"));
}

TEST_F(AgeGenderEmotionRunTest, AFailingNetworkStopsTheLaterOnes) {
  // A box that cannot be cropped fails every network's run; the first enabled one stops the call.
  const std::vector<std::vector<HVF::FaceBox>> bad = {{ondra_test::SquareBox(20, 20, 60),
                                                       ondra_test::SquareBox(60, 60, -10)},
                                                      {}};
  struct Case {
    bool emotion;
    std::string message, not_run;
  };
  // `not_run` names the network next in order: "FA" after a failing "FE", and "FG" after a failing
  // "FA" when emotion is off.
  const std::vector<Case> cases = {
      {true, "failed in emotion_attr_extractor_.ExtractFaceAttr", "for FA"},
      {false, "failed in age_gender_attr_extractor_.ExtractFaceAttr", "for FG"},
  };
  for (const Case& c : cases) {
    config_.enable_emotion = c.emotion;
    config_.enable_age = config_.enable_gender = true;
    FaceAgeGenderEmotionExtractor extractor;
    ASSERT_TRUE(Initialize(&extractor));
    LogCapture log;
    EXPECT_FALSE(extractor.ExtractFaceAttr(faces_.frames(), bad, &results_));
    EXPECT_EQ(log.Count(c.message, hv_utility::LS_ERROR), 1);
    EXPECT_FALSE(log.Contains(c.not_run));
    // The first face was decoded by the failing network before the second failed.
    if (c.emotion) {
      // The second box has xe = 50 below x = 60, so only the first face gets through "FE". Its
      // gender stays 0 because "FA" is not started.
      EXPECT_EQ(Block(0).emotion, 5);
      EXPECT_EQ(Block(0).gender, 0);
    } else {
      // "FG" would give this dark face gender 2 as well, so the log check above is what shows that
      // it did not run.
      EXPECT_EQ(Block(0).gender, 2);
      EXPECT_EQ(Block(0).age, 30.0f);
    }
  }
}

TEST_F(AgeGenderEmotionRunTest, InitializeFailuresNameTheNetwork) {
  struct Case {
    bool emotion, age, gender;
    std::string remove, message;
  };
  // The last case turns age off, so the missing "FG" is what fails. It is reported under the same
  // age_gender_attr_extractor_ text as "FA".
  const std::vector<Case> cases = {
      {true, true, true, "fa/FE/feature.w", "failed in emotion_attr_extractor_.Initialize"},
      {false, true, true, "fa/FA/feature.w", "failed in age_gender_attr_extractor_.Initialize"},
      {true, false, true, "fa/FG/feature.w", "failed in age_gender_attr_extractor_.Initialize"},
  };
  for (const Case& c : cases) {
    // Writes back the file removed in the previous round, so that only c.remove is missing.
    SetUp();
    folder_.Remove(c.remove);
    config_.enable_emotion = c.emotion;
    config_.enable_age = c.age;
    config_.enable_gender = c.gender;
    FaceAgeGenderEmotionExtractor extractor;
    LogCapture log;
    EXPECT_FALSE(Initialize(&extractor));
    EXPECT_EQ(log.Count(c.message, hv_utility::LS_ERROR), 1) << c.remove;
    // A failed Initialize leaves the extractor unusable, and an extraction is refused too.
    EXPECT_FALSE(extractor.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  }
}

TEST_F(AgeGenderEmotionRunTest, MaskedClassFillsAgeAndGenderOnly) {
  // "FA_M": probabilities (0, 0, 1) in every stage and no shifts or widths:
  // 101 * (2 / 3 + 2 / 9 + 2 / 27).
  std::vector<std::vector<float>> outputs(3, {0, 0, 1});
  // With zero shifts S is 2 in each stage, and with zero widths the divisors are 3, 9 and 27, so
  // the age is 101 * 26 / 27, about 97.26.
  outputs.insert(outputs.end(), 3, {0, 0, 0});
  outputs.insert(outputs.end(), 3, {0});
  AddAttrModel(&folder_, "FA_M", ondra_test::ConstantOutputsModel(outputs),
               {1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 3, 3, 3, 3, 3, 1, 1, 1});
  AddAttrModel(&folder_, "FG_M", ondra_test::GrayProjectionModel({0.01f, 0}, {0, 1}), {2}, {2});
  // Emotion and three-class are switched on to show that the masked extractor ignores them; their
  // fields are checked to be 0 below.
  config_.enable_emotion = config_.enable_three_class = true;
  config_.enable_age = config_.enable_gender = true;
  FaceMaskedAgeGenderEmotionExtractor extractor;
  std::memset(parameter_.model_name, 'x', sizeof(parameter_.model_name));
  ASSERT_TRUE(Initialize(&extractor));
  // The reported name is the masked age network, padded to 8 bytes as in the plain extractor.
  EXPECT_EQ(std::string(parameter_.model_name, 9), std::string("FA_M\0\0\0\0x", 9));
  ASSERT_TRUE(extractor.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  EXPECT_TRUE(results_[1].empty());
  EXPECT_NEAR(Block(0).age, 101.0f * (2.0f / 3 + 2.0f / 9 + 2.0f / 27), 1e-4);
  EXPECT_EQ(Block(0).gender, 2);
  EXPECT_EQ(Block(1).gender, 1);
  for (uint32_t box : {0u, 1u}) {
    const FaceAgeGenderEmotion& block = Block(box);
    EXPECT_EQ(block.emotion, 0);
    EXPECT_EQ(block.three_class, 0);
    for (float score : block.emotion_scores) EXPECT_EQ(score, 0.0f);
    for (float score : block.three_class_scores) EXPECT_EQ(score, 0.0f);
  }

  // Age alone.
  config_.enable_gender = false;
  ASSERT_TRUE(Initialize(&extractor));
  ASSERT_TRUE(extractor.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  EXPECT_GT(Block(0).age, 0.0f);
  // "FA_M" carries no gender output, so without "FG_M" the field keeps its cleared value.
  EXPECT_EQ(Block(0).gender, 0);

  // A missing "FG_M" fails with the shared text.
  config_.enable_gender = true;
  // The same extractor initialised well before, but a new Initialize loads the networks again and
  // so notices the removed file.
  folder_.Remove("fa/FG_M/feature.w");
  LogCapture log;
  EXPECT_FALSE(Initialize(&extractor));
  EXPECT_EQ(log.Count("failed in age_gender_attr_extractor_.Initialize", hv_utility::LS_ERROR), 1);
}

// Each network refuses a description whose output sizes its decoder does not read.
TEST_F(AgeGenderEmotionTest, OutputSizeRefusals) {
  struct Case {
    std::string model;
    std::vector<uint32_t> sizes;
    bool masked;
    std::string message;
  };
  // The lists differ from the expected one in a value, by an extra output or by a missing one,
  // since both the number of outputs and the size of each are compared.
  const std::vector<Case> cases = {
      {"FE", {6}, false, "output size list of FE is [6], expected [7]"},
      {"FE", {7, 1}, false, "output size list of FE is [7, 1], expected [7]"},
      {"FA", {204}, false, "output size list of FA is [204], expected [205]"},
      {"FG", {3}, false, "output size list of FG is [3], expected [2]"},
      {"FG_M", {1}, true, "output size list of FG_M is [1], expected [2]"},
      {"FA_M", {3, 3, 3, 3, 3, 3, 1, 1}, true,
       "output size list of FA_M is [3, 3, 3, 3, 3, 3, 1, 1], expected"},
      {"FA_M", {3, 3, 3, 3, 3, 3, 1, 1, 2}, true, "expected [3, 3, 3, 3, 3, 3, 1, 1, 1]"},
  };
  for (const Case& c : cases) {
    // Restores the sizes changed in the previous round. Otherwise an earlier wrong network could
    // fail first and hide the message expected here.
    SetUp();
    // The network is written with the same sizes as its description, so the two agree and the
    // refusal comes from what the decoder expects.
    AddZeroModel(&folder_, c.model, c.sizes);
    config_.enable_emotion = config_.enable_age = config_.enable_gender = true;
    LogCapture log;
    if (c.masked) {
      FaceMaskedAgeGenderEmotionExtractor extractor;
      EXPECT_FALSE(Initialize(&extractor)) << c.model;
    } else {
      FaceAgeGenderEmotionExtractor extractor;
      EXPECT_FALSE(Initialize(&extractor)) << c.model;
    }
    EXPECT_EQ(log.Count(c.message, hv_utility::LS_ERROR), 1) << c.message;
  }
}

}  // namespace
