// hnswlib's extension point for the graph's distance: squared Euclidean distance over `dim`
// floats through the fastest road of l2_distance. hnswlib's own vector road stays off (see the
// CMakeLists), so this is where the graph's distances are vectorised.
#pragma once

#include <hnswlib/hnswlib.h>

#include <cstddef>

#include "l2_distance.h"

namespace halvex {
namespace tovra {

class L2FloatSpace : public hnswlib::SpaceInterface<float> {
 public:
  explicit L2FloatSpace(size_t dim) : param_{dim, FastestL2Function()} {}

  size_t get_data_size() override { return param_.dim * sizeof(float); }
  hnswlib::DISTFUNC<float> get_dist_func() override { return Distance; }
  void* get_dist_func_param() override { return &param_; }

 private:
  // hnswlib reads the vector length from the parameter as a size_t, so it comes first.
  struct Param {
    size_t dim;
    L2Function function;
  };

  static float Distance(const void* a, const void* b, const void* param) {
    const Param* p = static_cast<const Param*>(param);
    return p->function(static_cast<const float*>(a), static_cast<const float*>(b), p->dim);
  }

  Param param_;
};

}  // namespace tovra
}  // namespace halvex
