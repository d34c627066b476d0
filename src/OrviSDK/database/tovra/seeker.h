// The seeker interface of the tovra engine and the callback a caller may register on it.
#pragma once

#include <cstdint>

#include "tovra/any.h"
#include "tovra/halvex_string.h"
#include "tovra/priority_queue.h"
#include "tovra/shared_ptr.h"
#include "tovra/tovra_codes.h"

namespace halvex {

template <class T>
class Acceptor {
 public:
  virtual ~Acceptor() = default;
  virtual void Accept(Result code, T payload) = 0;
};

namespace tovra {

class Seeker {
 public:
  // SharedPtr's default deleter calls delete on a Seeker*, so without this an implementation's own
  // destructor would not run.
  virtual ~Seeker() = default;
  virtual Result Add(int64_t id, int64_t label, uint32_t dim, const float* vector) = 0;
  // Applies the queued work: in the build tests Add and Remove stay pending until this call
  // succeeds, and a failed growth leaves both queues as they were.
  virtual Result BuildIndex(uint32_t threads) = 0;
  virtual Result Import(String path) = 0;
  virtual Result Export(String path) = 0;
  virtual Result Register(SharedPtr<Acceptor<Any>> acceptor) = 0;
  virtual Result Seek(int32_t dim, const float* vector, SpNeighbor* out) = 0;
  virtual Result SeekByK(uint32_t k, int32_t dim, const float* vector, SpNeighborQueue* out) = 0;
  virtual Result SeekByRadius(float radius, int32_t dim, const float* vector,
                              SpNeighborQueue* out) = 0;
  virtual Result Unregister() = 0;
  // The value can be an output: the batch test passes the address of a uint64_t and reads the
  // element count from it, deleted elements included.
  virtual Result SetProperty(const char* name, void* value, void* unused) = 0;
  virtual Result Remove(int64_t id) = 0;
  virtual Result GetFeatureVector(int64_t id, uint32_t* dim, float* out) = 0;
  virtual Result GetFeatureInfo(uint64_t start, uint64_t* count, uint64_t* next, int64_t* ids,
                                int64_t* labels) = 0;
  // Live elements: 9999, two added and one removed give 10000.
  virtual uint64_t GetNumOfFeatureInfos() = 0;
  virtual Result SeekById(int64_t id, int32_t dim, const float* vector, SpNeighbor* out) = 0;
};

using SpSeeker = SharedPtr<Seeker>;

}  // namespace tovra
}  // namespace halvex
