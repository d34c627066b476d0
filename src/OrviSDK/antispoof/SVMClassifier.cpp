/*
 * Classifies a float vector with a libsvm model and reports the model's probability estimate for
 * the chosen class. Initialize loads the model and records the order of its labels, which is also
 * the order of the estimates. predict uses that order to find the estimate of the winning label.
 * The node and estimate buffers are members reused by each predict, so calls on one object must
 * not overlap.
 */
#include "SVMClassifier.h"

#include <libsvm/svm.h>

#include <algorithm>

#include "hv_utility/svm/svm_model_file.h"

SVMClassifier::~SVMClassifier() { Finalize(); }

bool SVMClassifier::Initialize(const std::string& path) {
  // Drops the earlier model first; when loading fails, the object stays finalized and predict
  // returns false.
  Finalize();
  std::string reason;
  model_ = HVF::SvmModelFile::Load(path, &reason);
  if (model_ == nullptr) return false;
  const int classes = svm_get_nr_class(model_);
  labels_.assign(static_cast<size_t>(classes > 0 ? classes : 0), 0);
  probabilities_.assign(labels_.size(), 0.0);
  if (!labels_.empty()) svm_get_labels(model_, labels_.data());
  // Keyed by double because libsvm returns the predicted label as a double.
  for (size_t i = 0; i < labels_.size(); ++i) labelIndex_[labels_[i]] = i;
  initialized_ = true;
  return true;
}

bool SVMClassifier::Finalize() {
  if (model_ != nullptr) svm_free_and_destroy_model(&model_);
  model_ = nullptr;
  nodes_.clear();
  probabilities_.clear();
  labels_.clear();
  labelIndex_.clear();
  initialized_ = false;
  return true;
}

bool SVMClassifier::predict(const float* values, unsigned count, int* label, float* probability) {
  if (!initialized_ || values == nullptr || label == nullptr || probability == nullptr) {
    return false;
  }
  // libsvm reads nodes up to an index of -1 and counts features from 1: three values give the
  // indices 1, 2, 3, -1.
  nodes_.resize(count + 1);
  for (unsigned i = 0; i < count; ++i) {
    nodes_[i].index = static_cast<int>(i + 1);
    nodes_[i].value = values[i];
  }
  nodes_[count].index = -1;
  nodes_[count].value = 0;
  // Models without probability information leave the estimates at 0.
  std::fill(probabilities_.begin(), probabilities_.end(), 0.0);
  // A model with no classes leaves the vector empty; one element gives libsvm a valid pointer.
  if (probabilities_.empty()) probabilities_.assign(1, 0.0);
  const double predicted = svm_predict_probability(model_, nodes_.data(), probabilities_.data());
  // emplace keeps an index stored by Initialize. With labels {3, 1}, a prediction of 1 finds index
  // 1 and so reads the second estimate.
  const size_t index = labelIndex_.emplace(predicted, 0).first->second;
  *label = static_cast<int>(predicted);
  *probability = static_cast<float>(index < probabilities_.size() ? probabilities_[index] : 0.0);
  return true;
}
