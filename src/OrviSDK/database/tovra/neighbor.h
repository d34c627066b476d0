// One search result of a seeker: id, label and squared Euclidean distance.
#pragma once

#include <cstdint>

#include "tovra/shared_ptr.h"

namespace halvex {
namespace tovra {

class Neighbor {
 public:
  virtual ~Neighbor() = default;
  virtual int64_t& Id() = 0;
  virtual const int64_t& Id() const = 0;
  virtual int64_t& Label() = 0;
  virtual const int64_t& Label() const = 0;
  virtual float& Dist() = 0;
  virtual const float& Dist() const = 0;
};

class NeighborImp : public Neighbor {
 public:
  NeighborImp(int64_t id, int64_t label, float dist) : id_(id), label_(label), dist_(dist) {}
  int64_t& Id() override { return id_; }
  const int64_t& Id() const override { return id_; }
  int64_t& Label() override { return label_; }
  const int64_t& Label() const override { return label_; }
  float& Dist() override { return dist_; }
  const float& Dist() const override { return dist_; }

 private:
  int64_t id_;
  int64_t label_;
  float dist_;
};

using SpNeighbor = SharedPtr<Neighbor>;

// Nearer first: a heap under this ordering keeps the farthest neighbour on top.
struct CompareSpNeighbor {
  bool operator()(const SpNeighbor& a, const SpNeighbor& b) const { return a->Dist() < b->Dist(); }
};

}  // namespace tovra
}  // namespace halvex
