/*
 * Tests how a seeker builds, grows and searches its index, and the helpers it leans on.
 * StagedSeeker overrides the two growth steps and the free-memory check, so that the BuildTest
 * cases can force a failure and then look at capacity and pending queues through
 * FastHnswSeekerPeer. SeekerBatchTest exports one index in SetUp and imports it afresh for each
 * run, to compare the ways a batch can enter an index with deleted elements. The remaining tests
 * cover the capacity ladder, temporary files, ParallelFor and searches that run during builds.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "face_test/temp_dir.h"
#include "seeker_test_support.h"
#include "tovra/parallel_for.h"
#include "tovra/temp_file_path.h"

namespace halvex {
namespace tovra {
namespace {

constexpr uint32_t kBuildTestDim = 4;

// A seeker whose growths can be made to fail and whose memory can be made short.
class StagedSeeker : public FastHnswSeeker {
 public:
  StagedSeeker(Result& rc, const SharedPtr<TaskForce>& force, uint64_t min_elements,
               bool file_cache, const String& cache_dir, uint32_t profile_level = 0)
      : FastHnswSeeker(rc, force, kBuildTestDim, 4, 20, 50, min_elements, file_cache, cache_dir,
                       profile_level) {}
  // Read at the time of a growth, so a test may build normally first and set them before the next
  // BuildIndex.
  bool fail_memory_growth = false;
  bool fail_file_growth = false;
  bool memory_short = false;
  // Counted on entry: a forced failure counts as an attempt too.
  int memory_growths = 0;
  int file_growths = 0;

 protected:
  Result ReindexByMemoryCache(uint64_t caps) override {
    ++memory_growths;
    // The two growths fail with different codes, so the result of BuildIndex tells which failure
    // reached the caller.
    return fail_memory_growth ? E_HALVEX_UNEXPECTED : FastHnswSeeker::ReindexByMemoryCache(caps);
  }
  Result ReindexByFileCache(uint64_t caps) override {
    ++file_growths;
    return fail_file_growth ? E_HALVEX_OUTOFMEMORY : FastHnswSeeker::ReindexByFileCache(caps);
  }
  bool FreeMemoryShort(uint64_t caps) const override {
    // The flag can add a shortage but not hide one: when it is false the seeker's own check
    // decides.
    return memory_short || FastHnswSeeker::FreeMemoryShort(caps);
  }
};

class BuildTest : public testing::Test {
 protected:
  std::unique_ptr<StagedSeeker> Make(uint64_t min_elements, bool file_cache = false,
                                     const std::string& dir = "", uint32_t profile_level = 0) {
    // Starts as a failure, so the check below passes only if the constructor reports success
    // itself.
    Result rc = E_HALVEX_FAIL;
    auto seeker = std::make_unique<StagedSeeker>(rc, force_, min_elements, file_cache, dir.c_str(),
                                                 profile_level);
    EXPECT_EQ(rc, S_HALVEX_OK);
    return seeker;
  }

  // ASSERT_EQ needs a void function, and on failure it leaves Feed alone: the calling test goes
  // on.
  static void Feed(Seeker* seeker, int64_t first, int64_t count) {
    for (int64_t id = first; id < first + count; id++) {
      const auto point = LinePoint(kBuildTestDim, id);
      ASSERT_EQ(seeker->Add(id, 0, kBuildTestDim, point.data()), S_HALVEX_OK);
    }
  }

  SharedPtr<TaskForce> force_{new TaskForce()};
};

TEST(CapacityLadderTest, Rungs) {
  // Up to 1270000 a rung is twice the one before plus 10000: 2 * 30000 + 10000 = 70000. Beyond
  // that the step is 1000000. A count equal to a rung stays on it, and one more moves to the next.
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 0},
      {1, 10000},
      {10000, 10000},
      {10001, 30000},
      {30001, 70000},
      {70001, 150000},
      {150001, 310000},
      {310001, 630000},
      {630001, 1270000},
      {1270000, 1270000},
      {1270001, 2270000},
      {2270001, 3270000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FastHnswSeeker::GetMaximumIndexCaps(c.first), c.second) << c.first;
}

TEST_F(BuildTest, FirstCapacities) {
  // Five elements against three minimums: 0 takes the first rung, 200000 is used as it is, and 3
  // is raised to the 5 elements present, not to a rung.
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 10000}, {200000, 200000}, {3, 5}};
  for (const auto& c : cases) {
    auto seeker = Make(c.first);
    Feed(seeker.get(), 0, 5);
    ASSERT_EQ(seeker->BuildIndex(1), S_TOVRA_INDEX_BUILT);
    EXPECT_EQ(FastHnswSeekerPeer(seeker.get()).Index()->max_elements_, c.second) << c.first;
  }
}

TEST_F(BuildTest, EmptyFirstBuildThenGrowsToTheLadder) {
  auto seeker = Make(0);
  ASSERT_EQ(seeker->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  FastHnswSeekerPeer peer(seeker.get());
  ASSERT_NE(peer.Index(), nullptr);
  // With no minimum and nothing queued the index exists but has room for nothing, so the two
  // additions below need a growth to the 10000 rung.
  EXPECT_EQ(peer.Index()->max_elements_, 0u);
  Feed(seeker.get(), 0, 2);
  ASSERT_EQ(seeker->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  EXPECT_EQ(peer.Index()->max_elements_, 10000u);
  EXPECT_EQ(seeker->GetNumOfFeatureInfos(), 2u);
}

TEST_F(BuildTest, FullIndexGrowsAndAFailedGrowthKeepsBothQueues) {
  auto seeker = Make(9999);
  Feed(seeker.get(), 0, 9999);
  ASSERT_EQ(seeker->BuildIndex(0), S_TOVRA_INDEX_BUILT);
  FastHnswSeekerPeer peer(seeker.get());
  ASSERT_EQ(peer.Index()->max_elements_, 9999u);

  // The removal does not free a place: 9999 + 2 = 10001 asks for the 30000 rung, where 10000 would
  // have fitted the first. The live count at the end is 9999 + 2 - 1 = 10000.
  Feed(seeker.get(), 20000, 2);
  ASSERT_EQ(seeker->Remove(5), S_HALVEX_OK);
  seeker->fail_memory_growth = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(seeker->BuildIndex(0), E_HALVEX_UNEXPECTED);
  // CreateIndex logs the failure before BuildIndex does, and the text is compared whole, positions
  // such as 912 included.
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "[ERROR][tovra][CreateIndex:912] ReindexByMemoryCache(caps) is failed with 0xE8800007 "
      "and return.\n"
      "[ERROR][tovra][BuildIndex:581] CreateIndex(qty) is failed with 0xE8800007 and return.\n");
  EXPECT_EQ(peer.PendingAdditions(), 2u);
  EXPECT_EQ(peer.PendingRemovals(), 1u);
  EXPECT_EQ(peer.Index()->max_elements_, 9999u);

  seeker->fail_memory_growth = false;
  ASSERT_EQ(seeker->BuildIndex(0), S_TOVRA_INDEX_BUILT);
  EXPECT_EQ(peer.Index()->max_elements_, 30000u);
  EXPECT_EQ(peer.PendingAdditions(), 0u);
  EXPECT_EQ(peer.PendingRemovals(), 0u);
  EXPECT_EQ(seeker->GetNumOfFeatureInfos(), 10000u);
}

// Names that start with a dot are skipped, which leaves out "." and ".."; a folder that cannot be
// opened gives an empty list.
std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* folder = opendir(dir.c_str())) {
    while (dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(folder);
  }
  return names;
}

TEST_F(BuildTest, GrowthThroughTheFileCacheInATemporaryFolder) {
  char dir_template[] = "/tmp/tovra-cache-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = std::string(dir_template) + "/";
  // The minimum of 3 makes the first index exactly full, so the two later additions force a
  // growth.
  auto seeker = Make(3, true, dir);
  Feed(seeker.get(), 0, 3);
  ASSERT_EQ(seeker->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  Feed(seeker.get(), 10, 2);
  seeker->fail_memory_growth = true;  // in-memory growth fails: the file road takes over
  ASSERT_EQ(seeker->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  FastHnswSeekerPeer peer(seeker.get());
  EXPECT_EQ(peer.Index()->max_elements_, 10000u);
  EXPECT_EQ(seeker->GetNumOfFeatureInfos(), 5u);
  EXPECT_TRUE(FolderEntries(dir).empty()) << "the temporary file is removed";
  const auto point = LinePoint(kBuildTestDim, 11);
  SpNeighbor neighbor;
  ASSERT_EQ(seeker->Seek(kBuildTestDim, point.data(), &neighbor), S_HALVEX_OK);
  EXPECT_EQ(neighbor->Id(), 11);
  rmdir(dir_template);
}

// With the file cache on, short memory grows through the file alone, and that failure is final;
// only a failed in-memory growth falls back to the file.
TEST_F(BuildTest, FailedGrowthThroughTheFileIsNotRepeated) {
  struct Case {
    bool memory_short;
    int memory_growths;
  };
  // A reported shortage skips the in-memory growth, hence 0 attempts; otherwise it is tried once
  // and fails before the file is tried.
  for (const Case c : {Case{true, 0}, Case{false, 1}}) {
    auto seeker = Make(3, true, "");
    Feed(seeker.get(), 0, 3);
    ASSERT_EQ(seeker->BuildIndex(1), S_TOVRA_INDEX_BUILT);
    Feed(seeker.get(), 10, 2);
    seeker->memory_short = c.memory_short;
    seeker->fail_memory_growth = true;
    seeker->fail_file_growth = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(seeker->BuildIndex(1), E_HALVEX_OUTOFMEMORY) << c.memory_short;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(seeker->file_growths, 1) << c.memory_short;
    EXPECT_EQ(seeker->memory_growths, c.memory_growths) << c.memory_short;
    FastHnswSeekerPeer peer(seeker.get());
    EXPECT_EQ(peer.PendingAdditions(), 2u) << c.memory_short;
    EXPECT_EQ(peer.Index()->max_elements_, 3u) << c.memory_short;
  }
}

TEST(TempFilePathTest, ReservesPrivateFilesInTheFolderOrInTmp) {
  char dir_template[] = "/tmp/tovra-temp-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const TempFilePath in_dir = GetTempFilePath(std::string(dir_template) + "/");
  ASSERT_FALSE(in_dir.path.empty());
  // rfind with position 0 matches at the start alone, so this is a starts-with test.
  EXPECT_EQ(in_dir.path.rfind(std::string(dir_template) + "/tovraidx-", 0), 0u) << in_dir.path;
  EXPECT_EQ(in_dir.placeholder.rfind("/tmp/tovraidx-", 0), 0u);
  struct stat status {};
  ASSERT_EQ(stat(in_dir.path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Two files exist here, one in the folder and its reservation in /tmp; in the fallback below
  // both names are the same file and one unlink is enough.
  unlink(in_dir.path.c_str());
  unlink(in_dir.placeholder.c_str());

  const TempFilePath fallback = GetTempFilePath("/nonexistent/folder");
  ASSERT_FALSE(fallback.path.empty());
  EXPECT_EQ(fallback.path, fallback.placeholder);
  EXPECT_EQ(access(fallback.path.c_str(), F_OK), 0);
  unlink(fallback.path.c_str());
  rmdir(dir_template);
}

TEST_F(BuildTest, ProgressLinesAtProfileLevelOne) {
  auto seeker = Make(0, false, "", 1);
  // A thousand additions give a progress line per 10 elements, one percent; a single thread keeps
  // the lines in order.
  Feed(seeker.get(), 0, 1000);
  testing::internal::CaptureStdout();
  ASSERT_EQ(seeker->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output.rfind("[INFO][tovra][CreateIndex:883] Allocate Size:0/10000\n\n"
                         "[INFO][tovra][CreateIndex:925] Progress(0%):0/1000\n\n"
                         "[INFO][tovra][operator():936] Progress(1%):10/1000\n\n",
                         0),
            0u)
      << output.substr(0, 300);
  EXPECT_NE(output.find("[INFO][tovra][operator():936] Progress(99%):990/1000\n\n"),
            std::string::npos);
  const std::string last = "[INFO][tovra][CreateIndex:937] Progress(100):1000/1000\n\n";
  ASSERT_GE(output.size(), last.size());
  EXPECT_EQ(output.substr(output.size() - last.size()), last);

  testing::internal::CaptureStdout();
  // The index has room for 10000, so element 1001 causes no growth and no allocation line either.
  Feed(seeker.get(), 5000, 1);
  ASSERT_EQ(seeker->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "one addition logs no progress";
}

TEST(ParallelForTest, OneThreadRunsInOrderOnTheCaller) {
  std::vector<uint64_t> order;
  const auto caller = std::this_thread::get_id();
  ParallelFor(3, 8, 1, [&](uint64_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(i);
  });
  // The end is exclusive: 8 is not run.
  EXPECT_EQ(order, (std::vector<uint64_t>{3, 4, 5, 6, 7}));
}

TEST(ParallelForTest, RunsEveryItemOnceAndRethrowsAFailure) {
  std::vector<std::atomic<int>> runs(1000);
  ParallelFor(0, 1000, 4, [&](uint64_t i) { ++runs[i]; });
  for (const auto& run : runs) EXPECT_EQ(run.load(), 1);
  std::atomic<int> after_failure{0};
  EXPECT_THROW(ParallelFor(0, 100000, 4,
                           [&](uint64_t i) {
                             // Indices are handed out from 0 upwards, so 10 is reached early; the
                             // throw moves the shared counter to the end and the exception comes
                             // back after the join.
                             if (i == 10) throw std::runtime_error("item failed");
                             ++after_failure;
                           }),
               std::runtime_error);
  EXPECT_LT(after_failure.load(), 100000);
}

// The same seed gives the same point, so tests rebuild a vector from its id instead of keeping it.
// Dividing by the length puts the points on the unit sphere.
std::vector<float> UnitPoint(uint32_t dim, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal;
  std::vector<float> point(dim);
  double sum = 0;
  for (float& value : point) {
    value = normal(random);
    sum += value * value;
  }
  for (float& value : point) value = static_cast<float>(value / std::sqrt(sum));
  return point;
}

std::string FileBytes(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

// An imported index of `kOld` elements of which `deleted` are marked deleted, given `batch`
// additions and built on `threads` threads; then every live element is searched with its own
// vector.
struct BatchCase {
  const char* what;
  // Ids below this count are removed before the batch.
  uint32_t deleted;
  uint32_t batch;
  // The way ChooseInsertRoad is expected to pick; Run itself does not read it.
  FastHnswSeeker::InsertRoad road;
};

class SeekerBatchTest : public testing::Test {
 protected:
  static constexpr uint32_t kDim = 32;
  static constexpr uint32_t kOld = 400;

  void SetUp() override {
    SpSeeker seeker = MakeSeeker(engine_, SeekerParams(kDim, 8, 40));
    for (uint32_t id = 0; id < kOld; id++) {
      const auto point = UnitPoint(kDim, id);
      ASSERT_EQ(seeker->Add(id, 0, kDim, point.data()), S_HALVEX_OK);
    }
    ASSERT_EQ(seeker->BuildIndex(1), S_TOVRA_INDEX_BUILT);
    // Runs import this file, so they start from the same graph whatever an earlier run did.
    ASSERT_EQ(seeker->Export((dir_ / "old.hidx").c_str()), S_HALVEX_OK);
  }

  // The seeker after the batch; its export through `exported`.
  SpSeeker Run(const BatchCase& c, uint32_t threads, std::string* exported = nullptr) {
    SpSeeker seeker = MakeSeeker(engine_, SeekerParams(kDim, 8, 40));
    EXPECT_EQ(seeker->Import((dir_ / "old.hidx").c_str()), S_HALVEX_OK);
    for (uint32_t id = 0; id < c.deleted; id++) EXPECT_EQ(seeker->Remove(id), S_HALVEX_OK);
    // A build of its own applies the removals first, so the batch below meets elements already
    // marked deleted.
    EXPECT_EQ(seeker->BuildIndex(1), S_TOVRA_INDEX_BUILT);
    for (uint32_t id = kOld; id < kOld + c.batch; id++) {
      const auto point = UnitPoint(kDim, id);
      EXPECT_EQ(seeker->Add(id, 0, kDim, point.data()), S_HALVEX_OK);
    }
    EXPECT_EQ(seeker->BuildIndex(threads), S_TOVRA_INDEX_BUILT);
    for (uint32_t id = 0; id < kOld + c.batch; id++) {
      const auto point = UnitPoint(kDim, id);
      SpNeighbor found;
      EXPECT_EQ(seeker->Seek(kDim, point.data(), &found), S_HALVEX_OK);
      if (id < c.deleted) {
        // Its vector would be the exact match, so finding another id shows that the deleted
        // element is passed over.
        EXPECT_NE(found->Id(), id) << "deleted " << id;
      } else {
        EXPECT_EQ(found->Id(), id);
      }
    }
    if (exported != nullptr) {
      const std::string path = dir_ / "new.hidx";
      EXPECT_EQ(seeker->Export(path.c_str()), S_HALVEX_OK);
      *exported = FileBytes(path);
    }
    return seeker;
  }

  face_test::TempDir dir_;
  SpTovra engine_ = MakeEngine();
};

// Where few elements are deleted, a batch goes in on every worker as into an intact index; where
// many are, it goes in on one thread in queue order, or, when that costs more than making the
// index anew, the live elements and the batch make a new index on every worker. Every road keeps
// every live element reachable.
TEST_F(SeekerBatchTest, EachRoadKeepsEveryLiveElementReachable) {
  using Road = FastHnswSeeker::InsertRoad;
  // Of 400 old elements 50 are one in eight, 380 leave 20 live ones against a batch of 60, and 140
  // are 35 percent.
  const BatchCase cases[] = {
      {"intact index", 0, 60, Road::kParallel},
      {"one in eight deleted", 50, 60, Road::kParallel},
      {"most deleted, a large batch", 380, 60, Road::kCompact},
      {"a third deleted, a small batch", 140, 10, Road::kOneThread},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FastHnswSeeker::ChooseInsertRoad(kOld, c.deleted, c.batch, 7), c.road);
    SpSeeker seeker = Run(c, 7);
    uint64_t elements = 0;
    ASSERT_EQ(seeker->SetProperty(kUInt64CurrentNumOfElements, &elements, nullptr), S_HALVEX_OK);
    // Compaction: 400 - 380 + 60 = 80 elements. The one-thread case: 400 + 10 = 410, although 270
    // of them are live.
    const uint64_t expected =
        c.road == Road::kCompact ? kOld - c.deleted + c.batch : kOld + c.batch;
    EXPECT_EQ(elements, expected) << "only a compaction leaves the deleted elements behind";
    EXPECT_EQ(seeker->GetNumOfFeatureInfos(), uint64_t{kOld - c.deleted + c.batch});
  }
}

// On the one-thread road the same import and the same batch always make the same graph,
// whatever thread count the build is given.
TEST_F(SeekerBatchTest, TheOneThreadRoadInsertsInQueueOrder) {
  // Seven threads are requested in all three runs; if they inserted in parallel, the links could
  // differ between exports.
  const BatchCase c{"a third deleted", 140, 10, FastHnswSeeker::InsertRoad::kOneThread};
  std::vector<std::string> exports(3);
  for (std::string& exported : exports) Run(c, 7, &exported);
  for (size_t round = 1; round < exports.size(); round++) {
    // EXPECT_TRUE on the comparison keeps a mismatch from printing two whole binary files.
    EXPECT_TRUE(exports[round] == exports[0]) << "round " << round << " made another graph";
  }
}

TEST(SeekerConcurrencyTest, SearchesDuringBuildsNeverSeeHalfABuild) {
  SpTovra engine = MakeEngine();
  SpSeeker seeker = MakeSeeker(engine, SeekerParams(kBuildTestDim));
  constexpr int kBatch = 50;
  constexpr int kBuilds = 8;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> searches{0};
  std::vector<std::thread> searchers;
  testing::internal::CaptureStdout();  // searches before the first build log "no index"
  for (int t = 0; t < 3; t++) {
    searchers.emplace_back([&] {
      const auto point = LinePoint(kBuildTestDim, 0);
      while (!done) {
        SpNeighborQueue queue;
        // k is 400, the final element count, so it does not cut a result short of what the index
        // holds.
        const Result rc = seeker->SeekByK(kBatch * kBuilds, kBuildTestDim, point.data(), &queue);
        if (rc == S_HALVEX_OK) {
          // Builds add 50 at a time, so a size such as 73 would mean that a search saw part of a
          // build.
          if (queue->Size() % kBatch != 0) ++bad;
          ++searches;
        } else if (rc != E_HALVEX_FAIL && rc != E_TOVRA_NOTFOUND) {
          // E_HALVEX_FAIL and E_TOVRA_NOTFOUND are let through, since searches begin before the
          // first build.
          ++bad;
        }
        // The read-write lock prefers readers: searchers that never pause starve the builder.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  for (int build = 0; build < kBuilds; build++) {
    for (int i = 0; i < kBatch; i++) {
      const int64_t id = build * kBatch + i;
      const auto point = LinePoint(kBuildTestDim, id);
      ASSERT_EQ(seeker->Add(id, 0, kBuildTestDim, point.data()), S_HALVEX_OK);
    }
    ASSERT_EQ(seeker->BuildIndex(3), S_TOVRA_INDEX_BUILT);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Must precede the join: the searchers loop until they read it.
  done = true;
  for (auto& searcher : searchers) searcher.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(bad.load(), 0);
  // Without one successful search the check on bad would prove nothing.
  EXPECT_GT(searches.load(), 0);
  EXPECT_EQ(seeker->GetNumOfFeatureInfos(), static_cast<uint64_t>(kBatch * kBuilds));
}

}  // namespace
}  // namespace tovra
}  // namespace halvex
