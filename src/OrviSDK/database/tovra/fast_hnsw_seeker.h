// The HNSW seeker of the tovra engine. Additions and removals are queued and applied together
// by BuildIndex; searches take the shared side of the seeker's lock, every change the
// exclusive side, so no search sees a half-applied build.
//
// 64-bit values in Any (properties, acceptor payload) are uint64_t.
#pragma once

#include <hnswlib/hnswlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hv_utility/file/fd_file.h"
#include "hv_utility/file/shared_folder.h"
#include "hv_utility/thread/recursive_shared_mutex.h"
#include "tovra/fast_hierarchical_nsw.h"
#include "tovra/l2_float_space.h"
#include "tovra/scope_timer.h"
#include "tovra/seeker.h"
#include "tovra/task_force.h"
#include "tovra/task_queue.h"
#include "tovra/temp_file_path.h"

namespace halvex {
namespace tovra {

using HnswIndex = hnswlib::FastHierarchicalNSW<float>;

class FastHnswSeeker : public Seeker {
 public:
  struct SrcObject {
    int64_t id;
    int64_t label;
    std::vector<float> vector;
  };

  FastHnswSeeker(Result& rc, const SharedPtr<TaskForce>& force, uint32_t dim, uint32_t M,
                 uint32_t ef_construction, uint32_t ef_search, uint64_t min_elements,
                 bool temp_file_cache, const String& temp_file_cache_path, uint32_t profile_level);
  ~FastHnswSeeker() override;

  Result Add(int64_t id, int64_t label, uint32_t dim, const float* vector) override;
  Result BuildIndex(uint32_t threads) override;
  Result Import(String path) override;
  Result Export(String path) override;
  Result Register(SharedPtr<Acceptor<Any>> acceptor) override;
  Result Seek(int32_t dim, const float* vector, SpNeighbor* out) override;
  Result SeekByK(uint32_t k, int32_t dim, const float* vector, SpNeighborQueue* out) override;
  Result SeekByRadius(float radius, int32_t dim, const float* vector,
                      SpNeighborQueue* out) override;
  Result Unregister() override;
  Result SetProperty(const char* name, void* value, void* unused) override;
  Result Remove(int64_t id) override;
  Result GetFeatureVector(int64_t id, uint32_t* dim, float* out) override;
  Result GetFeatureInfo(uint64_t start, uint64_t* count, uint64_t* next, int64_t* ids,
                        int64_t* labels) override;
  uint64_t GetNumOfFeatureInfos() override;
  Result SeekById(int64_t id, int32_t dim, const float* vector, SpNeighbor* out) override;

  static uint64_t GetMaximumIndexCaps(uint64_t n);

  // How a build inserts its pending additions into an index that already holds elements.
  enum class InsertRoad {
    kParallel,   // on every worker, in place
    kOneThread,  // in queue order on the calling thread, in place
    kCompact,    // a new index of the live elements and the additions, on every worker
  };
  // The road for `pending` additions into an index of `elements` elements, `deleted` of them
  // marked deleted, with `workers` threads.
  static InsertRoad ChooseInsertRoad(uint64_t elements, uint64_t deleted, uint64_t pending,
                                     uint64_t workers);

 protected:
  // Virtual so that a failing growth or short memory can be staged.
  virtual Result ReindexByMemoryCache(uint64_t caps);
  virtual Result ReindexByFileCache(uint64_t caps);
  virtual bool FreeMemoryShort(uint64_t caps) const;

 private:
  friend class FastHnswSeekerPeer;  // tests read the parameters and the index
  class SharedSide;

  Result Init(const SharedPtr<TaskForce>& force);
  // One element to insert: its vector stays where it is (a pending addition, or the old index
  // during a compaction) until the insertion is done.
  struct Insertion {
    const float* vector;
    int64_t id;
    int64_t label;
  };

  Result CreateIndex(uint32_t threads);
  Result GrowIndex(uint64_t needed);
  uint64_t FirstCapacity(uint64_t n) const;
  Result MakeIndex(uint64_t n);
  Result InsertPending(uint64_t workers);
  Result RebuildCompact(uint64_t workers);
  Result Insert(HnswIndex& index, const std::vector<Insertion>& items, uint64_t workers);
  Result ApplyRemovals();
  Result CheckSearch(const char* op, int first_line, int32_t dim, const float* vector,
                     const void* out, const char* out_text);
  void RemoveTempFile();
  static bool OpenIndexFile(const std::string& path, int flags,
                            hv_utility::fileutils::Owner owner, hv_utility::FdFile* file);
  // Saves `index` into `file` from its offset; false when any of it is not written.
  static bool WriteIndex(HnswIndex& index, hv_utility::FdFile* file);
  std::unique_ptr<ScopeTimer<>> Timer(const char* op, int line) const;
  void Info(const char* op, int line, const std::string& message) const;

  uint32_t m_dim;
  uint64_t m_min_elements;
  uint32_t m_M;
  uint32_t m_ef_construction;
  uint32_t m_ef_search;
  bool m_temp_file_cache;
  std::string m_temp_file_cache_path;
  TempFilePath m_temp_file;
  uint32_t m_profile_level;
  SharedPtr<L2FloatSpace> msp_space;
  std::vector<SrcObject> m_additions;
  std::vector<int64_t> m_removals;
  SharedPtr<HnswIndex> msp_index;
  SharedPtr<Acceptor<Any>> msp_acceptor;
  SharedPtr<TaskQueue> msp_queue;
  hv_utility::threadutils::recursive_shared_mutex m_mutex;
};

}  // namespace tovra
}  // namespace halvex
