/*
 * Runs two networks over the same person crops and merges their outputs into one record per
 * person. ExtractPersonAttr hands the caller's lists to results_, reshapes the boxes, then runs
 * "PAR" and after it "PAR_ATT". Both extractors report to OnGenericAttrFinish, which looks up the
 * record of each item and writes its values there. Initialize has to succeed first, because it
 * fixes the row lengths with which the callback steps through the outputs.
 */
#include "ondra/person_extractor/person_par_extractor.h"

#include <cstring>
#include <string>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/common/model_desc_helper.h"

namespace HVF {

PersonPARExtractor::~PersonPARExtractor() { Finalize(); }

bool PersonPARExtractor::Initialize(const HVFPersonAttrConfig* config, ModelDescHelper* desc_helper,
                                    PersonAttrParameter* parameter) {
  Finalize();
  if (config == nullptr || desc_helper == nullptr || parameter == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (!attr_extractor_.Initialize(config, desc_helper, kParModel, this)) {
    HV_LOG(ERROR) << "failed in attr_extractor_.Initialize";
    return false;
  }
  const uint32_t par_size = attr_extractor_.GetOutputSizeList();
  // The callback copies par_size_ values into the attribute block, so this upper bound is what
  // keeps that loop inside the array.
  if (par_size == 0 || par_size > kPersonAttributeCount) {
    HV_LOGF(ERROR, "output size %u of PAR is outside 1 to %u", par_size, kPersonAttributeCount);
    HV_LOG(ERROR) << "failed in attr_extractor_.Initialize";
    Finalize();
    return false;
  }
  std::memset(parameter->model_name, 0, sizeof(parameter->model_name));
  // Copies the name without its terminator; the zeroing just above supplies it. The parameter's
  // value field is not touched for this type.
  std::memcpy(parameter->model_name, kParModel, sizeof(kParModel) - 1);
  if (!attr_attach_extractor_.Initialize(config, desc_helper, kParAttModel, this)) {
    HV_LOG(ERROR) << "failed in attr_attach_extractor_.Initialize";
    Finalize();
    return false;
  }
  const uint32_t par_att_size = attr_attach_extractor_.GetOutputSizeList();
  if (par_att_size < 2) {
    HV_LOGF(ERROR, "output size %u of PAR_ATT is below 2", par_att_size);
    HV_LOG(ERROR) << "failed in attr_attach_extractor_.Initialize";
    Finalize();
    return false;
  }
  par_size_ = par_size;
  par_att_size_ = par_att_size;
  // Set last, so that the callback refuses results until both row lengths are known.
  initialized_ = true;
  return true;
}

bool PersonPARExtractor::Finalize() {
  initialized_ = false;
  attr_extractor_.Finalize();
  attr_attach_extractor_.Finalize();
  results_.Forget();
  return true;
}

PersonBox PersonPARExtractor::ReshapeToHalfWidth(const PersonBox& box) {
  PersonBox reshaped = box;
  const float w = box.xe - box.x;
  const float h = box.ye - box.y;
  // Taller than 1 : 2, so the width grows to h / 2: x 10 to 30 with height 100 becomes 10 + 10 -
  // 25 = -5 to 45. Nothing is clamped to the frame here.
  if (h / w > 2) {
    reshaped.x = box.x + w / 2 - h / 4;
    reshaped.xe = reshaped.x + h / 2;
  } else {
    reshaped.y = box.y + h / 2 - w;
    reshaped.ye = reshaped.y + 2 * w;
  }
  return reshaped;
}

bool PersonPARExtractor::ExtractPersonAttr(const std::vector<Frame*>& frames,
                                           const std::vector<std::vector<PersonBox>>& boxes,
                                           std::vector<std::vector<HVFPersonAttr>>* results) {
  if (!results_.Begin(HV_HERE, initialized_, boxes, results)) return false;
  std::vector<std::vector<PersonBox>> reshaped(boxes.size());
  for (size_t f = 0; f < boxes.size(); ++f) {
    for (const PersonBox& box : boxes[f]) reshaped[f].push_back(ReshapeToHalfWidth(box));
  }
  if (!attr_extractor_.ExtractPersonAttr(frames, reshaped)) {
    HV_LOG(ERROR) << "failed in attr_extractor_.ExtractPersonAttr";
    return false;
  }
  // Must follow the "PAR" run, whose values would otherwise overwrite entries 4 and 33 again.
  if (!attr_attach_extractor_.ExtractPersonAttr(frames, reshaped)) {
    HV_LOG(ERROR) << "failed in attr_attach_extractor_.ExtractPersonAttr for PAR_ATT";
    return false;
  }
  return true;
}

bool PersonPARExtractor::OnGenericAttrFinish(const char* model_name, const AttrItemIndex* items,
                                             float** outputs, uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  const bool par = std::strcmp(model_name, kParModel) == 0;
  const bool par_att = std::strcmp(model_name, kParAttModel) == 0;
  if (!par && !par_att) return true;
  for (uint32_t j = 0; j < count; ++j) {
    HVFPersonAttr* record = results_.Find(HV_HERE, items[j]);
    if (record == nullptr) return false;
    if (par) {
      // Rows lie one after another: with 40 values per person, item 2 starts at offset 80.
      const float* values = outputs[0] + static_cast<size_t>(j) * par_size_;
      for (uint32_t k = 0; k < par_size_; ++k) record->attributes[k] = FiniteOrZero(values[k]);
    } else {
      const float* values = outputs[0] + static_cast<size_t>(j) * par_att_size_;
      record->attributes[kFirstAttEntry] = FiniteOrZero(values[0]);
      record->attributes[kSecondAttEntry] = FiniteOrZero(values[1]);
    }
  }
  return true;
}

}  // namespace HVF
