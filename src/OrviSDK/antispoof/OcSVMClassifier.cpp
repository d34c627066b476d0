/*
 * Loads a one-class libsvm model and sorts float vectors into inside or outside its class.
 * Initialize drops the old model first, so a failed load leaves predict refusing every call until
 * another Initialize succeeds.
 */
#include "OcSVMClassifier.h"

#include <libsvm/svm.h>

#include "hv_utility/svm/svm_model_file.h"

OcSVMClassifier::~OcSVMClassifier() { Finalize(); }

bool OcSVMClassifier::Initialize(const std::string& path) {
  Finalize();
  std::string reason;
  model_ = HVF::SvmModelFile::Load(path, &reason);
  if (model_ == nullptr) return false;
  if (svm_get_svm_type(model_) != ONE_CLASS) {
    Finalize();
    return false;
  }
  initialized_ = true;
  return true;
}

bool OcSVMClassifier::Finalize() {
  if (model_ != nullptr) svm_free_and_destroy_model(&model_);
  model_ = nullptr;
  initialized_ = false;
  return true;
}

bool OcSVMClassifier::predict(const float* values, unsigned count, int* label) {
  if (!initialized_ || values == nullptr || label == nullptr) return false;
  // libsvm reads (index, value) nodes with indices from 1 up to an index of -1, hence one node
  // more than there are values: {0.5, 2} becomes (1, 0.5), (2, 2), (-1, 0).
  nodes_.resize(count + 1);
  for (unsigned i = 0; i < count; ++i) {
    nodes_[i].index = static_cast<int>(i + 1);
    nodes_[i].value = values[i];
  }
  nodes_[count].index = -1;
  nodes_[count].value = 0;
  *label = svm_predict(model_, nodes_.data()) == 1.0 ? 1 : 2;
  return true;
}
