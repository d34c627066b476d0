// One epsilon-SVR model of libsvm, predicting one value from a standardised feature vector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct svm_model;
struct svm_node;

namespace HVF {

class SvrRegressor {
 public:
  SvrRegressor();
  ~SvrRegressor();
  SvrRegressor(const SvrRegressor&) = delete;
  SvrRegressor& operator=(const SvrRegressor&) = delete;

  // Loads the libsvm text model at `path`; only epsilon-SVR models are taken.
  bool Initialize(const std::string& path);
  // out = the model's prediction for ((features[i] - mean[i]) / scale[i]), i < count. False only
  // when no model is loaded.
  bool predict(const float* features, uint32_t count, float* out, const float* mean,
               const float* scale);
  bool Finalize();

 private:
  bool loaded_ = false;
  svm_model* model_ = nullptr;
  std::vector<svm_node> nodes_;  // reused from prediction to prediction
};

}  // namespace HVF
