// libsvm text models written by the tests.
#pragma once

#include <string>

namespace ondra_test {

// An epsilon-SVR (or other `type`) model with a linear kernel and the given support-vector lines.
inline std::string SvmModelText(const std::string& rho, const std::string& sv_lines, int total_sv,
                                const std::string& type = "epsilon_svr") {
  return "svm_type " + type + "\nkernel_type linear\nnr_class 2\ntotal_sv " +
         std::to_string(total_sv) + "\nrho " + rho + "\nSV\n" + sv_lines;
}

// Predicts the constant `value`: one support vector with nothing set, rho = -value.
inline std::string ConstantSvrModel(double value) {
  return SvmModelText(std::to_string(-value), "0 1:0\n", 1);
}

// Predicts input value `index` (1-based) times `coefficient`.
inline std::string LinearSvrModel(int index, double coefficient = 1.0) {
  return SvmModelText("0", std::to_string(coefficient) + " " + std::to_string(index) + ":1\n", 1);
}

}  // namespace ondra_test
