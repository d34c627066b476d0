/*
 * Loads one libsvm model, standardises feature vectors into libsvm's sparse nodes and returns its
 * prediction. loaded_ is set as the last step of Initialize, so predict refuses to work after a
 * load that stopped halfway. Predictions share the nodes_ scratch array, so concurrent calls on
 * one object need outside locking.
 */
#include "ondra/libsvm/svr_regressor.h"

#include <libsvm/svm.h>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "hv_utility/svm/svm_model_file.h"

namespace HVF {

SvrRegressor::SvrRegressor() = default;

SvrRegressor::~SvrRegressor() { Finalize(); }

bool SvrRegressor::Initialize(const std::string& path) {
  Finalize();
  std::string reason;
  model_ = SvmModelFile::Load(path, &reason);
  if (model_ == nullptr) {
    HV_LOGF(WARNING, "cannot load %s: %s", path.c_str(), reason.c_str());
    HV_LOG(ERROR) << "failed in svm_load_model";
    return false;
  }
  const int type = svm_get_svm_type(model_);
  // A model of another type stays in model_ with loaded_ false; the next Finalize, at the latest
  // the destructor's, frees it.
  if (type != EPSILON_SVR) {
    HV_LOGF(ERROR, "unsupport mode type = %d", type);
    return false;
  }
  loaded_ = true;
  return true;
}

bool SvrRegressor::predict(const float* features, uint32_t count, float* out, const float* mean,
                           const float* scale) {
  if (!loaded_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // One node more than there are features, for the end marker.
  nodes_.resize(count + 1);
  for (uint32_t i = 0; i < count; ++i) {
    // libsvm counts features from 1, so features[0] gets index 1.
    nodes_[i].index = static_cast<int>(i + 1);
    nodes_[i].value = static_cast<double>((features[i] - mean[i]) / scale[i]);
  }
  // Index -1 tells libsvm where the vector ends.
  nodes_[count].index = -1;
  nodes_[count].value = 0.0;
  *out = static_cast<float>(svm_predict(model_, nodes_.data()));
  return true;
}

bool SvrRegressor::Finalize() {
  if (model_ != nullptr) svm_free_and_destroy_model(&model_);
  model_ = nullptr;
  nodes_.clear();
  loaded_ = false;
  return true;
}

}  // namespace HVF
