// Shared set-up of the tovra seeker tests: engines and seekers made through the front, and a
// window on a seeker's parameters and index.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tovra/dict.h"
#include "tovra/fast_hnsw_seeker.h"
#include "tovra/tovra.h"
#include "tovra/tovra_keys.h"

namespace halvex {
namespace tovra {

class FastHnswSeekerPeer {
 public:
  explicit FastHnswSeekerPeer(Seeker* seeker) : seeker_(static_cast<FastHnswSeeker*>(seeker)) {}
  uint32_t M() const { return seeker_->m_M; }
  uint32_t EfConstruction() const { return seeker_->m_ef_construction; }
  uint32_t EfSearch() const { return seeker_->m_ef_search; }
  uint64_t MinElements() const { return seeker_->m_min_elements; }
  uint32_t ProfileLevel() const { return seeker_->m_profile_level; }
  HnswIndex* Index() const { return seeker_->msp_index.Get(); }
  size_t PendingAdditions() const { return seeker_->m_additions.size(); }
  size_t PendingRemovals() const { return seeker_->m_removals.size(); }

 private:
  FastHnswSeeker* seeker_;
};

inline Dict SeekerParams(uint32_t dim, uint32_t m = 4, uint32_t ef_construction = 20) {
  Dict params;
  params.Set(kUInt32Dimension, Any(dim));
  params.Set(kUInt32HnswM, Any(m));
  params.Set(kUInt32HnswEfConstruction, Any(ef_construction));
  return params;
}

inline SpSeeker MakeSeeker(const SpTovra& engine, const Dict& params) {
  SpSeeker seeker;
  EXPECT_EQ(engine->Create(kSpFastHnswSeeker, Any(&seeker), params), S_HALVEX_OK);
  return seeker;
}

inline SpTovra MakeEngine() {
  SpTovra engine;
  EXPECT_EQ(CreateTovra(&engine), S_HALVEX_OK);
  return engine;
}

// A point on a line, far enough from its neighbours that the nearest is always exact.
inline std::vector<float> LinePoint(uint32_t dim, int64_t i) {
  std::vector<float> point(dim, 0.0f);
  point[0] = static_cast<float>(i);
  return point;
}

}  // namespace tovra
}  // namespace halvex
