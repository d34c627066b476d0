// One-class support vector machine over a feature vector (libsvm model file).
#pragma once

#include <string>
#include <vector>

#include <libsvm/svm.h>

class OcSVMClassifier {
 public:
  OcSVMClassifier() = default;
  ~OcSVMClassifier();
  OcSVMClassifier(const OcSVMClassifier&) = delete;
  OcSVMClassifier& operator=(const OcSVMClassifier&) = delete;

  // True only when the file passes the model check, loads and is a one-class model.
  bool Initialize(const std::string& path);
  bool Finalize();
  // 1 inside the trained class, 2 outside. False before a successful Initialize.
  bool predict(const float* values, unsigned count, int* label);

 private:
  bool initialized_ = false;
  svm_model* model_ = nullptr;
  std::vector<svm_node> nodes_;
};
