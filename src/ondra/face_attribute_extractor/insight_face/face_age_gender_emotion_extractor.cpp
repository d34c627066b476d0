/*
 * Runs up to three networks over the face boxes of a call and turns their raw outputs into
 * emotion, age, gender and three-class values in the caller's records. Initialize has to succeed
 * first: it loads the networks the configuration enables and hands each of them this object as its
 * callback. ExtractFaceAttr rebuilds the result lists, keeps hold of them in results_ and starts
 * the enabled networks one after another. Their batches arrive in OnGenericAttrFinish, which finds
 * each face's record by item index and picks the decoder by model name. Finalize undoes all of
 * this and is also the first step of Initialize.
 */
#include "ondra/face_attribute_extractor/insight_face/face_age_gender_emotion_extractor.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/attribute_engine/face_attr_model_desc.h"
#include "ondra/common/math_utils.h"

namespace HVF {

namespace {

constexpr char kEmotionModelName[] = "FE";
constexpr char kAgeGenderModelName[] = "FA";
constexpr char kGenderModelName[] = "FG";

constexpr uint32_t kAgeGenderThreeClassCount = 3;
constexpr uint32_t kAgeGenderAgeBins = 100;
// The 205 values of "FA" are laid out as two gender values (0-1), three class values (2-4) and
// then 100 age pairs from index 5, so the last pair is 203 and 204. A change to one of these sizes
// moves the others and has to agree with kAgeGenderValues.
constexpr uint32_t kAgeGenderFirstAgePair = 5;

// Index (from 1) of the largest of `count` scores; a later score wins only when strictly larger.
int32_t AgeGenderFirstLargestClass(const float* scores, uint32_t count) {
  // std::max_element returns the first of equal maxima, so {0.2, 0.4, 0.4} gives 2. Counting from
  // 1 leaves 0 for a zero-filled record that was not decoded.
  return static_cast<int32_t>(std::max_element(scores, scores + count) - scores) + 1;
}

}  // namespace

FaceAgeGenderEmotionExtractor::~FaceAgeGenderEmotionExtractor() { Finalize(); }

bool FaceAgeGenderEmotionExtractor::Initialize(const HVFFaceAttrConfig* config,
                                               ModelDescHelper* desc_helper,
                                               FaceAttrParameter* parameter) {
  // Runs even before the argument check, so a failed call leaves the extractor uninitialized
  // rather than with its former networks. It also puts batch_size_ back to 1, from where
  // InitializeNetwork raises it.
  Finalize();
  if (config == nullptr || desc_helper == nullptr || parameter == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  // Each enabled flag is set after its own network has loaded and passed the size check. When a
  // later one fails, initialized_ stays false and extraction is refused, whatever flags are
  // already set.
  if (config->enable_emotion) {
    if (!InitializeNetwork(config, desc_helper, kEmotionModelName, kEmotionValues,
                           &emotion_attr_extractor_)) {
      HV_LOG(ERROR) << "failed in emotion_attr_extractor_.Initialize";
      return false;
    }
    emotion_enabled_ = true;
  }
  // Age and the three classes come from the same network, so either option loads it. Its decoder
  // also fills in the gender fields, even when enable_gender is off.
  if (config->enable_age || config->enable_three_class) {
    if (!InitializeNetwork(config, desc_helper, kAgeGenderModelName, kAgeGenderValues,
                           &age_gender_attr_extractor_)) {
      HV_LOG(ERROR) << "failed in age_gender_attr_extractor_.Initialize";
      return false;
    }
    age_gender_enabled_ = true;
  }
  if (config->enable_gender) {
    if (!InitializeNetwork(config, desc_helper, kGenderModelName, kGenderValues,
                           &gender_attr_extractor_)) {
      HV_LOG(ERROR) << "failed in age_gender_attr_extractor_.Initialize";
      return false;
    }
    gender_enabled_ = true;
  }
  // The parameter record is written after all enabled networks have been accepted, so a failed
  // Initialize leaves it as it was.
  WriteShortModelName(kAgeGenderModelName, parameter);
  initialized_ = true;
  return true;
}

// Loads one network and accepts it when it declares exactly one output of values_per_face values.
// The decoders index that output by fixed offsets, so a different size would make them read the
// wrong numbers or run past a face's values.
bool FaceAgeGenderEmotionExtractor::InitializeNetwork(const HVFFaceAttrConfig* config,
                                                      ModelDescHelper* desc_helper,
                                                      const char* model_name,
                                                      uint32_t values_per_face,
                                                      FaceGenericAttrExtractor* extractor) {
  if (!extractor->Initialize(config, desc_helper, model_name, this)) return false;
  const std::string mismatch =
      DescribeOutputSizeMismatch(model_name, extractor->GetOutputSizes(), {values_per_face});
  if (!mismatch.empty()) {
    HV_LOG(ERROR) << mismatch;
    return false;
  }
  // The largest batch size of the loaded networks is the one reported: with sizes 4 and 8
  // GetBatchSize returns 8. With no network it stays 1.
  batch_size_ = std::max(batch_size_, extractor->GetBatchSize());
  return true;
}

bool FaceAgeGenderEmotionExtractor::Finalize() {
  initialized_ = false;
  emotion_enabled_ = false;
  gender_enabled_ = false;
  age_gender_enabled_ = false;
  batch_size_ = 1;
  emotion_attr_extractor_.Finalize();
  age_gender_attr_extractor_.Finalize();
  gender_attr_extractor_.Finalize();
  // Drops the pointer to the caller's lists, which this object does not own. At then returns null
  // until the next Reset.
  results_.Forget();
  return true;
}

bool FaceAgeGenderEmotionExtractor::ExtractFaceAttr(
    const std::vector<Frame*>& frames, const std::vector<std::vector<FaceBox>>& boxes,
    std::vector<std::vector<HVFFaceAttr>>* results) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // Has to come before the networks run, because the callback writes into the lists through
  // results_. If a network fails later, the lists keep their new shape and whatever was decoded up
  // to then.
  if (!results_.Reset(boxes, results)) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (emotion_enabled_ && !emotion_attr_extractor_.ExtractFaceAttr(frames, boxes)) {
    HV_LOG(ERROR) << "failed in emotion_attr_extractor_.ExtractFaceAttr";
    return false;
  }
  // "FG" runs after "FA", so its gender is the one that stays when both run.
  if (age_gender_enabled_ && !age_gender_attr_extractor_.ExtractFaceAttr(frames, boxes)) {
    HV_LOG(ERROR) << "failed in age_gender_attr_extractor_.ExtractFaceAttr";
    return false;
  }
  if (gender_enabled_ && !gender_attr_extractor_.ExtractFaceAttr(frames, boxes)) {
    HV_LOG(ERROR) << "failed in age_gender_attr_extractor_.ExtractFaceAttr";
    return false;
  }
  return true;
}

// Decodes one batch: items[n] says which frame and box the n-th face of the output belongs to. A
// false return ends the batch at once, but faces decoded before that point keep their values.
bool FaceAgeGenderEmotionExtractor::OnGenericAttrFinish(const char* model_name,
                                                        const AttrItemIndex* items,
                                                        float** outputs, uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // Building a std::string from a null pointer is undefined behaviour, hence the substitute for a
  // null name.
  const std::string name = model_name != nullptr ? model_name : "";
  uint32_t values_per_face = 0;
  if (name == kEmotionModelName) {
    values_per_face = kEmotionValues;
  } else if (name == kAgeGenderModelName) {
    values_per_face = kAgeGenderValues;
  } else if (name == kGenderModelName) {
    values_per_face = kGenderValues;
  } else {
    HV_LOG(ERROR) << "unexpected model name = " << name;
    return false;
  }
  for (uint32_t n = 0; n < count; ++n) {
    HVFFaceAttr* record = results_.At(items[n]);
    if (record == nullptr) {
      HV_LOGF(ERROR, "no result record for item (%u, %u)", items[n].first, items[n].second);
      return false;
    }
    // The faces follow one another in the single output, so for "FE" face 3 starts at 3 * 7 = 21.
    // The cast to size_t comes before the multiplication so that the product is not formed in 32
    // bits.
    const float* values = outputs[0] + static_cast<size_t>(n) * values_per_face;
    // A face whose values are not all numbers keeps what it had rather than a made-up class.
    if (!AllFinite(values, values_per_face)) {
      HV_LOGF(WARNING, "non-finite output of %s for item (%u, %u)", name.c_str(), items[n].first,
              items[n].second);
      continue;
    }
    FaceAgeGenderEmotion* block = &record->age_gender_emotion;
    if (name == kEmotionModelName) {
      TranslateEmotion(values, block);
    } else if (name == kAgeGenderModelName) {
      if (!TranslateAgeGender(values, block)) {
        HV_LOG(ERROR) << "failed in TranslateAgeGender";
        return false;
      }
    } else {
      TranslateGender(values, block);
    }
  }
  return true;
}

// Merges seven softmax probabilities into five classes; as each of the seven is used once, the
// five still add up to 1. The winner is chosen after merging: {0.1, 0.2, 0.25, 0.3, 0.05, 0.06,
// 0.04} becomes {0.1, 0.45, 0.05, 0.36, 0.04} and gives emotion 2, although the largest single
// value was the fourth. Scores are stored from index 1 so that emotion_scores[emotion] is the
// winner's score.
void FaceAgeGenderEmotionExtractor::TranslateEmotion(const float* values,
                                                     FaceAgeGenderEmotion* block) {
  float p[kEmotionValues];
  // SoftmaxInPlace overwrites its input, so it works on a copy and the network's output stays
  // unchanged.
  std::memcpy(p, values, sizeof(p));
  SoftmaxInPlace(p, kEmotionValues);
  const float scores[] = {p[0], p[1] + p[2], p[4], p[3] + p[5], p[6]};
  block->emotion_scores[0] = 0.0f;
  std::copy(std::begin(scores), std::end(scores), block->emotion_scores + 1);
  block->emotion = AgeGenderFirstLargestClass(scores, static_cast<uint32_t>(std::size(scores)));
}

bool FaceAgeGenderEmotionExtractor::TranslateAgeGender(const float* values,
                                                       FaceAgeGenderEmotion* block) {
  // Gender and the three classes go through separate softmax steps, so each group adds up to 1 by
  // itself.
  float gender[kGenderValues] = {values[0], values[1]};
  SoftmaxInPlace(gender, kGenderValues);
  block->gender_scores[0] = 0.0f;
  block->gender_scores[1] = gender[0];
  block->gender_scores[2] = gender[1];
  block->gender = gender[0] < gender[1] ? HVF_GENDER_2 : HVF_GENDER_1;

  float classes[kAgeGenderThreeClassCount] = {values[2], values[3], values[4]};
  SoftmaxInPlace(classes, kAgeGenderThreeClassCount);
  block->three_class_scores[0] = 0.0f;
  std::copy(std::begin(classes), std::end(classes), block->three_class_scores + 1);
  block->three_class = AgeGenderFirstLargestClass(classes, kAgeGenderThreeClassCount);

  // Age is the number of pairs whose second value is larger, from 0 to 100. If that holds for
  // pairs 0 to 29 and no others, the age is 30. An equal pair does not count, and the pairs need
  // not be in any order: one more at position 40 would make it 31.
  uint32_t age = 0;
  for (uint32_t k = 0; k < kAgeGenderAgeBins; ++k) {
    if (values[kAgeGenderFirstAgePair + 2 * k] < values[kAgeGenderFirstAgePair + 2 * k + 1]) ++age;
  }
  block->age = static_cast<float>(age);
  return true;
}

// Writes the same fields as TranslateAgeGender, replacing what "FA" left there, but with the
// network's values unchanged. {0.3, 0.7} is stored as scores {0, 0.3, 0.7} with HVF_GENDER_2.
void FaceAgeGenderEmotionExtractor::TranslateGender(const float* values,
                                                    FaceAgeGenderEmotion* block) {
  block->gender_scores[0] = 0.0f;
  block->gender_scores[1] = values[0];
  block->gender_scores[2] = values[1];
  block->gender = values[1] > values[0] ? HVF_GENDER_2 : HVF_GENDER_1;
}

}  // namespace HVF
