/*
 * Checks the index file format and the graph behind it. ReadFile and Fixture bring in stored
 * files, LoadBytes and SaveBytes go through string streams, and Split cuts a file into parts that
 * can be compared although the object records have no fixed order. The IndexFileTest cases load
 * whole, old, cut and patched files against a two-dimensional space. The IndexGraphTest cases
 * build graphs from fixed random seeds, or from a pair of points, and compare saved bytes, search
 * results and the state left after a failed allocation.
 */
#include "tovra/fast_hierarchical_nsw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "face_test/scoped_allocation_failure.h"

namespace hnswlib {
namespace {

using Index = FastHierarchicalNSW<float>;

// A file that cannot be opened reads as an empty string, with no error of its own.
std::string ReadFile(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

std::string Fixture(const char* name) {
  return ReadFile(std::string(FACE_SOURCE_DIR) + "/src/OrviSDK/database/tovra/test/data/" + name);
}

// Capacity 0 keeps the capacity stored in the file; a larger one makes room for additions, as the
// 50 in LargerCapacityArgumentMakesRoom does.
bool LoadBytes(Index* index, SpaceInterface<float>* space, const std::string& bytes,
               size_t capacity = 0) {
  std::istringstream input(bytes);
  return index->loadIndex(input, space, capacity);
}

std::string SaveBytes(Index* index) {
  std::ostringstream output;
  // EXPECT, not ASSERT: gtest's fatal assertions return void and cannot stand in a function that
  // returns a string.
  EXPECT_TRUE(index->saveIndex(output));
  return output.str();
}

// Splits a file into its object records (as a set: their order is the hash table's) and the
// bytes before and after them.
struct FileParts {
  std::string head;
  std::multiset<std::string> records;
  std::string rest;
};

// Layout: 4 bytes of magic, the record count N in 8 bytes, N records of 16 bytes, then the graph.
// With N = 2 the records take bytes 12 to 43 and the graph part starts at 44. The input must be a
// whole file, since N is taken from it unchecked.
FileParts Split(const std::string& bytes) {
  FileParts parts;
  uint64_t n = 0;
  std::memcpy(&n, bytes.data() + 4, 8);
  parts.head = bytes.substr(0, 12);
  for (uint64_t i = 0; i < n; i++) parts.records.insert(bytes.substr(12 + 16 * i, 16));
  parts.rest = bytes.substr(12 + 16 * n);
  return parts;
}

class IndexFileTest : public testing::Test {
 protected:
  L2Space space_{2};
  // Two object records, 10 and 11, over three graph elements: id 12 is marked deleted and so has
  // no record.
  std::string three_ = Fixture("three_d2_m2.hidx");
};

TEST_F(IndexFileTest, EmptyIndexIs108BytesAndLoadsBack) {
  Index index(&space_, 0, 2, 200, 100);
  const std::string bytes = SaveBytes(&index);
  // 12 bytes up to the end of the count plus a 96-byte graph header; no object or element records
  // follow.
  EXPECT_EQ(bytes.size(), 108u);
  EXPECT_EQ(bytes, Fixture("empty_d2_m2.hidx"));

  // This constructor loads from a path; one that does not exist leaves an empty index, which
  // LoadBytes then fills. The last argument takes the outcome and may be null.
  Index loaded(&space_, "/nonexistent", false, 0, nullptr);
  ASSERT_TRUE(LoadBytes(&loaded, &space_, bytes));
  EXPECT_EQ(loaded.cur_element_count, 0u);
  EXPECT_EQ(loaded.max_elements_, 0u);
  const float query[2] = {0, 0};
  EXPECT_TRUE(loaded.searchObjectKnn(query, 3).empty());
}

TEST_F(IndexFileTest, HandMadeFileLoadsSearchesAsBruteForceAndSavesBackTheSameBytes) {
  Index index(&space_, "/nonexistent", false, 0, nullptr);
  ASSERT_TRUE(LoadBytes(&index, &space_, three_));
  EXPECT_EQ(index.cur_element_count, 3u);
  EXPECT_EQ(index.max_elements_, 4u) << "capacity 0 is below C: the stored one holds";
  EXPECT_EQ(index.num_deleted_, 1u);
  EXPECT_EQ(index.objectCount(), 2u);

  const float query[2] = {0.1f, 0.9f};  // nearest is the deleted id 12
  const auto found = index.searchObjectKnn(query, 5);
  ASSERT_EQ(found.size(), 2u) << "k above the live count returns every live element";
  std::set<uint64_t> ids;
  for (const auto& pair : found) ids.insert(pair.second.id);
  EXPECT_EQ(ids, (std::set<uint64_t>{10, 11}));
  // Squared distances: 0.81 + 0.81 = 1.62 for id 11 and 0.01 + 0.81 = 0.82 for id 10.
  EXPECT_FLOAT_EQ(found.front().first, 0.9f * 0.9f + 0.9f * 0.9f) << "farthest first";
  EXPECT_FLOAT_EQ(found.back().first, 0.1f * 0.1f + 0.9f * 0.9f);
  EXPECT_EQ(found.front().second.id, 11u);
  EXPECT_EQ(found.front().second.label, 101);

  const std::string saved = SaveBytes(&index);
  const FileParts a = Split(saved), b = Split(three_);
  EXPECT_EQ(a.head, b.head);
  EXPECT_EQ(a.records, b.records);
  EXPECT_EQ(a.rest, b.rest);
}

TEST_F(IndexFileTest, LargerCapacityArgumentMakesRoom) {
  Index index(&space_, "/nonexistent", false, 0, nullptr);
  ASSERT_TRUE(LoadBytes(&index, &space_, three_, 50));
  EXPECT_EQ(index.max_elements_, 50u);
  EXPECT_EQ(index.cur_element_count, 3u);
  const float vector[2] = {5, 5};
  index.addObjectPoint(vector, Object{20, 7});
  const auto found = index.searchObjectKnn(vector, 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().second.id, 20u);
}

TEST_F(IndexFileTest, OldFormatWarnsAndLoads) {
  Index index(&space_, "/nonexistent", false, 0, nullptr);
  testing::internal::CaptureStderr();
  const bool loaded = LoadBytes(&index, &space_, Fixture("three_old_d2_m2.hidx"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: loading of old indexes will be deprecated before 2019.\n"
            "Please resave the index in the new format.\n");
  // Checked after the capture has ended: a fatal failure returns at once, and gtest allows a
  // single stderr capture at a time.
  ASSERT_TRUE(loaded);
  EXPECT_EQ(index.cur_element_count, 3u);
  const FileParts a = Split(SaveBytes(&index)), b = Split(three_);
  EXPECT_EQ(a.rest, b.rest) << "saved again in the new form";
}

TEST_F(IndexFileTest, CutFilesNeverLoad) {
  // Every length short of the whole file, section boundaries included.
  for (size_t length = 0; length < three_.size(); length++) {
    Index index(&space_, "/nonexistent", false, 0, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadBytes(&index, &space_, three_.substr(0, length))) << length;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(index.cur_element_count, 0u);
  }
}

// The type of the value sets how many bytes are overwritten, which is why the callers spell out
// uint32_t or uint64_t. The string comes by value, so the fixture stays as it was.
template <class T>
std::string Patched(std::string bytes, size_t offset, T value) {
  std::memcpy(&bytes[offset], &value, sizeof value);
  return bytes;
}

TEST_F(IndexFileTest, CorruptFilesNeverLoad) {
  const size_t h = 12 + 16 * 2;   // header offset
  // An element is 36 bytes: 4 for the neighbour count, 4 neighbours of 4 bytes, the vector of 2
  // floats at offset 20 and the id at offset 28.
  const size_t records = h + 96;  // element records, 36 bytes each
  // One 4-byte length per element follows, giving the size of its upper-level links; with M = 2 a
  // level takes 4 + 2 * 4 = 12 bytes.
  const size_t lengths = records + 3 * 36;
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Some cases need a second change to isolate the rule they break. "C beyond the file" raises the
  // capacity to 9 as well, so that C = 9 does not also exceed it; "level above the top level"
  // appends the 12 link bytes that its length announces.
  const Case cases[] = {
      {"magic", Patched(three_, 0, uint32_t{0x58444949})},
      {"N above C", Patched(three_, 4, uint64_t{4})},
      {"N beyond the file", Patched(three_, 4, uint64_t{1} << 40)},
      {"duplicate object id", Patched(three_, 28, uint64_t{10})},
      {"object id not in the graph", Patched(three_, 28, uint64_t{99})},
      {"level-0 offset", Patched(three_, h, uint64_t{1})},
      {"capacity below C", Patched(three_, h + 8, uint64_t{2})},
      {"capacity beyond memory", Patched(three_, h + 8, uint64_t{1} << 31)},
      {"C above capacity", Patched(three_, h + 16, uint64_t{5})},
      {"C beyond the file", Patched(Patched(three_, h + 8, uint64_t{9}), h + 16, uint64_t{9})},
      {"record size", Patched(three_, h + 24, uint64_t{40})},
      {"id offset", Patched(three_, h + 32, uint64_t{24})},
      {"data offset", Patched(three_, h + 40, uint64_t{24})},
      {"top level above every element", Patched(three_, h + 48, int32_t{1})},
      {"empty top level with elements", Patched(three_, h + 48, int32_t{-1})},
      {"entry point past C", Patched(three_, h + 52, uint32_t{3})},
      {"upper limit", Patched(three_, h + 56, uint64_t{3})},
      {"level-0 limit", Patched(three_, h + 64, uint64_t{5})},
      {"M", Patched(three_, h + 72, uint64_t{3})},
      {"level multiplier", Patched(three_, h + 80, 1e300)},
      {"construction breadth below M", Patched(three_, h + 88, uint64_t{1})},
      {"neighbour count above the limit", Patched(three_, records, uint16_t{5})},
      {"neighbour past C", Patched(three_, records + 4, uint32_t{3})},
      {"duplicate element id", Patched(three_, records + 36 + 28, uint64_t{10})},
      {"length not a whole record", Patched(three_, lengths, uint32_t{5})},
      {"level above the top level", Patched(three_ + std::string(12, '\0'), lengths, uint32_t{12})},
  };
  for (const Case& c : cases) {
    Index index(&space_, "/nonexistent", false, 0, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadBytes(&index, &space_, c.bytes)) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(index.cur_element_count, 0u) << c.what;
    EXPECT_EQ(index.objectCount(), 0u) << c.what;
  }
  // A file whose vectors are of another dimension does not fit the space.
  L2Space wider(3);
  // The wider space expects 3 floats, 12 bytes, where the file's records hold 8.
  Index index(&wider, "/nonexistent", false, 0, nullptr);
  EXPECT_FALSE(LoadBytes(&index, &wider, three_));
}

TEST_F(IndexFileTest, MissingFileFailsAndTheIndexStaysSafe) {
  bool ok = true;
  Index index(&space_, "/nonexistent/index.hidx", false, 0, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(index.cur_element_count, 0u);
}

TEST(IndexGraphTest, BytesFromTheHeaderOnEqualHnswlibsOwnSave) {
  L2Space space(8);
  Index index(&space, 300, 4, 20, 100);
  std::mt19937 random(7);
  std::normal_distribution<float> noise;
  for (uint64_t id = 0; id < 200; id++) {
    float vector[8];
    for (float& value : vector) value = noise(random);
    index.addObjectPoint(vector, Object{1000 + id, static_cast<int64_t>(id % 3)});
  }
  // Removal drops the object record and marks the element deleted: the graph keeps 200 elements
  // while 199 records are saved.
  ASSERT_TRUE(index.removeObject(1005));
  EXPECT_FALSE(index.removeObject(1005)) << "no record any more";
  int upper = 0;
  for (size_t i = 0; i < index.cur_element_count; i++) upper += index.element_levels_[i] > 0;
  // Without upper levels the byte comparison would not cover the upper-level link lists.
  ASSERT_GT(upper, 0) << "the graph should have upper levels";

  const std::string path = testing::TempDir() + "/tovra_hnswlib_save.bin";
  // The qualified name picks the base class's own save, which writes no magic and no object
  // records.
  index.HierarchicalNSW<float>::saveIndex(path);
  const std::string theirs = ReadFile(path);
  std::remove(path.c_str());
  const std::string ours = SaveBytes(&index);
  EXPECT_TRUE(Split(ours).rest == theirs) << "hnswlib's own bytes from the header on";
  EXPECT_EQ(Split(ours).records.size(), 199u);

  Index loaded(&space, "/nonexistent", false, 0, nullptr);
  ASSERT_TRUE(LoadBytes(&loaded, &space, ours));
  EXPECT_EQ(loaded.num_deleted_, 1u);
  const FileParts again = Split(SaveBytes(&loaded)), first = Split(ours);
  EXPECT_TRUE(again.head == first.head && again.records == first.records &&
              again.rest == first.rest)
      << "a reloaded index saves the same bytes";
  float query[8];
  for (float& value : query) value = noise(random);
  const auto a = index.searchObjectKnn(query, 10);
  const auto b = loaded.searchObjectKnn(query, 10);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) EXPECT_EQ(a[i].second.id, b[i].second.id);
}

TEST(IndexGraphTest, AddingAnExistingIdReplacesItsVectorAndLabel) {
  L2Space space(2);
  Index index(&space, 10, 2, 10, 100);
  const float first[2] = {0, 0}, second[2] = {3, 4};
  index.addObjectPoint(first, Object{1, 10});
  index.addObjectPoint(second, Object{1, 20});
  EXPECT_EQ(index.cur_element_count, 1u);
  const auto found = index.searchObjectKnn(first, 1);
  ASSERT_EQ(found.size(), 1u);
  // 3 * 3 + 4 * 4 = 25: the distance is squared and measured to the second vector.
  EXPECT_FLOAT_EQ(found.front().first, 25.0f);
  EXPECT_EQ(found.front().second.label, 20);
}

// Memory that runs out at any allocation of making, growing or loading an index: the step fails
// with an exception, nothing it took is lost (the leak check of the sanitizer build would tell),
// and an index that was there before is still whole and searchable.
TEST(IndexGraphTest, MemoryRunningOutLeavesNoHalfMadeIndex) {
  L2Space space(8);
  Index source(&space, 50, 4, 20, 100);
  std::mt19937 random(3);
  std::normal_distribution<float> noise;
  float vector[8];
  for (uint64_t id = 0; id < 40; id++) {
    for (float& value : vector) value = noise(random);
    source.addObjectPoint(vector, Object{id, 0});
  }
  const std::string saved = SaveBytes(&source);
  for (const char* step : {"make", "grow", "load"}) {
    SCOPED_TRACE(step);
    bool done = false;
    // Raises the allowance one by one until the step finishes with nothing refused, so the failure
    // falls on a later allocation each time; the 10000 bound turns a step that does not get there
    // into a failed check on done.
    for (int allowed = 0; allowed < 10000 && !done; ++allowed) {
      Index grown(&space, 50, 4, 20, 100);
      ASSERT_TRUE(LoadBytes(&grown, &space, saved, 50));
      try {
        // Its scope is the try block: the search after the catch runs with memory available again.
        ScopedAllocationFailure shortage(allowed);
        if (std::string(step) == "make") {
          Index made(&space, 60, 4, 20, 100);
        } else if (std::string(step) == "grow") {
          grown.resizeIndex(100);
        } else {
          Index loaded(&space, "/nonexistent", false, 0, nullptr);
          std::istringstream input(saved);
          Index read(&space, input, 60, nullptr);
        }
        done = shortage.Refused() == 0;
      } catch (const std::exception&) {
      }
      // Whatever happened to the step, the index made before answers as before.
      const auto found = grown.searchObjectKnn(vector, 1);
      ASSERT_EQ(found.size(), 1u) << "at allocation " << allowed;
      // The query still holds the last point added to the source, id 39.
      EXPECT_EQ(found[0].second.id, 39u) << "at allocation " << allowed;
    }
    EXPECT_TRUE(done);
  }
}

}  // namespace
}  // namespace hnswlib
