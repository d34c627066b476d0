// Multi-class support vector machine with probability estimates (libsvm model file).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <libsvm/svm.h>

class SVMClassifier {
 public:
  SVMClassifier() = default;
  ~SVMClassifier();
  SVMClassifier(const SVMClassifier&) = delete;
  SVMClassifier& operator=(const SVMClassifier&) = delete;

  bool Initialize(const std::string& path);
  bool Finalize();
  // The predicted label and its probability estimate. False before a successful Initialize.
  bool predict(const float* values, unsigned count, int* label, float* probability);

 private:
  bool initialized_ = false;
  svm_model* model_ = nullptr;
  std::vector<svm_node> nodes_;
  std::vector<double> probabilities_;
  std::vector<int> labels_;
  std::map<double, size_t> labelIndex_;
};
