/*
 * Runs two separate networks over the same faces and merges what they give into one record per
 * face. Initialize sets up the networks that the configuration enables and checks that their
 * output sizes are the ones the decoding below indexes. ExtractFaceAttr first binds results_ to
 * the caller's result lists, then runs age and after it gender. Each network hands its raw outputs
 * to OnGenericAttrFinish, which finds the face's record through results_ and decodes by model
 * name. Initialize must have succeeded before either of these two does any work.
 */
#include "ondra/face_attribute_extractor/insight_face/face_masked_age_gender_extractor.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/common/math_utils.h"
#include "ondra/face_attribute_extractor/insight_face/face_age_gender_emotion_extractor.h"

namespace HVF {

namespace {

constexpr char kMaskedAgeModelName[] = "FA_M";
constexpr char kMaskedGenderModelName[] = "FG_M";
// Scales the regression's fraction to years: 0.5 becomes 50.5.
constexpr float kMaskedAgeRange = 101.0f;

// Six outputs of a stage's three bins, then three of one value.
std::vector<uint32_t> MaskedAgeOutputSizes() {
  using Extractor = FaceMaskedAgeGenderEmotionExtractor;
  std::vector<uint32_t> sizes(2 * Extractor::kAgeStageCount, Extractor::kAgeBinCount);
  sizes.resize(Extractor::kAgeOutputCount, 1);
  return sizes;
}

}  // namespace

FaceMaskedAgeGenderEmotionExtractor::~FaceMaskedAgeGenderEmotionExtractor() { Finalize(); }

bool FaceMaskedAgeGenderEmotionExtractor::Initialize(const HVFFaceAttrConfig* config,
                                                     ModelDescHelper* desc_helper,
                                                     FaceAttrParameter* parameter) {
  // Starting from the finalized state means that a call which fails leaves initialized_ false. If
  // age succeeds and gender then fails, age_enabled_ stays true, but ExtractFaceAttr still refuses
  // to run.
  Finalize();
  if (config == nullptr || desc_helper == nullptr || parameter == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (config->enable_age) {
    if (!InitializeNetwork(config, desc_helper, kMaskedAgeModelName, MaskedAgeOutputSizes(),
                           &age_attr_extractor_)) {
      HV_LOG(ERROR) << "failed in age_gender_attr_extractor_.Initialize";
      return false;
    }
    age_enabled_ = true;
  }
  if (config->enable_gender) {
    if (!InitializeNetwork(config, desc_helper, kMaskedGenderModelName,
                           {FaceAgeGenderEmotionExtractor::kGenderValues},
                           &gender_attr_extractor_)) {
      HV_LOG(ERROR) << "failed in age_gender_attr_extractor_.Initialize";
      return false;
    }
    gender_enabled_ = true;
  }
  // The reported name is that of the age network even when just gender is enabled. With neither
  // enabled, Initialize still succeeds and extraction runs no network.
  WriteShortModelName(kMaskedAgeModelName, parameter);
  initialized_ = true;
  return true;
}

// Sets up one network with this object as its callback, then compares its real output sizes with
// the expected ones. OnGenericAttrFinish computes its offsets from the expected sizes, so a
// network of another shape has to be refused here.
bool FaceMaskedAgeGenderEmotionExtractor::InitializeNetwork(
    const HVFFaceAttrConfig* config, ModelDescHelper* desc_helper, const char* model_name,
    const std::vector<uint32_t>& output_sizes, FaceGenericAttrExtractor* extractor) {
  if (!extractor->Initialize(config, desc_helper, model_name, this)) return false;
  const std::string mismatch =
      DescribeOutputSizeMismatch(model_name, extractor->GetOutputSizes(), output_sizes);
  if (!mismatch.empty()) {
    HV_LOG(ERROR) << mismatch;
    return false;
  }
  // The reported batch size is the largest among the enabled networks, for example 8 when age has
  // 4 and gender 8.
  batch_size_ = std::max(batch_size_, extractor->GetBatchSize());
  return true;
}

bool FaceMaskedAgeGenderEmotionExtractor::Finalize() {
  initialized_ = false;
  gender_enabled_ = false;
  age_enabled_ = false;
  // One is also the value before any Initialize, and the floor from which InitializeNetwork takes
  // its maximum.
  batch_size_ = 1;
  age_attr_extractor_.Finalize();
  gender_attr_extractor_.Finalize();
  results_.Forget();
  return true;
}

bool FaceMaskedAgeGenderEmotionExtractor::ExtractFaceAttr(
    const std::vector<Frame*>& frames, const std::vector<std::vector<FaceBox>>& boxes,
    std::vector<std::vector<HVFFaceAttr>>* results) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // This has to come before the networks run, because OnGenericAttrFinish looks up each face's
  // record in results_.
  if (!results_.Reset(boxes, results)) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (age_enabled_ && !age_attr_extractor_.ExtractFaceAttr(frames, boxes)) {
    HV_LOG(ERROR) << "failed in age_gender_attr_extractor_.ExtractFaceAttr";
    return false;
  }
  if (gender_enabled_ && !gender_attr_extractor_.ExtractFaceAttr(frames, boxes)) {
    HV_LOG(ERROR) << "failed in age_gender_attr_extractor_.ExtractFaceAttr";
    return false;
  }
  return true;
}

bool FaceMaskedAgeGenderEmotionExtractor::OnGenericAttrFinish(const char* model_name,
                                                              const AttrItemIndex* items,
                                                              float** outputs, uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // A null name is replaced before the string is built, since constructing std::string from null
  // is undefined.
  const std::string name = model_name != nullptr ? model_name : "";
  std::vector<uint32_t> sizes;
  if (name == kMaskedAgeModelName) {
    sizes = MaskedAgeOutputSizes();
  } else if (name == kMaskedGenderModelName) {
    sizes = {FaceAgeGenderEmotionExtractor::kGenderValues};
  } else {
    HV_LOG(ERROR) << "unexpected model name = " << name;
    return false;
  }
  std::vector<const float*> face_outputs(sizes.size());
  for (uint32_t n = 0; n < count; ++n) {
    HVFFaceAttr* record = results_.At(items[n]);
    // A face without a record ends the whole batch with an error, unlike a face with non-finite
    // values, which is just skipped.
    if (record == nullptr) {
      HV_LOGF(ERROR, "no result record for item (%u, %u)", items[n].first, items[n].second);
      return false;
    }
    bool finite = true;
    for (size_t o = 0; o < sizes.size(); ++o) {
      // Each output holds the batch's faces one after another. For face 2, a three-value output
      // starts at index 6 and a one-value stage width at index 2.
      face_outputs[o] = outputs[o] + static_cast<size_t>(n) * sizes[o];
      finite = finite && AllFinite(face_outputs[o], sizes[o]);
    }
    if (!finite) {
      HV_LOGF(WARNING, "non-finite output of %s for item (%u, %u)", name.c_str(), items[n].first,
              items[n].second);
      // The skipped face's block is not written by this network, while the remaining faces are
      // still decoded and the call can succeed.
      continue;
    }
    FaceAgeGenderEmotion* block = &record->age_gender_emotion;
    if (name == kMaskedGenderModelName) {
      FaceAgeGenderEmotionExtractor::TranslateGender(face_outputs[0], block);
    } else if (!TranslateMaskedAge(face_outputs.data(), block)) {
      HV_LOG(ERROR) << "failed in TranslateAgeGender";
      return false;
    }
  }
  return true;
}

// Each stage refines the one before by adding an expected bin index at a finer scale. With zero
// shifts and widths and all probability on bin 1, every stage sums to 1 and the divisors are 3, 9
// and 27, so the age is (1/3 + 1/9 + 1/27) * 101, about 48.6.
bool FaceMaskedAgeGenderEmotionExtractor::TranslateMaskedAge(const float* const* outputs,
                                                             FaceAgeGenderEmotion* block) {
  float age = 0.0f;
  float divisor = 1.0f;
  for (uint32_t stage = 0; stage < kAgeStageCount; ++stage) {
    const float* probabilities = outputs[stage];
    const float* shifts = outputs[kAgeStageCount + stage];
    const float width = outputs[2 * kAgeStageCount + stage][0];
    float sum = 0.0f;
    for (uint32_t i = 0; i < kAgeBinCount; ++i) {
      sum += probabilities[i] * (static_cast<float>(i) + shifts[i]);
    }
    // The divisor carries over between stages, so a stage's width also rescales all later stages.
    divisor *= static_cast<float>(kAgeBinCount) * (1.0f + width);
    age += sum / divisor;
  }
  age *= kMaskedAgeRange;
  // A stage width of -1 divides by zero; such a face keeps no age rather than an infinite one.
  if (std::isfinite(age)) block->age = age;
  return true;
}

}  // namespace HVF
