/*
 * Exercises a seeker from queued changes to search results: Add and Remove queue work, BuildIndex
 * applies it, and the searches, paging and export calls then read the built index. Each test
 * starts from the fixture's own engine and an empty seeker, so nothing carries over between tests.
 * Behaviour that the public calls do not show, such as pending additions or the index's ef_, is
 * read through FastHnswSeekerPeer. Several tests compare captured log text exactly, including the
 * function names and line numbers of the seeker's source, so moving code there means updating the
 * strings here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "seeker_test_support.h"
#include "tovra/logger.h"

namespace halvex {
namespace tovra {
namespace {

constexpr uint32_t kDim = 4;

// Keeps the result code and the payload of each notification at the same position in two vectors,
// so a test can check both the number of builds reported and what each one carried.
class CountingAcceptor : public Acceptor<Any> {
 public:
  void Accept(Result code, Any payload) override {
    codes.push_back(code);
    // The payload has to hold exactly uint64_t: AnyCast throws BadCast for another held type, even
    // an integer of the same width.
    counts.push_back(*AnyCast<uint64_t>(&payload));
  }
  std::vector<Result> codes;
  std::vector<uint64_t> counts;
};

class SeekerTest : public testing::Test {
 protected:
  // Queues consecutive ids with the label id % 5, which later checks recompute: id 8 has label 3.
  // The points are not searchable until BuildIndex runs. A failed ASSERT here leaves Feed but not
  // the calling test.
  void Feed(int64_t first, int64_t count) {
    for (int64_t id = first; id < first + count; id++) {
      const auto point = LinePoint(kDim, id);
      ASSERT_EQ(seeker_->Add(id, id % 5, kDim, point.data()), S_HALVEX_OK);
    }
  }

  // Returns what run printed to stdout. googletest allows one stdout capture at a time, so calls
  // must not be nested. The message of an expectation that fails inside run is captured too and
  // shows up in the returned text.
  std::string Quiet(const std::function<void()>& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
  }

  // Must stay declared before seeker_: members are initialized in declaration order, and the
  // seeker is made from this engine.
  SpTovra engine_ = MakeEngine();
  SpSeeker seeker_ = MakeSeeker(engine_, SeekerParams(kDim));
};

// Nothing has been built yet, so the readers must fail on the missing index even though their
// arguments are good.
TEST_F(SeekerTest, WithoutAnIndexEveryReaderSaysSo) {
  const auto point = LinePoint(kDim, 0);
  SpNeighbor neighbor;
  SpNeighborQueue queue;
  uint64_t count = 1, value = 0;
  int64_t ids[1], labels[1];
  uint32_t dim = kDim;
  const std::string output = Quiet([&] {
    EXPECT_EQ(seeker_->Seek(kDim, point.data(), &neighbor), E_HALVEX_FAIL);
    EXPECT_EQ(seeker_->SeekByK(3, kDim, point.data(), &queue), E_HALVEX_FAIL);
    EXPECT_EQ(seeker_->SeekById(1, kDim, point.data(), &neighbor), E_HALVEX_FAIL);
    // The folder does not exist either, but the expected log names msp_index: the index check
    // comes before the file is touched.
    EXPECT_EQ(seeker_->Export("/nonexistent/x"), E_HALVEX_FAIL);
    EXPECT_EQ(seeker_->GetFeatureVector(1, &dim, nullptr), E_HALVEX_FAIL);
    EXPECT_EQ(seeker_->GetFeatureInfo(0, &count, nullptr, ids, labels), E_HALVEX_FAIL);
  });
  EXPECT_EQ(output,
            "[ERROR][tovra][Seek:650] msp_index is false and return E_HALVEX_FAIL.\n"
            "[ERROR][tovra][SeekByK:670] msp_index is false and return E_HALVEX_FAIL.\n"
            "[ERROR][tovra][SeekById:705] msp_index is false and return E_HALVEX_FAIL.\n"
            "[ERROR][tovra][Export:632] msp_index is false and return E_HALVEX_FAIL.\n"
            "[ERROR][tovra][GetFeatureVector:588] msp_index is false and return E_HALVEX_FAIL.\n"
            "[ERROR][tovra][GetFeatureInfo:1007] msp_index is false and return E_HALVEX_FAIL.\n");
  EXPECT_EQ(seeker_->GetNumOfFeatureInfos(), 0u);
  // For this key SetProperty works as a getter that writes the element count through the pointer,
  // which needs an index.
  EXPECT_EQ(seeker_->SetProperty(kUInt64CurrentNumOfElements, &value, nullptr), E_HALVEX_NOTREADY);
  EXPECT_FALSE(neighbor);
}

// Builds an index first, so that the failures below come from the arguments and not from a missing
// index.
TEST_F(SeekerTest, ArgumentChecksLogTheirLines) {
  Feed(0, 3);
  ASSERT_EQ(seeker_->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  const auto point = LinePoint(kDim, 0);
  SpNeighbor neighbor;
  SpNeighborQueue queue;
  uint64_t count = 1;
  int64_t ids[1], labels[1];
  // Twelve calls give nine log lines. Add with a null vector, GetFeatureVector with a null dim and
  // SeekByRadius return their codes silently, so the expected text has no entry for them.
  const std::string output = Quiet([&] {
    EXPECT_EQ(seeker_->Add(9, 0, kDim + 1, point.data()), E_HALVEX_FAIL);
    EXPECT_EQ(seeker_->Add(9, 0, kDim, nullptr), E_HALVEX_POINTER);
    EXPECT_EQ(seeker_->Seek(kDim, nullptr, &neighbor), E_HALVEX_POINTER);
    EXPECT_EQ(seeker_->Seek(kDim, point.data(), nullptr), E_HALVEX_POINTER);
    EXPECT_EQ(seeker_->Seek(kDim - 1, point.data(), &neighbor), E_HALVEX_FAIL);
    EXPECT_EQ(seeker_->SeekByK(1, kDim, point.data(), nullptr), E_HALVEX_POINTER);
    EXPECT_EQ(seeker_->SeekById(1, -1, point.data(), &neighbor), E_HALVEX_FAIL);
    EXPECT_EQ(seeker_->GetFeatureInfo(0, &count, nullptr, nullptr, labels), E_HALVEX_POINTER);
    EXPECT_EQ(seeker_->GetFeatureInfo(0, &count, nullptr, ids, nullptr), E_HALVEX_POINTER);
    EXPECT_EQ(seeker_->GetFeatureInfo(0, nullptr, nullptr, ids, labels), E_HALVEX_POINTER);
    EXPECT_EQ(seeker_->GetFeatureVector(1, nullptr, nullptr), E_HALVEX_POINTER);
    EXPECT_EQ(seeker_->SeekByRadius(1.0f, kDim, nullptr, nullptr), E_HALVEX_NOTIMPL);
  });
  EXPECT_EQ(output,
            "[ERROR][tovra][Add:566] dim == m_dim is false and return E_HALVEX_FAIL.\n"
            "[ERROR][tovra][Seek:647] p_vector is null and return E_HALVEX_POINTER.\n"
            "[ERROR][tovra][Seek:648] psp_neighbor is null and return E_HALVEX_POINTER.\n"
            "[ERROR][tovra][Seek:649] dim == m_dim is false and return E_HALVEX_FAIL.\n"
            "[ERROR][tovra][SeekByK:668] psp_queue is null and return E_HALVEX_POINTER.\n"
            "[ERROR][tovra][SeekById:704] dim == m_dim is false and return E_HALVEX_FAIL.\n"
            "[ERROR][tovra][GetFeatureInfo:1004] ids is null and return E_HALVEX_POINTER.\n"
            "[ERROR][tovra][GetFeatureInfo:1005] labels is null and return E_HALVEX_POINTER.\n"
            "[ERROR][tovra][GetFeatureInfo:1006] count is null and return E_HALVEX_POINTER.\n");
  // The build used up the three fed points, so a count above zero would mean that one of the two
  // rejected Add calls had still queued its point.
  EXPECT_EQ(FastHnswSeekerPeer(seeker_.Get()).PendingAdditions(), 0u) << "nothing was queued";
}

TEST_F(SeekerTest, SearchesFindTheNearestAndRemovedIdsNeverReturn) {
  Feed(0, 20);
  ASSERT_EQ(seeker_->BuildIndex(2), S_TOVRA_INDEX_BUILT);
  // A removal takes effect at the next BuildIndex, hence the second build before the checks.
  ASSERT_EQ(seeker_->Remove(7), S_HALVEX_OK);
  ASSERT_EQ(seeker_->Remove(12345), S_HALVEX_OK);  // never added: nothing changes
  ASSERT_EQ(seeker_->BuildIndex(2), S_TOVRA_INDEX_BUILT);
  EXPECT_EQ(seeker_->GetNumOfFeatureInfos(), 19u);

  const auto seven = LinePoint(kDim, 7);
  auto query = seven;
  // Moves the query to 7.25 on the line. Distances are squared: 8 lies at 0.75 * 0.75 = 0.5625 and
  // 6 at 1.25 * 1.25 = 1.5625. The removed 7 would have won with 0.0625.
  query[0] += 0.25f;
  SpNeighbor neighbor;
  ASSERT_EQ(seeker_->Seek(kDim, query.data(), &neighbor), S_HALVEX_OK);
  EXPECT_EQ(neighbor->Id(), 8) << "7 is removed";
  EXPECT_EQ(neighbor->Label(), 3);
  EXPECT_FLOAT_EQ(neighbor->Dist(), 0.75f * 0.75f);

  SpNeighborQueue queue;
  ASSERT_EQ(seeker_->SeekByK(100, kDim, seven.data(), &queue), S_HALVEX_OK);
  EXPECT_EQ(queue->Size(), 19u) << "k above the live count returns all of them";
  std::set<int64_t> seen;
  // Starts above every possible distance; the farthest point from 7 is 19, at 12 * 12 = 144.
  float last = 1e30f;
  // Reading the queue empties it, so its size has to be checked before this loop.
  for (; !queue->Empty(); queue->Pop()) {
    EXPECT_LE(queue->Top()->Dist(), last) << "Top is the farthest";
    last = queue->Top()->Dist();
    seen.insert(queue->Top()->Id());
  }
  EXPECT_EQ(seen.count(7), 0u);
  // Together with the queue size of 19, this shows that no id was returned twice.
  EXPECT_EQ(seen.size(), 19u);
  // Asking for zero neighbors is reported as not found, not as a success with an empty queue.
  EXPECT_EQ(seeker_->SeekByK(0, kDim, seven.data(), &queue), E_TOVRA_NOTFOUND);

  // SeekById measures the distance to one given id. A removed id and one that was never added get
  // the same answer.
  EXPECT_EQ(seeker_->SeekById(7, kDim, seven.data(), &neighbor), E_TOVRA_NOTFOUND);
  EXPECT_EQ(seeker_->SeekById(999, kDim, seven.data(), &neighbor), E_TOVRA_NOTFOUND);
  ASSERT_EQ(seeker_->SeekById(9, kDim, seven.data(), &neighbor), S_HALVEX_OK);
  EXPECT_EQ(neighbor->Id(), 9);
  EXPECT_EQ(neighbor->Label(), 4);
  // The squared distance from 7 to 9 is 2 * 2 = 4.
  EXPECT_FLOAT_EQ(neighbor->Dist(), 4.0f);

  // GetFeatureVector can be called in two steps: with a null buffer it reports the length in dim,
  // then with a buffer it copies the values. In the second step dim must equal the stored length,
  // so 5 against 4 fails below.
  uint32_t dim = 0;
  EXPECT_EQ(seeker_->GetFeatureVector(7, &dim, nullptr), E_HALVEX_NODATA);
  EXPECT_EQ(seeker_->GetFeatureVector(9, &dim, nullptr), S_HALVEX_OK);
  EXPECT_EQ(dim, kDim);
  std::vector<float> stored(kDim);
  EXPECT_EQ(seeker_->GetFeatureVector(9, &dim, stored.data()), S_HALVEX_OK);
  EXPECT_EQ(stored, LinePoint(kDim, 9));
  dim = kDim + 1;
  EXPECT_EQ(
      Quiet([&] { EXPECT_EQ(seeker_->GetFeatureVector(9, &dim, stored.data()), E_HALVEX_FAIL); }),
      "[ERROR][tovra][GetFeatureVector:597] *dim == feature.size() is false and return "
      "E_HALVEX_FAIL.\n");
}

// Id 1 is not in the index when Remove is called. The build has to apply the queued addition and
// still leave the id deleted.
TEST_F(SeekerTest, AddAndRemoveOfOneIdInOneBuildLeaveItDeleted) {
  Feed(0, 3);
  ASSERT_EQ(seeker_->Remove(1), S_HALVEX_OK);
  ASSERT_EQ(seeker_->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  const auto one = LinePoint(kDim, 1);
  SpNeighbor neighbor;
  EXPECT_EQ(seeker_->SeekById(1, kDim, one.data(), &neighbor), E_TOVRA_NOTFOUND);
  EXPECT_EQ(seeker_->GetNumOfFeatureInfos(), 2u);
  // The live count and the element count differ after a removal: here 2 records are live while 3
  // slots are taken.
  uint64_t elements = 0;
  EXPECT_EQ(seeker_->SetProperty(kUInt64CurrentNumOfElements, &elements, nullptr), S_HALVEX_OK);
  EXPECT_EQ(elements, 3u) << "deleted elements keep their slot";

  // Adding it again brings it back.
  ASSERT_EQ(seeker_->Add(1, 9, kDim, one.data()), S_HALVEX_OK);
  ASSERT_EQ(seeker_->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  ASSERT_EQ(seeker_->SeekById(1, kDim, one.data(), &neighbor), S_HALVEX_OK);
  // Label 9 can come only from the second Add, because Feed gave id 1 the label 1.
  EXPECT_EQ(neighbor->Label(), 9);
}

TEST_F(SeekerTest, PagesOverTheObjectRecords) {
  Feed(100, 25);
  ASSERT_EQ(seeker_->BuildIndex(0), S_TOVRA_INDEX_BUILT);
  std::set<int64_t> all;
  // count is the page size asked for, copied the number of records returned, and next the start of
  // the following page.
  struct Case {
    uint64_t start, count, copied, next;
  };
  // The largest uint64_t marks the end of the records.
  const uint64_t kEnd = ~uint64_t{0};
  // With 25 records, start 20 and count 10 copy 5 and report the end. Start 15 and count 10 finish
  // exactly on the last record, yet next is 25 and not kEnd; the call at 25 then copies nothing
  // and reports the end. A paging loop must therefore accept an empty last page. A count of 0
  // leaves next at start.
  const Case cases[] = {{0, 10, 10, 10},   {10, 10, 10, 20}, {20, 10, 5, kEnd},
                        {25, 10, 0, kEnd}, {5, 0, 0, 5},     {15, 10, 10, 25}};
  for (const Case& c : cases) {
    int64_t ids[10], labels[10];
    // count is both input and output. next starts at a value that no case expects, so a call that
    // fails to write it is noticed.
    uint64_t count = c.count, next = 12345;
    ASSERT_EQ(seeker_->GetFeatureInfo(c.start, &count, &next, ids, labels), S_HALVEX_OK);
    EXPECT_EQ(count, c.copied) << c.start;
    EXPECT_EQ(next, c.next) << c.start;
    for (uint64_t i = 0; i < count; i++) {
      EXPECT_EQ(labels[i], ids[i] % 5);
      // Collects the pages at 0, 10 and 20 only; those at 5 and 15 overlap them or copy nothing.
      // The set makes no assumption about the order of the records.
      if (c.start < 25 && c.start % 10 == 0) all.insert(ids[i]);
    }
  }
  EXPECT_EQ(all.size(), 25u) << "three pages cover every record once";
  int64_t ids[1], labels[1];
  uint64_t count = 1;
  // next may be null when the caller does not want to continue.
  EXPECT_EQ(seeker_->GetFeatureInfo(0, &count, nullptr, ids, labels), S_HALVEX_OK);
}

TEST_F(SeekerTest, Properties) {
  Feed(0, 3);
  ASSERT_EQ(seeker_->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  uint32_t ef = 0;
  // Setting 0 answers E_HALVEX_NOTREADY, yet the seeker holds the 0 afterwards, and the index has
  // it after the following build.
  EXPECT_EQ(seeker_->SetProperty(kUInt32HnswEfSearch, &ef, nullptr), E_HALVEX_NOTREADY);
  FastHnswSeekerPeer peer(seeker_.Get());
  EXPECT_EQ(peer.EfSearch(), 0u);
  ASSERT_EQ(seeker_->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  EXPECT_EQ(peer.Index()->ef_, 0u);
  SpNeighborQueue queue;
  const auto point = LinePoint(kDim, 0);
  ASSERT_EQ(seeker_->SeekByK(3, kDim, point.data(), &queue), S_HALVEX_OK);
  EXPECT_EQ(queue->Size(), 3u) << "hnswlib still searches at least k candidates";

  // With an index in place, a nonzero value reaches ef_ at once, without another build.
  ef = 50;
  EXPECT_EQ(seeker_->SetProperty(kUInt32HnswEfSearch, &ef, nullptr), S_HALVEX_OK);
  EXPECT_EQ(peer.Index()->ef_, 50u);
  // A null value and the two keys below are refused, and the refusals must leave the stored ef at
  // 50.
  EXPECT_EQ(seeker_->SetProperty(kUInt32HnswEfSearch, nullptr, nullptr), E_HALVEX_INVALIDARG);
  uint32_t force = 1;
  EXPECT_EQ(seeker_->SetProperty(kUInt32ForceUpdateIndex, &force, nullptr), E_HALVEX_INVALIDARG);
  EXPECT_EQ(seeker_->SetProperty("halvex::UInt32 HNSW_Skip_Optimize_Index", &force, nullptr),
            E_HALVEX_INVALIDARG);
  EXPECT_EQ(peer.EfSearch(), 50u);
  // This key reads the capacity, which is independent of the 3 elements held. A null pointer
  // leaves nowhere to write it and is refused.
  uint64_t value = 0;
  EXPECT_EQ(seeker_->SetProperty(kUInt64MaxNumOfElements, &value, nullptr), S_HALVEX_OK);
  EXPECT_EQ(value, 10000u);
  EXPECT_EQ(seeker_->SetProperty(kUInt64MaxNumOfElements, nullptr, nullptr), E_HALVEX_INVALIDARG);
}

TEST_F(SeekerTest, ExportImportRoundTripKeepsPendingChanges) {
  Feed(0, 30);
  ASSERT_EQ(seeker_->BuildIndex(0), S_TOVRA_INDEX_BUILT);
  const std::string path = testing::TempDir() + "/tovra_seeker_roundtrip.hidx";
  ASSERT_EQ(seeker_->Export(path.c_str()), S_HALVEX_OK);

  SpSeeker other = MakeSeeker(engine_, SeekerParams(kDim));
  const auto point = LinePoint(kDim, 100);
  // Left unbuilt on purpose, so that Import meets a seeker with a queued addition.
  ASSERT_EQ(other->Add(100, 1, kDim, point.data()), S_HALVEX_OK);
  ASSERT_EQ(other->Import(path.c_str()), S_HALVEX_OK);
  // Counts the records from the file; the queued id 100 joins them at the build below.
  EXPECT_EQ(other->GetNumOfFeatureInfos(), 30u);
  FastHnswSeekerPeer peer(other.Get());
  EXPECT_EQ(peer.PendingAdditions(), 1u) << "pending additions survive the import";
  // hnswlib does not save ef with an index, so this value has to be set again after loading.
  EXPECT_EQ(peer.Index()->ef_, 300u);
  ASSERT_EQ(other->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  SpNeighbor neighbor;
  // The imported points end at 29, so id 100 can be the nearest only if the build added the queued
  // point to the imported index.
  ASSERT_EQ(other->Seek(kDim, point.data(), &neighbor), S_HALVEX_OK);
  EXPECT_EQ(neighbor->Id(), 100);

  const std::string output = Quiet([&] {
    // A failed import drops the index held before. That is why the export after it fails on
    // msp_index although its path is writable; the order of the two calls matters.
    EXPECT_EQ(other->Import("/nonexistent/missing.hidx"), E_HALVEX_FAIL);
    EXPECT_EQ(other->Export(path.c_str()), E_HALVEX_FAIL);
  });
  EXPECT_EQ(output,
            "[ERROR][tovra][Import:619] result is false and return E_HALVEX_FAIL.\n"
            "[ERROR][tovra][Export:632] msp_index is false and return E_HALVEX_FAIL.\n");
  EXPECT_EQ(peer.Index(), nullptr);
  std::remove(path.c_str());
}

// A write the file system refuses (a full disk here; a file-size limit alike) fails the export
// instead of leaving a short file behind a success.
TEST_F(SeekerTest, ExportThatCannotBeWrittenWholeFails) {
  Feed(0, 30);
  ASSERT_EQ(seeker_->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  const std::string output = Quiet([&] {
    // On Linux /dev/full opens normally but fails writes with ENOSPC, so the error may surface as
    // late as the flush. The second path cannot even be opened. Both end in the same log line.
    EXPECT_EQ(seeker_->Export("/dev/full"), E_HALVEX_FAIL);
    EXPECT_EQ(seeker_->Export((testing::TempDir() + "/no_such_folder/x.hidx").c_str()),
              E_HALVEX_FAIL);
  });
  EXPECT_EQ(output,
            "[ERROR][tovra][Export:634] the index file could not be written whole.\n"
            "[ERROR][tovra][Export:634] the index file could not be written whole.\n");
}

// Index files lie in folders that others of the device's group may write: a file with a second
// name at an index file's name (planted to carry the vectors to a file elsewhere, or to bring
// another file in) is neither written nor read, and a link is not followed.
TEST_F(SeekerTest, AnIndexFileWithASecondNameOrALinkIsNotUsed) {
  Feed(0, 5);
  ASSERT_EQ(seeker_->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  // The process id keeps test runs at the same time out of each other's folder.
  const std::string dir = testing::TempDir() + "/tovra_seeker_links_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string outside = dir + "/outside";
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // links are made.
  std::ofstream(outside) << "outside";
  const std::string good = dir + "/good.hidx";
  ASSERT_EQ(seeker_->Export(good.c_str()), S_HALVEX_OK);
  ASSERT_EQ(::link(outside.c_str(), (dir + "/hard.hidx").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/soft.hidx").c_str()), 0);
  // Made after the export, because good.hidx must have a single name while it is written. The
  // content stays a valid index, so the refused import below is due to the second name.
  ASSERT_EQ(::link(good.c_str(), (dir + "/second_name.hidx").c_str()), 0);
  const std::string output = Quiet([&] {
    EXPECT_EQ(seeker_->Export((dir + "/hard.hidx").c_str()), E_HALVEX_FAIL);
    EXPECT_EQ(seeker_->Export((dir + "/soft.hidx").c_str()), E_HALVEX_FAIL);
    SpSeeker other = MakeSeeker(engine_, SeekerParams(kDim));
    EXPECT_EQ(other->Import((dir + "/second_name.hidx").c_str()), E_HALVEX_FAIL);
  });
  // Reads the target of both links back: an export that opened it for writing would have truncated
  // or replaced the text.
  std::ifstream kept(outside);
  // The extra parentheses keep the compiler from reading this line as a function declaration.
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "outside");
  EXPECT_NE(output.find("could not be written whole"), std::string::npos) << output;
  std::filesystem::remove_all(dir);
}

TEST_F(SeekerTest, DamagedFileOnlyCostsTheIndex) {
  Feed(0, 5);
  ASSERT_EQ(seeker_->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  const std::string path = testing::TempDir() + "/tovra_seeker_damaged.hidx";
  ASSERT_EQ(seeker_->Export(path.c_str()), S_HALVEX_OK);
  // Overwrites one byte near the end and keeps the file's length, so the damage cannot be found by
  // size alone. If the file does not open, it stays intact and the import expectation fails.
  if (FILE* file = std::fopen(path.c_str(), "r+b")) {
    std::fseek(file, -3, SEEK_END);
    std::fputc(0x7F, file);
    std::fclose(file);
  }
  const std::string output =
      Quiet([&] { EXPECT_EQ(seeker_->Import(path.c_str()), E_HALVEX_FAIL); });
  EXPECT_NE(output.find("result is false"), std::string::npos);
  // The index built from the five fed points is gone too; a failed import does not fall back to
  // it.
  EXPECT_EQ(FastHnswSeekerPeer(seeker_.Get()).Index(), nullptr);
  std::remove(path.c_str());
}

TEST_F(SeekerTest, AcceptorHearsEachGoodBuildOnce) {
  // The raw pointer is for reading the records. registered owns the object until the test ends, so
  // it can still be read after Unregister.
  auto* acceptor = new CountingAcceptor();
  SharedPtr<Acceptor<Any>> registered(acceptor);
  ASSERT_EQ(seeker_->Register(registered), S_HALVEX_OK);
  Feed(0, 4);
  ASSERT_EQ(seeker_->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  ASSERT_EQ(seeker_->Remove(2), S_HALVEX_OK);
  ASSERT_EQ(seeker_->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  EXPECT_EQ(acceptor->codes, (std::vector<Result>{S_TOVRA_INDEX_BUILT, S_TOVRA_INDEX_BUILT}));
  // The second build reports 4 again although id 2 was removed: the payload counts deleted slots
  // as well.
  EXPECT_EQ(acceptor->counts, (std::vector<uint64_t>{4, 4}));
  ASSERT_EQ(seeker_->Unregister(), S_HALVEX_OK);
  // A build with nothing pending still returns S_TOVRA_INDEX_BUILT, so the unchanged size below is
  // due to Unregister.
  ASSERT_EQ(seeker_->BuildIndex(1), S_TOVRA_INDEX_BUILT);
  EXPECT_EQ(acceptor->codes.size(), 2u);
}

}  // namespace
}  // namespace tovra
}  // namespace halvex
