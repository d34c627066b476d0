/*
 * Keeps float vectors in an HNSW index and answers nearest-neighbour queries on it. Add and Remove
 * only queue work; BuildIndex applies it to the index, and Import replaces the index with one read
 * from a file. Until one of these two has succeeded there is no index, and the searches, Export
 * and the feature readers report that instead of running. The public operations work under one
 * recursive shared mutex, and most of their steps run inside CallCatching, whose Result goes back
 * to the caller. An element carries two numbers: its id, which the index uses as its own hnswlib
 * label, and a separate label that is handed back with results.
 */
#include "tovra/fast_hnsw_seeker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "hv_utility/file/dir_utils.h"
#include "hv_utility/file/fd_stream.h"
#include "tovra/call_catching.h"
#include "tovra/logger.h"
#include "tovra/tovra_keys.h"

namespace halvex {
namespace tovra {

// The shared side of the seeker's lock for one scope.
class FastHnswSeeker::SharedSide {
 public:
  // The mutex is held by reference and must outlive this object. Copying is deleted because a copy
  // would release the shared side a second time.
  explicit SharedSide(hv_utility::threadutils::recursive_shared_mutex& mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~SharedSide() { mutex_.unlock_shared(); }
  SharedSide(const SharedSide&) = delete;
  SharedSide& operator=(const SharedSide&) = delete;

 private:
  hv_utility::threadutils::recursive_shared_mutex& mutex_;
};

namespace {

constexpr const char kFastHnswSeekerNoIndex[] = "msp_index is false and return E_HALVEX_FAIL.";

// Hands rc back unchanged, so a caller can log and return in one statement. These errors are
// logged at every profile level, unlike those sent through Info.
Result FastHnswSeekerError(const char* op, int line, const std::string& message, Result rc) {
  TovraLog("ERROR", op, line, message);
  return rc;
}

}  // namespace

// Index files lie beside the database, in a folder its group may write, or in the temporary
// folder: they are opened without following a link or waiting on a FIFO, and a file with a
// second name, which would carry the vectors to (or bring them from) a file elsewhere, is
// refused. Those this seeker writes are its own, never a file another user put at the name.
bool FastHnswSeeker::OpenIndexFile(const std::string& path, int flags,
                                   hv_utility::fileutils::Owner owner, hv_utility::FdFile* file) {
  namespace fu = hv_utility::fileutils;
  // Only kOpened counts as success. A refused file and a failed open both come back as false, so
  // callers cannot tell them apart.
  return fu::OpenSharedFile(path, flags, file, fu::kPrivateFileMode, owner) ==
         fu::SharedFileStatus::kOpened;
}

bool FastHnswSeeker::WriteIndex(HnswIndex& index, hv_utility::FdFile* file) {
  hv_utility::FdOutputStream output(file);
  // The flush pushes out the bytes still buffered in the stream, so a write error on the last of
  // them is seen here and not lost when the stream is destroyed. Closing the file stays with the
  // caller.
  return index.saveIndex(output) && output.flush().good();
}

// A constructor cannot return a code, so the outcome of Init is left in rc, which the caller must
// check before using the object. No index is made here; min_elements and the M and ef values are
// kept for the build.
FastHnswSeeker::FastHnswSeeker(Result& rc, const SharedPtr<TaskForce>& force, uint32_t dim,
                               uint32_t M, uint32_t ef_construction, uint32_t ef_search,
                               uint64_t min_elements, bool temp_file_cache,
                               const String& temp_file_cache_path, uint32_t profile_level)
    : m_dim(dim),
      m_min_elements(min_elements),
      m_M(M),
      m_ef_construction(ef_construction),
      m_ef_search(ef_search),
      m_temp_file_cache(temp_file_cache),
      m_temp_file_cache_path(temp_file_cache_path.CStr()),
      m_profile_level(profile_level) {
  rc = Init(force);
  if (HalvexFailed(rc)) {
    TovraLog(
        "ERROR", "FastHnswSeeker", 556,
        Format("rc = Init(sp_force) is failed with 0x%X and return", static_cast<unsigned>(rc)));
  }
}

// The index was constructed with a raw pointer to the space, so it is released before the space.
// The temporary file goes last, in case a growth through the file left one behind.
FastHnswSeeker::~FastHnswSeeker() {
  msp_queue.Release();
  msp_acceptor.Release();
  msp_index.Release();
  m_additions.clear();
  m_removals.clear();
  msp_space.Release();
  RemoveTempFile();
}

// The space has to exist before any index, since both a build and Import pass its raw pointer to
// the index constructor. If the queue cannot be made, Init returns without making the space.
Result FastHnswSeeker::Init(const SharedPtr<TaskForce>& force) {
  Result rc = CallCatching("Init", 962, [&] {
    msp_queue.Reset(new TaskQueue(force));
    return S_HALVEX_OK;
  });
  if (HalvexFailed(rc)) return rc;
  return CallCatching("Init", 963, [&] {
    msp_space.Reset(new L2FloatSpace(m_dim));
    return S_HALVEX_OK;
  });
}

// Returns null below profile level 2, so callers just hold the pointer for the scope. Level 1
// gives the Info messages without timings, level 2 gives both.
std::unique_ptr<ScopeTimer<>> FastHnswSeeker::Timer(const char* op, int line) const {
  if (m_profile_level < 2) return nullptr;
  return std::make_unique<ScopeTimer<>>(op, line, "milliseconds");
}

void FastHnswSeeker::Info(const char* op, int line, const std::string& message) const {
  if (m_profile_level >= 1) TovraLog("INFO", op, line, message);
}

// The vector is copied into the queue, so the caller may reuse its buffer after the return.
// Searches do not see the element until the next BuildIndex.
Result FastHnswSeeker::Add(int64_t id, int64_t label, uint32_t dim, const float* vector) {
  std::unique_lock<hv_utility::threadutils::recursive_shared_mutex> lock(m_mutex);
  if (dim != m_dim) {
    return FastHnswSeekerError("Add", 566, "dim == m_dim is false and return E_HALVEX_FAIL.",
                               E_HALVEX_FAIL);
  }
  if (vector == nullptr) return E_HALVEX_POINTER;
  return CallCatching("Add", 567, [&] {
    m_additions.push_back(SrcObject{id, label, std::vector<float>(vector, vector + dim)});
    return S_HALVEX_OK;
  });
}

// The id is not looked up here. A build applies removals after all additions, whatever the order
// of the calls: Remove(7) followed by Add(7) before the same build still ends with 7 removed.
Result FastHnswSeeker::Remove(int64_t id) {
  std::unique_lock<hv_utility::threadutils::recursive_shared_mutex> lock(m_mutex);
  return CallCatching("Remove", 574, [&] {
    m_removals.push_back(id);
    return S_HALVEX_OK;
  });
}

// With threads at 0 the build uses one worker fewer than the hardware threads, but at least one: 8
// give 7. Each queue is cleared only after its own step has succeeded, so a failed insertion
// leaves the additions queued for the next build.
Result FastHnswSeeker::BuildIndex(uint32_t threads) {
  std::unique_lock<hv_utility::threadutils::recursive_shared_mutex> lock(m_mutex);
  const Result rc = CreateIndex(threads);
  if (HalvexFailed(rc)) {
    return FastHnswSeekerError(
        "BuildIndex", 581,
        Format("CreateIndex(qty) is failed with 0x%X and return.", static_cast<unsigned>(rc)), rc);
  }
  // The acceptor runs while the exclusive lock is still held, so a slow one holds up searches on
  // other threads. The count includes elements marked deleted: 100 elements with 10 of them
  // deleted are reported as 100.
  if (msp_acceptor) {
    msp_acceptor->Accept(S_TOVRA_INDEX_BUILT,
                         Any(static_cast<uint64_t>(msp_index->cur_element_count)));
  }
  return S_TOVRA_INDEX_BUILT;
}

// Queued additions and removals are left alone and go into the imported index at the next
// BuildIndex.
Result FastHnswSeeker::Import(String path) {
  std::unique_lock<hv_utility::threadutils::recursive_shared_mutex> lock(m_mutex);
  const auto timer = Timer("Import", 614);
  // The old index is dropped before the file is opened, so a failed import leaves the seeker
  // without an index.
  msp_index.Reset();
  return CallCatching("Import", 618, [&] {
    bool loaded = false;
    hv_utility::FdFile file;
    // A file owned by another user may be read, whereas Export insists on the effective user as
    // owner.
    if (OpenIndexFile(path.CStr(), O_RDONLY, hv_utility::fileutils::Owner::kAnyone, &file)) {
      hv_utility::FdInputStream input(&file);
      // The unique_ptr owns the index until loaded is known to be true, so a partly read index is
      // freed and never reaches msp_index.
      std::unique_ptr<HnswIndex> index(new HnswIndex(msp_space.Get(), input, 0, &loaded));
      if (loaded) msp_index.Reset(index.release());
    }
    if (!loaded) {
      return FastHnswSeekerError("Import", 619, "result is false and return E_HALVEX_FAIL.",
                                 E_HALVEX_FAIL);
    }
    Info("Import", 621,
         Format("Allocate Size:%lld/%lld\n", static_cast<long long>(msp_index->cur_element_count),
                static_cast<long long>(msp_index->max_elements_)));
    // The build passes the same 100 to the indexes it constructs. The seeker's own ef_search is
    // then applied, so an imported index searches with the same setting as a built one.
    msp_index->level_generator_.seed(100);
    msp_index->setEf(m_ef_search);
    return S_HALVEX_OK;
  });
}

// The shared side is enough because the index is only read, so searches can go on meanwhile.
// Additions and removals still queued are not in the file.
Result FastHnswSeeker::Export(String path) {
  SharedSide lock(m_mutex);
  const auto timer = Timer("Export", 631);
  if (!msp_index) return FastHnswSeekerError("Export", 632, kFastHnswSeekerNoIndex, E_HALVEX_FAIL);
  return CallCatching("Export", 633, [&] {
    // A full disk or a file-size limit cuts the file short; the stream reports it on a write or,
    // for the last buffered bytes, at the flush, and the descriptor at its close.
    hv_utility::FdFile file;
    // The file is opened without O_TRUNC and emptied only once the open has been accepted, so a
    // refused file keeps its contents. The chain stops at the first failure, and Close comes last
    // because it can still report one.
    const bool written =
        OpenIndexFile(path.CStr(), O_WRONLY | O_CREAT, hv_utility::fileutils::Owner::kEffectiveUser,
                      &file) &&
        ::ftruncate(file.fd(), 0) == 0 && WriteIndex(*msp_index, &file) && file.Close();
    if (!written) {
      return FastHnswSeekerError("Export", 634, "the index file could not be written whole.",
                                 E_HALVEX_FAIL);
    }
    return S_HALVEX_OK;
  });
}

Result FastHnswSeeker::Register(SharedPtr<Acceptor<Any>> acceptor) {
  std::unique_lock<hv_utility::threadutils::recursive_shared_mutex> lock(m_mutex);
  return CallCatching("Register", 640, [&] {
    // One acceptor is held at a time; registering another replaces it. The exclusive lock keeps it
    // from changing during a build.
    msp_acceptor = acceptor;
    return S_HALVEX_OK;
  });
}

Result FastHnswSeeker::Unregister() {
  std::unique_lock<hv_utility::threadutils::recursive_shared_mutex> lock(m_mutex);
  return CallCatching("Unregister", 719, [&] {
    msp_acceptor.Reset();
    return S_HALVEX_OK;
  });
}

// Callers must already hold the lock, since msp_index is read here and used by them afterwards.
// Each check logs its own number counted from first_line: for Seek, which passes 647, a missing
// index is reported as 650.
Result FastHnswSeeker::CheckSearch(const char* op, int first_line, int32_t dim, const float* vector,
                                   const void* out, const char* out_text) {
  if (vector == nullptr) {
    return FastHnswSeekerError(op, first_line, "p_vector is null and return E_HALVEX_POINTER.",
                               E_HALVEX_POINTER);
  }
  if (out == nullptr) {
    return FastHnswSeekerError(op, first_line + 1,
                               std::string(out_text) + " is null and return E_HALVEX_POINTER.",
                               E_HALVEX_POINTER);
  }
  // The sign is tested before the cast, which would turn -1 into 4294967295.
  if (dim < 0 || static_cast<uint32_t>(dim) != m_dim) {
    return FastHnswSeekerError(op, first_line + 2,
                               "dim == m_dim is false and return E_HALVEX_FAIL.", E_HALVEX_FAIL);
  }
  if (!msp_index)
    return FastHnswSeekerError(op, first_line + 3, kFastHnswSeekerNoIndex, E_HALVEX_FAIL);
  return S_HALVEX_OK;
}

Result FastHnswSeeker::Seek(int32_t dim, const float* vector, SpNeighbor* out) {
  SharedSide lock(m_mutex);
  // Made after the lock is taken, so the time spent waiting for the lock is not measured.
  const auto timer = Timer("Seek", 652);
  const Result rc = CheckSearch("Seek", 647, dim, vector, out, "psp_neighbor");
  if (HalvexFailed(rc)) return rc;
  return CallCatching("Seek", 653, [&] {
    const auto found = msp_index->searchObjectKnn(vector, 1);
    // An index can exist and still yield nothing, and front() on an empty result would be
    // undefined.
    if (found.empty()) return E_TOVRA_NOTFOUND;
    const auto& best = found.front();
    out->Reset(
        new NeighborImp(static_cast<int64_t>(best.second.id), best.second.label, best.first));
    return S_HALVEX_OK;
  });
}

Result FastHnswSeeker::SeekByK(uint32_t k, int32_t dim, const float* vector, SpNeighborQueue* out) {
  SharedSide lock(m_mutex);
  const auto timer = Timer("SeekByK", 672);
  Result rc = CheckSearch("SeekByK", 667, dim, vector, out, "psp_queue");
  if (HalvexFailed(rc)) return rc;
  // Declared outside the lambdas because one step fills it and a later one drains it.
  HnswIndex::ObjectResult found;
  rc = CallCatching("SeekByK", 673, [&] {
    found = msp_index->searchObjectKnn(vector, k);
    return found.empty() ? E_TOVRA_NOTFOUND : S_HALVEX_OK;
  });
  if (HalvexFailed(rc)) return rc;
  SharedPtr<NeighborQueue> queue;
  rc = CallCatching("SeekByK", 681, [&] {
    queue.Reset(new StandardPriorityQueue<>());
    return S_HALVEX_OK;
  });
  if (HalvexFailed(rc)) return rc;
  rc = CallCatching("SeekByK", 686, [&] {
    // The heap array holds the farthest first; push them from the farthest down.
    while (!found.empty()) {
      // far refers to the front slot, so the neighbour must be built before pop_heap moves that
      // entry to the back. Distances 0.2, 0.9 and 0.5 are pushed as 0.9, 0.5, 0.2.
      const auto& far = found.front();
      queue->Push(SpNeighbor(
          new NeighborImp(static_cast<int64_t>(far.second.id), far.second.label, far.first)));
      // The comparison must agree with the order the heap was built in, or the front would stop
      // being the farthest. Equal distances are settled by id: of ids 4 and 9 at the same
      // distance, 9 leaves first.
      std::pop_heap(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
      });
      found.pop_back();
    }
    return S_HALVEX_OK;
  });
  // The caller's queue is assigned only after every push has succeeded, so a failure leaves it as
  // it was.
  if (HalvexFailed(rc)) return rc;
  *out = queue;
  return S_HALVEX_OK;
}

Result FastHnswSeeker::SeekByRadius(float, int32_t, const float*, SpNeighborQueue*) {
  return E_HALVEX_NOTIMPL;
}

// Measures the distance from the given vector to one stored element, without a graph search.
Result FastHnswSeeker::SeekById(int64_t id, int32_t dim, const float* vector, SpNeighbor* out) {
  SharedSide lock(m_mutex);
  const auto timer = Timer("SeekById", 707);
  const Result rc = CheckSearch("SeekById", 702, dim, vector, out, "psp_neighbor");
  if (HalvexFailed(rc)) return rc;
  return CallCatching("SeekById", 708, [&] {
    HnswIndex& index = *msp_index;
    if (index.cur_element_count == 0) return E_TOVRA_NOTFOUND;
    const auto element = index.label_lookup_.find(static_cast<hnswlib::labeltype>(id));
    // An element marked deleted can still be in the lookup table, so finding the id is not enough.
    if (element == index.label_lookup_.end() || index.isMarkedDeleted(element->second)) {
      return E_TOVRA_NOTFOUND;
    }
    // The index's own distance function is used, so the value can be compared with those from
    // Seek.
    const float dist = index.fstdistfunc_(vector, index.getDataByInternalId(element->second),
                                          index.dist_func_param_);
    hnswlib::Object object{};
    if (!index.findObject(static_cast<uint64_t>(id), &object)) return E_TOVRA_NOTFOUND;
    out->Reset(new NeighborImp(id, object.label, dist));
    return S_HALVEX_OK;
  });
}

Result FastHnswSeeker::SetProperty(const char* name, void* value, void*) {
  if (name == nullptr) return E_HALVEX_INVALIDARG;
  const String key(name);
  return CallCatching("SetProperty", 730, [&] {
    if (key == kUInt32HnswEfSearch) {
      if (value == nullptr) return E_HALVEX_INVALIDARG;
      // Changing ef needs the exclusive side, because running searches read it. The value is also
      // kept in m_ef_search, so later builds and imports apply it.
      std::unique_lock<hv_utility::threadutils::recursive_shared_mutex> lock(m_mutex);
      m_ef_search = *static_cast<const uint32_t*>(value);
      if (m_ef_search == 0) return E_HALVEX_NOTREADY;
      if (msp_index) msp_index->setEf(m_ef_search);
      return S_HALVEX_OK;
    }
    // These two properties are read, not set: the number is written through value, which must
    // point to a uint64_t. The shared side is enough for that.
    const bool capacity = key == kUInt64MaxNumOfElements;
    if (capacity || key == kUInt64CurrentNumOfElements) {
      if (value == nullptr) return E_HALVEX_INVALIDARG;
      SharedSide lock(m_mutex);
      if (!msp_index) return E_HALVEX_NOTREADY;
      *static_cast<uint64_t*>(value) =
          capacity ? msp_index->max_elements_ : msp_index->cur_element_count;
      return S_HALVEX_OK;
    }
    return E_HALVEX_INVALIDARG;
  });
}

// Meant to be called twice: with out null it stores the length in *dim, then with a buffer of that
// length it copies. For 128 floats the first call gives 128 and the second copies 512 bytes.
Result FastHnswSeeker::GetFeatureVector(int64_t id, uint32_t* dim, float* out) {
  std::unique_lock<hv_utility::threadutils::recursive_shared_mutex> lock(m_mutex);
  if (dim == nullptr) return E_HALVEX_POINTER;
  if (!msp_index)
    return FastHnswSeekerError("GetFeatureVector", 588, kFastHnswSeekerNoIndex, E_HALVEX_FAIL);
  return CallCatching("GetFeatureVector", 591, [&] {
    // Looking the id up first makes an unknown one return E_HALVEX_NODATA, where getDataByLabel
    // would throw.
    if (!msp_index->findObject(static_cast<uint64_t>(id), nullptr)) return E_HALVEX_NODATA;
    const std::vector<float> feature =
        msp_index->getDataByLabel<float>(static_cast<hnswlib::labeltype>(id));
    if (feature.empty()) return E_HALVEX_NODATA;
    if (out == nullptr) {
      *dim = static_cast<uint32_t>(feature.size());
      return S_HALVEX_OK;
    }
    if (*dim != feature.size()) {
      return FastHnswSeekerError("GetFeatureVector", 597,
                                 "*dim == feature.size() is false and return E_HALVEX_FAIL.",
                                 E_HALVEX_FAIL);
    }
    std::memcpy(out, feature.data(), feature.size() * sizeof(float));
    return S_HALVEX_OK;
  });
}

// Reads the records page by page. start is a position in the walk, not an id; *count is the room
// in both arrays on entry and the number copied on return. The lock covers one call, so a build
// between two pages can shift positions.
Result FastHnswSeeker::GetFeatureInfo(uint64_t start, uint64_t* count, uint64_t* next, int64_t* ids,
                                      int64_t* labels) {
  SharedSide lock(m_mutex);
  if (ids == nullptr) {
    return FastHnswSeekerError("GetFeatureInfo", 1004, "ids is null and return E_HALVEX_POINTER.",
                               E_HALVEX_POINTER);
  }
  if (labels == nullptr) {
    return FastHnswSeekerError("GetFeatureInfo", 1005,
                               "labels is null and return E_HALVEX_POINTER.", E_HALVEX_POINTER);
  }
  if (count == nullptr) {
    return FastHnswSeekerError("GetFeatureInfo", 1006, "count is null and return E_HALVEX_POINTER.",
                               E_HALVEX_POINTER);
  }
  if (!msp_index)
    return FastHnswSeekerError("GetFeatureInfo", 1007, kFastHnswSeekerNoIndex, E_HALVEX_FAIL);
  return CallCatching("GetFeatureInfo", 1012, [&] {
    const uint64_t wanted = *count;
    const uint64_t records = msp_index->objectCount();
    uint64_t copied = 0;
    // All ones in *next means there is nothing more to fetch. With 5 records and start 2, a count
    // of 2 copies positions 2 and 3 and gives 4, while a count of 10 copies three and leaves the
    // all-ones value.
    uint64_t following = ~uint64_t{0};
    // A count of zero is handled apart because the walk below stores a record before it tests the
    // limit, which would write into arrays with no room.
    if (start < records && wanted == 0) {
      following = start;
    } else if (start < records) {
      uint64_t position = 0;
      msp_index->forEachObject([&](const hnswlib::Object& object) {
        if (position++ < start) return true;
        ids[copied] = static_cast<int64_t>(object.id);
        labels[copied] = object.label;
        return ++copied < wanted;
      });
      // A page that ends exactly on the last record also gives a position: start 2 and count 3 of
      // 5 records give 5, and the next call then copies nothing and returns all ones.
      if (copied == wanted) following = start + copied;
    }
    *count = copied;
    if (next != nullptr) *next = following;
    return S_HALVEX_OK;
  });
}

// There is no Result to return, so 0 stands for an empty index, no index and a failed count alike.
// The number is the same objectCount that bounds start in GetFeatureInfo.
uint64_t FastHnswSeeker::GetNumOfFeatureInfos() {
  SharedSide lock(m_mutex);
  uint64_t records = 0;
  CallCatching("GetNumOfFeatureInfos", 1020, [&] {
    records = msp_index ? msp_index->objectCount() : 0;
    return S_HALVEX_OK;
  });
  return records;
}

}  // namespace tovra
}  // namespace halvex
