// FastHnswSeeker's build: sizing or growing the index along the capacity ladder, parallel
// insertion of the pending additions, then the pending removals.
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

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

Result FastHnswSeeker::CreateIndex(uint32_t threads) {
  const auto timer = Timer("CreateIndex", 875);
  Result rc = msp_index ? GrowIndex(m_additions.size()) : MakeIndex(m_additions.size());
  if (HalvexFailed(rc)) return rc;
  msp_index->setEf(m_ef_search);
  rc = InsertPending(threads);
  if (HalvexFailed(rc)) return rc;
  rc = ApplyRemovals();
  if (HalvexFailed(rc)) return rc;
  return S_HALVEX_OK;
}

Result FastHnswSeeker::MakeIndex(uint64_t n) {
  const uint64_t caps = m_min_elements == 0 ? GetMaximumIndexCaps(n) : std::max(m_min_elements, n);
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

Result FastHnswSeeker::InsertPending(uint32_t threads) {
  const uint64_t n = m_additions.size();
  uint64_t workers = threads;
  if (threads == 0) {
    const unsigned hardware = std::thread::hardware_concurrency();
    workers = hardware == 0 ? 1 : hardware - 1;
  }
  HnswIndex& index = *msp_index;
  // hnswlib links a new element only to live ones, while the link lists it prunes keep their
  // deleted entries: where deleted elements crowd the graph, a new element's back links hang on a
  // few full lists and can all be pruned away. Elements inserted side by side cannot link to each
  // other, so each one hangs on those lists alone. In queue order every element can link to the
  // ones before it, and the same batch always makes the same graph.
  if (index.num_deleted_ > 0) workers = 1;
  Result rc = S_HALVEX_OK;
  if (n >= 2) {
    const uint64_t before = index.cur_element_count;
    Info("CreateIndex", 925,
         Format("Progress(%ld%%):%lld/%lld\n", 0L, SeekerBuildLL(before),
                SeekerBuildLL(before + n)));
    std::atomic<long> last_reported(0);
    rc = CallCatching("operator()", 936, [&] {
      ParallelFor(0, n, workers, [&](uint64_t i) {
        const SrcObject& source = m_additions[i];
        index.addObjectPoint(source.vector.data(),
                             hnswlib::Object{static_cast<uint64_t>(source.id), source.label});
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
      const SrcObject& source = m_additions.front();
      index.addObjectPoint(source.vector.data(),
                           hnswlib::Object{static_cast<uint64_t>(source.id), source.label});
      return S_HALVEX_OK;
    });
  }
  if (HalvexFailed(rc)) return rc;
  m_additions.clear();
  return S_HALVEX_OK;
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
    {
      std::ofstream output(m_temp_file.path, std::ios::binary | std::ios::trunc);
      if (!msp_index->saveIndex(output)) return E_HALVEX_OUTOFMEMORY;
    }
    // Old and grown index never live at the same time.
    msp_index.Reset();
    bool loaded = false;
    std::unique_ptr<HnswIndex> grown(
        new HnswIndex(msp_space.Get(), m_temp_file.path, false, caps, &loaded));
    if (loaded) {
      msp_index.Reset(grown.release());
      RemoveTempFile();
      return S_HALVEX_OK;
    }
    grown.reset();
    std::unique_ptr<HnswIndex> restored(
        new HnswIndex(msp_space.Get(), m_temp_file.path, false, old_caps, &loaded));
    if (loaded) {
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
