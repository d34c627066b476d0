// libFuzzer target: any bytes through the model file check and, when they pass, libsvm's loader
// and one prediction.
#include <libsvm/svm.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "hv_utility/svm/svm_model_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string reason;
  svm_model* model = HVF::SvmModelFile::LoadText(text, &reason);
  if (model == nullptr) return 0;
  svm_node nodes[11];
  for (int i = 0; i < 10; ++i) nodes[i] = {i + 1, 0.25 * i - 1.0};
  nodes[10] = {-1, 0.0};
  static_cast<void>(svm_predict(model, nodes));
  svm_free_and_destroy_model(&model);
  return 0;
}
