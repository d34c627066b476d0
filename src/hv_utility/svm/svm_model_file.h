// Loading of libsvm text model files that come from outside. libsvm's own loader believes its
// file: a missing "nr_class" or "total_sv" leaves sizes uninitialised, a short support-vector
// section makes it reuse the previous line past its allocation, and a precomputed kernel reads
// the caller's nodes at indices taken from the file. So every file is first checked to be
// complete and well formed, and libsvm then loads exactly the bytes that were checked.
#pragma once

#include <cstddef>
#include <string>

struct svm_model;

namespace HVF {

class SvmModelFile {
 public:
  // Larger files are refused before they are read. Pose models of a few thousand support
  // vectors take well under a megabyte, and libsvm allocates 16 bytes per value it holds.
  static constexpr size_t kMaxFileSize = 16u << 20;

  // Whether `text` is a complete model in libsvm's text format whose every value libsvm reads the
  // same way: a header with each key at most once (svm_type, kernel_type, the kernel's
  // parameters, nr_class before the keys it sizes, total_sv, rho, label and nr_sv for
  // classification), "SV", then exactly total_sv lines of nr_class - 1 coefficients and ascending
  // index:value pairs, then only white space. Otherwise false with the reason.
  static bool Check(const std::string& text, std::string* reason);

  // Checks `text` and loads it with libsvm. Loads are serialised on one lock: libsvm switches the
  // process locale and keeps its line buffer in globals while it reads. Null with the reason on
  // failure; the model is freed with svm_free_and_destroy_model.
  static svm_model* LoadText(const std::string& text, std::string* reason);

  // Reads the regular file at `path` and loads it as LoadText does.
  static svm_model* Load(const std::string& path, std::string* reason);
};

}  // namespace HVF
