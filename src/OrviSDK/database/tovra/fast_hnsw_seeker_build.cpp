// FastHnswSeeker's build: sizing or growing the index along the capacity ladder, parallel
// insertion of the pending additions, then the pending removals.
#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>

#include "hv_utility/file/fd_stream.h"
#include "tovra/call_catching.h"
#include "tovra/fast_hnsw_seeker.h"
#include "tovra/logger.h"
#include "tovra/parallel_for.h"

namespace halvex {
namespace tovra {

namespace {

constexpr uint64_t kSeekerBuildFirstCaps = 10000;
constexpr uint64_t kSeekerBuildFirstStep = 20000;
constexpr uint64_t kSeekerBuildMaxStep = 1000000;
// Up to one element in this many marked deleted, a batch goes in on every worker.
constexpr uint64_t kSeekerBuildParallelDeletedShare = 8;

long long SeekerBuildLL(uint64_t value) { return static_cast<long long>(value); }

}  // namespace

uint64_t FastHnswSeeker::GetMaximumIndexCaps(uint64_t n) {
  if (n == 0) return 0;
  uint64_t caps = kSeekerBuildFirstCaps;
  uint64_t step = kSeekerBuildFirstStep;
  while (caps < n) {
    caps += step;
    step = std::min(step * 2, kSeekerBuildMaxStep);
  }
  return caps;
}

// hnswlib links a new element only to live elements, while the full link lists it prunes keep
// their deleted entries. Where deleted elements crowd the graph, a new element's back links hang
// on a few full lists and can all be pruned away; elements inserted side by side cannot link to
// each other, so each one hangs on those lists alone. Inserted in queue order every element can
// link to the ones before it. Where few elements are deleted this never cuts one off, and the
// workers insert as into an intact index.
FastHnswSeeker::InsertRoad FastHnswSeeker::ChooseInsertRoad(uint64_t elements, uint64_t deleted,
                                                            uint64_t pending, uint64_t workers) {
  if (deleted == 0 || deleted * kSeekerBuildParallelDeletedShare <= elements) {
    return InsertRoad::kParallel;
  }
  // Past that share a new index of the live elements, made on every worker, is chosen when it
  // costs less than the additions on one thread: the workers insert about two thirds of their
  // number times as fast as one thread.
  const uint64_t live = elements - std::min(deleted, elements);
  if (workers > 1 && pending > 0 && 3 * (live + pending) < 2 * workers * pending) {
    return InsertRoad::kCompact;
  }
  return InsertRoad::kOneThread;
}

Result FastHnswSeeker::CreateIndex(uint32_t threads) {
  const auto timer = Timer("CreateIndex", 875);
  uint64_t workers = threads;
  if (threads == 0) {
    const unsigned hardware = std::thread::hardware_concurrency();
    workers = hardware <= 1 ? 1 : hardware - 1;
  }
  Result rc = S_HALVEX_OK;
  const InsertRoad road =
      msp_index ? ChooseInsertRoad(msp_index->cur_element_count, msp_index->num_deleted_,
                                   m_additions.size(), workers)
                : InsertRoad::kParallel;
  if (road == InsertRoad::kCompact) {
    rc = RebuildCompact(workers);
  } else {
    rc = msp_index ? GrowIndex(m_additions.size()) : MakeIndex(m_additions.size());
    if (HalvexFailed(rc)) return rc;
    msp_index->setEf(m_ef_search);
    rc = InsertPending(road == InsertRoad::kParallel ? workers : 1);
  }
  if (HalvexFailed(rc)) return rc;
  rc = ApplyRemovals();
  if (HalvexFailed(rc)) return rc;
  return S_HALVEX_OK;
}

uint64_t FastHnswSeeker::FirstCapacity(uint64_t n) const {
  return m_min_elements == 0 ? GetMaximumIndexCaps(n) : std::max(m_min_elements, n);
}

Result FastHnswSeeker::MakeIndex(uint64_t n) {
  const uint64_t caps = FirstCapacity(n);
  const Result rc = CallCatching("CreateIndex", 881, [&] {
    msp_index.Reset(new HnswIndex(msp_space.Get(), caps, m_M, m_ef_construction, 100));
    return S_HALVEX_OK;
  });
  if (HalvexFailed(rc)) return rc;
  Info("CreateIndex", 883,
       Format("Allocate Size:%lld/%lld\n", SeekerBuildLL(msp_index->cur_element_count),
              SeekerBuildLL(msp_index->max_elements_)));
  return S_HALVEX_OK;
}

bool FastHnswSeeker::FreeMemoryShort(uint64_t caps) const {
  const HnswIndex& index = *msp_index;
  const auto t = static_cast<uint64_t>(index.mult_ * 18.649427804001405);
  const uint64_t estimate =
      caps * (index.size_data_per_element_ + 97 + t * index.size_links_per_element_);
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return false;
  return estimate >= static_cast<uint64_t>(info.freeram) * info.mem_unit;
}

Result FastHnswSeeker::GrowIndex(uint64_t n) {
  const uint64_t count = msp_index->cur_element_count;
  if (count + n <= msp_index->max_elements_) return S_HALVEX_OK;
  Info("CreateIndex", 887,
       Format("Original Size:%lld/%lld\n", SeekerBuildLL(count),
              SeekerBuildLL(msp_index->max_elements_)));
  const uint64_t caps = GetMaximumIndexCaps(count + n);
  if (!m_temp_file_cache) {
    const Result rc = ReindexByMemoryCache(caps);
    if (HalvexFailed(rc)) {
      TovraLog("ERROR", "CreateIndex", 912,
               Format("ReindexByMemoryCache(caps) is failed with 0x%X and return.",
                      static_cast<unsigned>(rc)));
      return rc;
    }
  } else {
    // Only a failed in-memory growth falls back to the file; a failed growth through the file
    // has already restored the old index, and trying it again would only repeat the failure.
    const bool memory_short = FreeMemoryShort(caps);
    Result rc = memory_short ? ReindexByFileCache(caps) : ReindexByMemoryCache(caps);
    if (!memory_short && HalvexFailed(rc) && msp_index) rc = ReindexByFileCache(caps);
    if (HalvexFailed(rc)) {
      TovraLog("ERROR", "CreateIndex", 907,
               Format("ReindexByFileCache(caps) is failed with 0x%X and return.",
                      static_cast<unsigned>(rc)));
      return rc;
    }
  }
  Info("CreateIndex", 915,
       Format("Reallocate Size:%lld/%lld\n", SeekerBuildLL(count),
              SeekerBuildLL(msp_index->max_elements_)));
  return S_HALVEX_OK;
}

Result FastHnswSeeker::InsertPending(uint64_t workers) {
  std::vector<Insertion> items;
  Result rc = CallCatching("CreateIndex", 944, [&] {
    items.reserve(m_additions.size());
    for (const SrcObject& source : m_additions) {
      items.push_back(Insertion{source.vector.data(), source.id, source.label});
    }
    return S_HALVEX_OK;
  });
  if (HalvexFailed(rc)) return rc;
  rc = Insert(*msp_index, items, workers);
  if (HalvexFailed(rc)) return rc;
  m_additions.clear();
  return S_HALVEX_OK;
}

// The live elements and the pending additions go into a new index on every worker; the old one
// lends their vectors until it is dropped. A pending addition replaces a live element of its id.
Result FastHnswSeeker::RebuildCompact(uint64_t workers) {
  HnswIndex& old = *msp_index;
  SharedPtr<HnswIndex> fresh;
  std::vector<Insertion> items;
  Result rc = CallCatching("CreateIndex", 946, [&] {
    std::unordered_set<int64_t> replaced;
    for (const SrcObject& source : m_additions) replaced.insert(source.id);
    items.reserve(old.objectCount() + m_additions.size());
    old.forEachObject([&](const hnswlib::Object& object) {
      const auto id = static_cast<int64_t>(object.id);
      const auto element = old.label_lookup_.find(static_cast<hnswlib::labeltype>(id));
      if (element == old.label_lookup_.end() || replaced.count(id) != 0) return true;
      const char* data = old.getDataByInternalId(element->second);
      items.push_back(Insertion{reinterpret_cast<const float*>(data), id, object.label});
      return true;
    });
    for (const SrcObject& source : m_additions) {
      items.push_back(Insertion{source.vector.data(), source.id, source.label});
    }
    fresh.Reset(new HnswIndex(msp_space.Get(), FirstCapacity(items.size()), m_M,
                              m_ef_construction, 100));
    fresh->setEf(m_ef_search);
    return S_HALVEX_OK;
  });
  if (HalvexFailed(rc)) return rc;
  Info("CreateIndex", 947,
       Format("Compact Size:%lld/%lld\n", SeekerBuildLL(items.size()),
              SeekerBuildLL(fresh->max_elements_)));
  // A failure keeps the old index and the additions pending.
  rc = Insert(*fresh, items, workers);
  if (HalvexFailed(rc)) return rc;
  items.clear();
  msp_index = fresh;
  m_additions.clear();
  return S_HALVEX_OK;
}

Result FastHnswSeeker::Insert(HnswIndex& index, const std::vector<Insertion>& items,
                              uint64_t workers) {
  const uint64_t n = items.size();
  auto insert = [&index](const Insertion& item) {
    index.addObjectPoint(item.vector, hnswlib::Object{static_cast<uint64_t>(item.id), item.label});
  };
  Result rc = S_HALVEX_OK;
  if (n >= 2) {
    const uint64_t before = index.cur_element_count;
    Info("CreateIndex", 925,
         Format("Progress(%ld%%):%lld/%lld\n", 0L, SeekerBuildLL(before),
                SeekerBuildLL(before + n)));
    std::atomic<long> last_reported(0);
    rc = CallCatching("operator()", 936, [&] {
      ParallelFor(0, n, workers, [&](uint64_t i) {
        insert(items[i]);
        const long percent = static_cast<long>(i * 100 / n);
        if (percent != last_reported.load()) {
          Info("operator()", 936,
               Format("Progress(%ld%%):%lld/%lld\n", percent, SeekerBuildLL(before + i),
                      SeekerBuildLL(before + n)));
          last_reported = percent;
        }
      });
      return S_HALVEX_OK;
    });
    if (!HalvexFailed(rc)) {
      Info("CreateIndex", 937,
           Format("Progress(%ld):%lld/%lld\n", 100L, SeekerBuildLL(index.cur_element_count),
                  SeekerBuildLL(index.cur_element_count)));
    }
  } else if (n == 1) {
    rc = CallCatching("CreateIndex", 944, [&] {
      insert(items.front());
      return S_HALVEX_OK;
    });
  }
  return rc;
}

Result FastHnswSeeker::ApplyRemovals() {
  const Result rc = CallCatching("CreateIndex", 951, [&] {
    for (const int64_t id : m_removals) msp_index->removeObject(static_cast<uint64_t>(id));
    return S_HALVEX_OK;
  });
  if (HalvexFailed(rc)) return rc;
  m_removals.clear();
  return S_HALVEX_OK;
}

Result FastHnswSeeker::ReindexByMemoryCache(uint64_t caps) {
  if (!msp_index) return E_HALVEX_NOTREADY;
  Info("ReindexByMemoryCache", 743, Format("Reallocate Size:%lld\n", SeekerBuildLL(caps)));
  const auto timer = Timer("ReindexByMemoryCache", 744);
  return CallCatching("ReindexByMemoryCache", 747, [&] {
    msp_index->resizeIndex(caps);
    return S_HALVEX_OK;
  });
}

void FastHnswSeeker::RemoveTempFile() {
  if (m_temp_file.path.empty()) return;
  if (m_temp_file.placeholder != m_temp_file.path) unlink(m_temp_file.placeholder.c_str());
  if (unlink(m_temp_file.path.c_str()) == 0) m_temp_file = TempFilePath{};
}

Result FastHnswSeeker::ReindexByFileCache(uint64_t caps) {
  if (!msp_index) return E_HALVEX_NOTREADY;
  Info("ReindexByFileCache", 786, Format("Reallocate Size:%lld\n", SeekerBuildLL(caps)));
  const auto timer = Timer("ReindexByFileCache", 787);
  if (m_temp_file.path.empty()) m_temp_file = GetTempFilePath(m_temp_file_cache_path);
  if (m_temp_file.path.empty()) return E_HALVEX_FAIL;
  try {
    const uint64_t old_caps = msp_index->max_elements_;
    // Written, and read back, through one descriptor of the file that was made for it: nothing
    // put at its name meanwhile is written or read.
    hv_utility::FdFile file;
    if (!OpenIndexFile(m_temp_file.path, O_RDWR, hv_utility::fileutils::Owner::kEffectiveUser,
                       &file) ||
        ::ftruncate(file.fd(), 0) != 0) {
      RemoveTempFile();
      return E_HALVEX_FAIL;
    }
    if (!WriteIndex(*msp_index, &file)) return E_HALVEX_OUTOFMEMORY;
    // Old and grown index never live at the same time.
    msp_index.Reset();
    const auto reload = [&](uint64_t capacity) {
      bool loaded = false;
      if (!file.Seek(0)) return std::unique_ptr<HnswIndex>();
      hv_utility::FdInputStream input(&file);
      std::unique_ptr<HnswIndex> index(new HnswIndex(msp_space.Get(), input, capacity, &loaded));
      if (!loaded) index.reset();
      return index;
    };
    std::unique_ptr<HnswIndex> grown = reload(caps);
    if (grown) {
      msp_index.Reset(grown.release());
      RemoveTempFile();
      return S_HALVEX_OK;
    }
    std::unique_ptr<HnswIndex> restored = reload(old_caps);
    if (restored) {
      msp_index.Reset(restored.release());
      TovraLog("ERROR", "ReindexByFileCache", 818, "Reallocate is failed.");
    } else {
      // An index whose load failed must not serve searches: the seeker goes without one.
      TovraLog("ERROR", "ReindexByFileCache", 814, "Reallocate and restore is failed.");
    }
    RemoveTempFile();
    return E_HALVEX_OUTOFMEMORY;
  } catch (const Exception& e) {
    e.PrintStackTrace();
    RemoveTempFile();
    return E_HALVEX_FAIL;
  } catch (const std::exception& e) {
    TovraLog("ERROR", "ReindexByFileCache", 847, e.what());
    RemoveTempFile();
    return E_HALVEX_OUTOFMEMORY;
  } catch (...) {
    TovraLog("ERROR", "ReindexByFileCache", 857, "An unknown exception has been thrown.");
    RemoveTempFile();
    return E_HALVEX_NOTREADY;
  }
}

}  // namespace tovra
}  // namespace halvex
