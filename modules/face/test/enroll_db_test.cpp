/*
 * Exercises the face enrollment database from outside: inserts, lookups, searches, and the index
 * and metadata file pair it saves and loads. Helpers build feature vectors along coordinate axes,
 * so expected similarities can be worked out by hand as one plus a dot product. A database is open
 * for inserts at first, closed by Consolidate or a successful load, and opened again by
 * UnConsolidate, so the tests follow that order and often compare both states. The file tests
 * share a fixture with a temporary directory, export a small known database into it, damage or
 * replace the files, and check what a load or export leaves behind.
 */
#include "enroll_db.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "checked_dot_index.h"
#include "face_test/planted_names.h"
#include "face_test/temp_dir.h"
#include "object_ids.h"

namespace qoral::kovis {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Embedding = EnrollDB::Embedding;
constexpr int kDim = EnrollDB::kEmbeddingSize;

// ---- helpers ---------------------------------------------------------------

Embedding Axis(int axis, float scale = 1.0f) {
  // Different axes are orthogonal, so Axis(1) against Axis(2) has dot product 0 and similarity 1,
  // while a unit axis against itself gives exactly 2. The exact float comparisons with 2.0f below
  // rely on this. The index is not checked, so it must lie in 0 to kDim - 1.
  Embedding v(kDim, 0.0f);
  v[axis] = scale;
  return v;
}

// A feature whose similarity (1 + dot product) with Axis(0) is `similarity`.
Embedding WithSimilarity(float similarity, int orthogonalAxis) {
  // For similarity 1.9 the component along axis 0 is 0.9, and 1 + 0.9 gives 1.9 back. The extra
  // 0.25 keeps features apart without changing that product. orthogonalAxis must not be 0, or it
  // would overwrite the component that sets the similarity.
  Embedding v = Axis(0, similarity - 1.0f);
  v[orthogonalAxis] = 0.25f;
  return v;
}

// Normally distributed components scaled to length one give a direction with no preferred axis.
// The squares are summed in double, so rounding in the norm stays far below the tolerances of the
// tests. The caller owns the generator, and a fixed seed there repeats the same vectors.
Embedding RandomUnit(std::mt19937& rng) {
  std::normal_distribution<float> normal;
  Embedding v(kDim);
  double norm = 0;
  for (float& x : v) {
    x = normal(rng);
    norm += double{x} * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

// Binary mode keeps the bytes as they are, which the before and after comparisons of database
// files need. A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file. The temporary stream is closed at the end of the statement, so the
// bytes are written out before the next load opens the file.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

json ReadJson(const std::string& path) { return json::parse(ReadText(path)); }

// Bare names of files and subdirectories, one level deep. Comparing the full set also reveals
// temporary files that a save left behind.
std::set<std::string> DirectoryEntries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

template <typename T>
std::vector<T> Sorted(std::vector<T> values) {
  // Works on its own copy. Used for id lists whose order comes from hash tables and therefore must
  // not be relied on.
  std::sort(values.begin(), values.end());
  return values;
}

// Instance names are unique within a subject, so "subject/instance" names a
// feature across saves and loads.
struct Enrollment {
  std::string subject;
  std::string instance;
  Embedding feature;
  bool verified;
};

// Unique ids count up from firstUniqueId, so with 1000 the feature at position i gets 1000 + i. A
// failed ASSERT here leaves only this helper, not the calling test.
void InsertAll(EnrollDB& db, const std::vector<Enrollment>& enrollments, uint64_t firstUniqueId) {
  uint64_t uniqueId = firstUniqueId;
  for (const Enrollment& e : enrollments) {
    ASSERT_TRUE(db.Insert(uniqueId++, e.feature.data(), e.subject, e.instance, e.verified));
  }
}

// Subjects are interleaved on purpose. By first appearance alice becomes 0, bob 1 and carol 2,
// with instances {0, 2, 5}, {1, 4} and {3}. Instance i lies on axis i + 1, so it matches only its
// own axis above 1.0. Instances 0 and 3 are verified, which with a first unique id of 1000 means
// 1000 and 1003.
std::vector<Enrollment> ThreeSubjects() {
  return {
      {"alice", "a0.jpg", Axis(1), true},  {"bob", "b0.jpg", Axis(2), false},
      {"alice", "a1.jpg", Axis(3), false}, {"carol", "c0.jpg", Axis(4), true},
      {"bob", "b1.jpg", Axis(5), false},   {"alice", "a2.jpg", Axis(6), false},
  };
}

// The best match of a stored feature, as the public search sees it.
std::pair<int32_t, float> Best(const EnrollDB& db, const Embedding& query) {
  // With a single result requested, the front is the best match whichever order the search uses.
  // An id of -1 stands for an empty result and cannot clash with an instance id, as those start at
  // 0.
  std::vector<float> similarities;
  std::vector<int32_t> ids;
  db.Search(query.data(), 1, similarities, ids);
  if (ids.empty()) return {-1, 0.0f};
  return {ids.front(), similarities.front()};
}

// The subject name in the record is what InsertIDs falls back to when the caller gives none, and
// flagA is what it takes as the verified mark. Leaving out the embedding size check lets tests
// pass short or empty embeddings.
std::shared_ptr<ObjectIDs> Face(Embedding embedding, std::string subjectName = "",
                                bool verified = false) {
  auto face = std::make_shared<ObjectIDs>();
  face->embedding = std::move(embedding);
  face->subjectName = std::move(subjectName);
  face->flagA = verified;
  return face;
}

std::shared_ptr<ObjectIDs> FaceAlongAxis0() { return Face(Axis(0)); }

// ---- records and relations -------------------------------------------------

TEST(EnrollDBTest, InsertCreatesSubjectsAndInstancesInOrder) {
  EnrollDB db;
  InsertAll(db, ThreeSubjects(), 1000);

  // Subject and instance ids both start at 0 and grow in order of first use, so the expected
  // numbers follow directly from the order in ThreeSubjects.
  EXPECT_EQ(db.NumberOfEmbedding(), 6u);
  EXPECT_EQ(db.GetSubjectId("alice"), 0u);
  EXPECT_EQ(db.GetSubjectId("bob"), 1u);
  EXPECT_EQ(db.GetSubjectId("carol"), 2u);
  EXPECT_EQ(db.GetSubjectName(1), "bob");
  EXPECT_EQ(Sorted(db.GetInstanceIdsBySubjectName("alice")), (std::vector<uint32_t>{0, 2, 5}));
  EXPECT_EQ(db.GetInstanceSetBySubjectId(1), (std::unordered_set<uint32_t>{1, 4}));
  EXPECT_EQ(db.NumberOfInstanceBySubject(2), 1u);
  EXPECT_EQ(db.GetSubjectIdByInstanceId(4), 1u);
  EXPECT_EQ(db.GetInstanceName(3), "c0.jpg");
  // IsEnrolled is overloaded: an unsigned number is looked up as a subject id, a string as a
  // subject name.
  EXPECT_TRUE(db.IsEnrolled(2u));
  EXPECT_TRUE(db.IsEnrolled("carol"));
  EXPECT_TRUE(db.IsInstanceEnrolled(5));
  EXPECT_TRUE(db.IsInstanceNameExist(5));
  EXPECT_TRUE(db.IsInstanceSearchable(5));
  EXPECT_TRUE(db.IsUniqueIdExist(1005));
  // Instance 5 lies on axis 6 and scores 1 + 1 = 2. The other five are orthogonal to the query and
  // score 1.
  EXPECT_EQ(Best(db, Axis(6)), std::make_pair(5, 2.0f));
}

TEST(EnrollDBTest, UnknownIdsAndNames) {
  EnrollDB db;
  InsertAll(db, ThreeSubjects(), 1000);

  // The ids 6 and 3 are the first unused ones, since instances run from 0 to 5 and subjects from 0
  // to 2. An off-by-one in a bounds check would show here. Lookups that must return a single name
  // or id have no neutral answer and throw.
  const std::pair<const char*, std::function<void()>> throwing[] = {
      {"GetSubjectIdByInstanceId", [&] { db.GetSubjectIdByInstanceId(6); }},
      {"GetSubjectName", [&] { db.GetSubjectName(3); }},
      {"GetInstanceName", [&] { db.GetInstanceName(6); }},
      {"GetSubjectId", [&] { db.GetSubjectId("dave"); }},
  };
  for (const auto& [name, call] : throwing) {
    SCOPED_TRACE(name);
    EXPECT_THROW(call(), std::out_of_range);
  }
  // Yes-or-no questions, counts and lists do have a neutral answer, so an unknown id gives false,
  // 0 or an empty container instead of an exception.
  EXPECT_FALSE(db.IsEnrolled(3u));
  EXPECT_FALSE(db.IsEnrolled("dave"));
  EXPECT_FALSE(db.IsInstanceEnrolled(6));
  EXPECT_FALSE(db.IsUniqueIdExist(999));
  EXPECT_TRUE(db.GetInstanceSetBySubjectId(3).empty());
  EXPECT_EQ(db.NumberOfInstanceBySubject(3), 0u);
  EXPECT_TRUE(db.GetInstanceIdsBySubjectId(3).empty());
  EXPECT_TRUE(db.GetInstanceIdsBySubjectName("dave").empty());
}

TEST(EnrollDBTest, MovingAnInstanceLeavesTheOldSubjectEnrolled) {
  EnrollDB db;
  ASSERT_TRUE(db.Insert(1, Axis(1).data(), "alice", "a0", false));
  ASSERT_TRUE(db.Insert(2, Axis(2).data(), "bob", "b0", false));

  // The subject id comes first, then the instance id: instance 0 moves from alice (0) to bob (1).
  // Both directions of the relation must change, or the old subject would still list the instance.
  ASSERT_TRUE(db.BuildSubjectAndInstanceRelation(1, 0));

  EXPECT_EQ(db.GetSubjectIdByInstanceId(0), 1u);
  EXPECT_EQ(db.GetInstanceSetBySubjectId(1), (std::unordered_set<uint32_t>{0, 1}));
  EXPECT_TRUE(db.IsEnrolled("alice"));
  // A subject without instances stays enrolled, so code that divides by the instance count has to
  // expect 0.
  EXPECT_EQ(db.NumberOfInstanceBySubject(0), 0u);
}

TEST(EnrollDBTest, RenamingAnInstanceKeepsTheLastName) {
  EnrollDB db;
  ASSERT_TRUE(db.Insert(1, Axis(1).data(), "alice", "a0", false));
  // Giving a name to an instance that already has one is a rename and succeeds.
  EXPECT_TRUE(db.AssignInstanceName("a0-new", 0));
  EXPECT_EQ(db.GetInstanceName(0), "a0-new");
}

TEST(EnrollDBTest, VerificationNeedsAKnownUniqueId) {
  EnrollDB db;
  ASSERT_TRUE(db.Insert(7, Axis(1).data(), "alice", "a0", false));
  // The key is the unique id given to Insert, not the instance id, which is 0 here.
  EXPECT_FALSE(db.SetVerification(8, true));
  EXPECT_TRUE(db.SetVerification(7, true));
}

TEST(EnrollDBTest, SameUniqueIdTwicePointsAtTheLaterInstance) {
  EnrollDB db;
  ASSERT_TRUE(db.Insert(5, Axis(1).data(), "alice", "a0", false));
  ASSERT_TRUE(db.Insert(5, Axis(2).data(), "alice", "a1", false));
  EXPECT_TRUE(db.IsUniqueIdExist(5));
  // Insert does not refuse a repeated unique id. Both features are stored, so the number of
  // embeddings can exceed the number of distinct unique ids.
  EXPECT_EQ(db.NumberOfEmbedding(), 2u);
}

TEST(EnrollDBTest, InsertIDsNamesInstancesAndFallsBackToTheRecordsSubject) {
  face_test::TempDir dir;
  EnrollDB db;
  // The three calls cover where names come from. The first takes the subject from the record, the
  // second prefers the given "alice" over the record's "rec", and the third has only the given
  // name and joins subject 0. An empty instance name is replaced by the instance id in decimal,
  // hence "0" and "1".
  ASSERT_TRUE(db.InsertIDs(*Face(Axis(1), "rec", true), "", ""));
  ASSERT_TRUE(db.InsertIDs(*Face(Axis(2), "rec"), "alice", ""));
  ASSERT_TRUE(db.InsertIDs(*Face(Axis(3)), "rec", "r.jpg"));

  EXPECT_EQ(db.GetSubjectId("rec"), 0u);
  EXPECT_EQ(db.GetSubjectId("alice"), 1u);
  EXPECT_EQ(db.GetInstanceName(0), "0");
  EXPECT_EQ(db.GetInstanceName(1), "1");
  EXPECT_EQ(Sorted(db.GetInstanceIdsBySubjectName("rec")), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(Best(db, Axis(2)), std::make_pair(1, 2.0f));

  // InsertIDs picks the unique ids itself, so the test has to read them back from the saved
  // metadata.
  ASSERT_TRUE(db.SaveMetaData(dir / "zelface.json"));
  const json meta = ReadJson(dir / "zelface.json");
  // The JSON library writes maps with non-string keys as arrays of [key, value] pairs, and reading
  // into a std::map turns them back. Only the first record had its mark set, so one id is expected
  // in the verified list.
  const auto uniqueIds = meta.at("InstanceIdToUniqueIdMap").get<std::map<uint32_t, uint64_t>>();
  EXPECT_EQ(meta.at("VerifiedUniqueIds"), json::array({uniqueIds.at(0)}));
}

TEST(EnrollDBTest, RefusedInsertIDsChangeNothing) {
  // One element short of a full embedding, the smallest deviation a size check has to catch.
  Embedding shortEmbedding = Axis(1);
  shortEmbedding.pop_back();
  const std::tuple<const char*, std::shared_ptr<ObjectIDs>, std::string, std::string> cases[] = {
      {"no subject name anywhere", Face(Axis(5)), "", "x.jpg"},
      {"instance name already used by the subject", Face(Axis(5)), "alice", "a0"},
      {"short embedding", Face(shortEmbedding), "alice", "a9"},
      {"no embedding", Face({}), "dave", "d0"},
  };
  for (const auto& [name, face, enrollName, instanceName] : cases) {
    SCOPED_TRACE(name);
    // A fresh database for each case, so that the state checked below can come only from the one
    // refused insert.
    EnrollDB db;
    ASSERT_TRUE(db.InsertIDs(*Face(Axis(1)), "alice", "a0"));
    EXPECT_FALSE(db.InsertIDs(*face, enrollName, instanceName));
    EXPECT_EQ(db.NumberOfEmbedding(), 1u);
    EXPECT_EQ(db.GetInstanceIdsBySubjectName("alice"), std::vector<uint32_t>{0});
    EXPECT_FALSE(db.IsEnrolled("dave"));
    // Neither subject id 1 nor instance id 1 may have been handed out. An insert that registered
    // names before checking the embedding would leave "dave" or a named instance without a
    // feature.
    EXPECT_FALSE(db.IsEnrolled(1u));
    EXPECT_FALSE(db.IsInstanceNameExist(1));
  }
  // The same instance name under another subject is fine.
  EnrollDB db;
  ASSERT_TRUE(db.InsertIDs(*Face(Axis(1)), "alice", "a0"));
  EXPECT_TRUE(db.InsertIDs(*Face(Axis(2)), "bob", "a0"));
}

TEST(EnrollDBTest, UniqueIdsNeverRepeatNotEvenAfterTheClockRestarts) {
  face_test::TempDir dir;
  // Ids from a clock that ran far ahead of this one, as before a reboot.
  constexpr uint64_t kOldIds = uint64_t{1} << 50;
  {
    EnrollDB db;
    ASSERT_TRUE(db.Insert(kOldIds, Axis(1).data(), "alice", "a0", false));
    ASSERT_TRUE(db.Insert(kOldIds + 1, Axis(2).data(), "alice", "a1", false));
    ASSERT_TRUE(db.ExportDB(dir.path().string()));
  }
  EnrollDB db;
  ASSERT_TRUE(db.LoadDB(dir.path().string()));
  // A loaded database is closed for inserts until this call.
  ASSERT_TRUE(db.UnConsolidate());
  // Many inserts within the same millisecond.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(db.InsertIDs(*Face(Axis(3 + i)), "bob", ""));
  }
  ASSERT_TRUE(db.SaveMetaData(dir / "zelface.json"));
  const auto uniqueIds = ReadJson(dir / "zelface.json")
                             .at("InstanceIdToUniqueIdMap")
                             .get<std::map<uint32_t, uint64_t>>();
  // Two loaded ids and twenty new ones. Strict growth in instance order also rules out duplicates,
  // which the fixed-size map keyed by instance id would not show by itself.
  ASSERT_EQ(uniqueIds.size(), 22u);
  for (uint32_t i = 1; i < 22; ++i) EXPECT_GT(uniqueIds.at(i), uniqueIds.at(i - 1));
  // The largest loaded id is kOldIds + 1, so the next one continues right after it instead of
  // starting from the smaller current time.
  EXPECT_EQ(uniqueIds.at(2), kOldIds + 2);
}

// ---- storage states --------------------------------------------------------

TEST(EnrollDBTest, ConsolidationMovesFeaturesAndRefusesInserts) {
  EnrollDB db;
  InsertAll(db, ThreeSubjects(), 1000);
  ASSERT_TRUE(db.Consolidate());
  ASSERT_TRUE(db.Consolidate());  // a second call keeps the index

  EXPECT_EQ(db.NumberOfEmbedding(), 6u);
  // The refusal has to come before the subject is created, so "dave" stays unknown and the count
  // stays at 6.
  EXPECT_FALSE(db.Insert(2000, Axis(9).data(), "dave", "d0", false));
  EXPECT_FALSE(db.IsEnrolled("dave"));
  EXPECT_EQ(db.NumberOfEmbedding(), 6u);
  // Item numbers in the index are the instance ids. Every feature must still be found under the id
  // it had before consolidation.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Best(db, ThreeSubjects()[i].feature), std::make_pair(i, 2.0f));
  }
}

TEST(EnrollDBTest, UnConsolidateReopensAndNewInstancesAreFoundAtOnce) {
  EnrollDB db;
  InsertAll(db, ThreeSubjects(), 1000);
  ASSERT_TRUE(db.Consolidate());
  ASSERT_TRUE(db.UnConsolidate());
  EXPECT_TRUE(db.UnConsolidate());  // a second call changes nothing

  // The new feature becomes instance 6, following the six from before, and is searchable without
  // another Consolidate. The older features must remain searchable next to it.
  ASSERT_TRUE(db.Insert(2000, Axis(9).data(), "dave", "d0", false));
  EXPECT_EQ(db.NumberOfEmbedding(), 7u);
  EXPECT_EQ(Best(db, Axis(9)), std::make_pair(6, 2.0f));
  EXPECT_EQ(Best(db, Axis(4)), std::make_pair(3, 2.0f));

  // Item ids stay instance ids through another round.
  ASSERT_TRUE(db.Consolidate());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Best(db, ThreeSubjects()[i].feature).first, i);
  }
  EXPECT_EQ(Best(db, Axis(9)).first, 6);
}

// ---- exact and fast search -------------------------------------------------

TEST(EnrollDBSearchTest, ExactSearchOfScaledAxes) {
  EnrollDB db;
  ASSERT_TRUE(db.Insert(1, Axis(0, 0.6f).data(), "s", "0", false));
  ASSERT_TRUE(db.Insert(2, Axis(0, 0.8f).data(), "s", "1", false));
  std::vector<float> similarities;
  std::vector<int32_t> ids;
  // The last argument is added to each dot product. The candidates score 1 + 0.6 = 1.6 and 1 + 0.8
  // = 1.8, so instance 1 wins.
  ASSERT_TRUE(db.ExactSearch(Axis(0).data(), 1, similarities, ids, 1.0f));
  EXPECT_EQ(ids, std::vector<int32_t>{1});
  ASSERT_EQ(similarities.size(), 1u);
  EXPECT_FLOAT_EQ(similarities[0], 1.8f);
}

TEST(EnrollDBSearchTest, ExactSearchMatchesBruteForceRanking) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  std::vector<Embedding> features;
  for (int i = 0; i < 300; ++i) features.push_back(RandomUnit(rng));
  EnrollDB db;
  for (size_t i = 0; i < features.size(); ++i) {
    ASSERT_TRUE(db.Insert(i + 1, features[i].data(), "s" + std::to_string(i % 17),
                          std::to_string(i), false));
  }

  for (int q = 0; q < 4; ++q) {
    const Embedding query = RandomUnit(rng);
    std::vector<std::pair<double, int32_t>> ranking;  // best first
    for (size_t i = 0; i < features.size(); ++i) {
      double dot = 0;
      for (int j = 0; j < kDim; ++j) dot += double{features[i][j]} * query[j];
      // 0.5 matches the offset passed to ExactSearch below, so similarities can be compared as
      // well as ids.
      ranking.emplace_back(0.5 + dot, static_cast<int32_t>(i));
    }
    std::sort(ranking.begin(), ranking.end(), std::greater<>());

    // Covers nothing, one, some, exactly all 300 and more than are stored. For 450 the search
    // returns the 300 it has rather than padding the lists.
    for (uint32_t k : {0u, 1u, 10u, 300u, 450u}) {
      SCOPED_TRACE("k = " + std::to_string(k));
      std::vector<float> similarities = {-7.0f};  // results are appended
      std::vector<int32_t> ids = {-7};
      ASSERT_TRUE(db.ExactSearch(query.data(), k, similarities, ids, 0.5f));
      const size_t expected = std::min<size_t>(k, features.size());
      ASSERT_EQ(ids.size(), expected + 1);
      ASSERT_EQ(similarities.size(), expected + 1);
      EXPECT_EQ(ids[0], -7);
      // Ascending order: the last result is the best one.
      for (size_t r = 0; r < expected; ++r) {
        // Walks the kept part of the ranking backwards. For k = 10, r = 0 is compared with
        // ranking[9], the weakest hit kept, and r = 9 with ranking[0]. The list starts with the
        // sentinel, hence r + 1.
        const auto& [similarity, id] = ranking[expected - 1 - r];
        EXPECT_EQ(ids[r + 1], id);
        // The reference sums in double and the search returns float, so the values agree only
        // within a tolerance.
        EXPECT_NEAR(similarities[r + 1], similarity, 1e-5);
      }
    }
  }
}

TEST(EnrollDBSearchTest, ExactSearchTiesPutTheLargerIdFirst) {
  EnrollDB db;
  // Instance 0 scores 1.2 and instances 1 to 3 score 1.5 each, so two places have three equal
  // candidates.
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(
        db.Insert(i + 1, Axis(0, i == 0 ? 0.2f : 0.5f).data(), "s", std::to_string(i), false));
  }
  std::vector<float> similarities;
  std::vector<int32_t> ids;
  // Among equal similarities the smaller id counts as the better one. With the best result last,
  // that puts 1 behind 2, and instance 3 is dropped.
  ASSERT_TRUE(db.ExactSearch(Axis(0).data(), 2, similarities, ids, 1.0f));
  // Of the three equal best ones the two smallest ids are kept.
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 1}));
  // Exact comparison is fine here, because 0.5 and 1.5 have exact float representations.
  EXPECT_EQ(similarities, (std::vector<float>{1.5f, 1.5f}));
}

// Clusters far apart, more items than one Annoy leaf holds, so that the trees
// really split the data.
TEST(EnrollDBSearchTest, FastSearchAgreesWithExactSearchOnSeparatedClusters) {
  constexpr int kClusters = 48;
  constexpr int kPerCluster = 24;
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.004f);
  std::vector<Embedding> centres;
  EnrollDB db;
  uint64_t uniqueId = 1;
  for (int c = 0; c < kClusters; ++c) {
    centres.push_back(RandomUnit(rng));
    // Instance ids follow insertion order, so cluster c owns the ids from c * 24 to c * 24 + 23,
    // for example 48 to 71 for cluster 2.
    for (int m = 0; m < kPerCluster; ++m) {
      Embedding v = centres.back();
      for (float& x : v) x += noise(rng);
      ASSERT_TRUE(
          db.Insert(uniqueId++, v.data(), "c" + std::to_string(c), std::to_string(m), false));
    }
  }

  std::vector<std::vector<int32_t>> exactIds(kClusters);
  std::vector<std::vector<float>> exactSimilarities(kClusters);
  // The reference results are collected while the database is still open, before Consolidate moves
  // the features into the index.
  for (int c = 0; c < kClusters; ++c) {
    db.ExactSearch(centres[c].data(), kPerCluster, exactSimilarities[c], exactIds[c], 1.0f);
  }
  ASSERT_TRUE(db.Consolidate());

  for (int c = 0; c < kClusters; ++c) {
    SCOPED_TRACE("cluster " + std::to_string(c));
    std::vector<float> similarities;
    std::vector<int32_t> ids;
    ASSERT_TRUE(db.FastSearch(centres[c].data(), kPerCluster, similarities, ids, 1.0f));
    // Best first, the reverse of the exact search.
    std::reverse(exactIds[c].begin(), exactIds[c].end());
    std::reverse(exactSimilarities[c].begin(), exactSimilarities[c].end());
    // Ids must agree in number and order, so the approximate index has to find all 24 members of
    // the cluster, not just the nearest one.
    EXPECT_EQ(ids, exactIds[c]);
    ASSERT_EQ(similarities.size(), exactSimilarities[c].size());
    for (size_t r = 0; r < similarities.size(); ++r) {
      EXPECT_NEAR(similarities[r], exactSimilarities[c][r], 1e-5);
    }
    // Checks independently of the exact search that the best hit belongs to the cluster whose
    // centre was the query.
    EXPECT_GE(ids.front(), c * kPerCluster);
    EXPECT_LT(ids.front(), (c + 1) * kPerCluster);
  }
}

// ---- subject ranking -------------------------------------------------------

struct SubjectExpectation {
  std::string name;
  // Counts the hits above the threshold, even those beyond the k best that are kept.
  int32_t hitCount;
  // Counts the enrolled instances of the subject, whether they were hit or not.
  uint32_t instanceCount;
  // The lowest similarity among the kept hits, at most k of them. Subjects are ranked by this
  // value.
  float minTopSimilarity;
};

void ExpectSubjects(const std::vector<RetrievedSubjectInfo>& result,
                    const std::vector<SubjectExpectation>& expected) {
  // The sizes must match before the loop indexes both lists. Rank order is part of the
  // expectation, and the hit ratio is derived from the two counts, such as 2 / 3 for two hits out
  // of three instances.
  ASSERT_EQ(result.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("rank " + std::to_string(i));
    EXPECT_EQ(result[i].subjectName, expected[i].name);
    EXPECT_EQ(result[i].hitCount, expected[i].hitCount);
    EXPECT_EQ(result[i].instanceCount, expected[i].instanceCount);
    EXPECT_FLOAT_EQ(result[i].minTopSimilarity, expected[i].minTopSimilarity);
    EXPECT_FLOAT_EQ(result[i].hitRatio, static_cast<float>(expected[i].hitCount) /
                                            static_cast<float>(expected[i].instanceCount));
  }
}

// Each test runs once on an open and once on a consolidated database with the same expectations,
// so both search paths have to produce the same ranking.
class SearchSubjectsTest : public ::testing::TestWithParam<bool> {
 protected:
  // Runs the search in the open state, or consolidated when the parameter says so.
  std::vector<RetrievedSubjectInfo> Run(EnrollDB& db, float threshold, uint32_t k) {
    // Tests may call Run more than once on the same database, as repeating Consolidate keeps the
    // index.
    if (GetParam()) db.Consolidate();
    // The placeholder row shows whether the search touched the result. A search that really ran
    // replaces it, even with an empty list, while one that returns early leaves it.
    std::vector<RetrievedSubjectInfo> result(1);
    result[0].subjectName = "stale";
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(db.SearchSubjects(FaceAlongAxis0(), threshold, k, result));
    return result;
  }
};

TEST_P(SearchSubjectsTest, KeepsTheBestHitsPerSubjectAndRanksByTheirMinimum) {
  EnrollDB db;
  // The kept minimums are 1.5 for a, 1.6 for b and 1.72 for c. The limit k = 2 applies to the
  // subjects returned as well, so a drops out although it has the best single hit at 1.9. Subject
  // c reports three hits, since the 1.7 that was not kept still passed the threshold.
  ASSERT_TRUE(db.Insert(1, WithSimilarity(1.9f, 1).data(), "a", "a0", false));
  ASSERT_TRUE(db.Insert(2, WithSimilarity(1.5f, 2).data(), "a", "a1", false));
  ASSERT_TRUE(db.Insert(3, WithSimilarity(1.6f, 3).data(), "b", "b0", false));
  ASSERT_TRUE(db.Insert(4, WithSimilarity(1.2f, 4).data(), "b", "b1", false));
  ASSERT_TRUE(db.Insert(5, WithSimilarity(1.7f, 5).data(), "c", "c0", false));
  ASSERT_TRUE(db.Insert(6, WithSimilarity(1.75f, 6).data(), "c", "c1", false));
  ASSERT_TRUE(db.Insert(7, WithSimilarity(1.72f, 7).data(), "c", "c2", false));

  // k = 2: a keeps 1.9 and 1.5, b only 1.6 passes, c keeps 1.75 and 1.72.
  ExpectSubjects(Run(db, 1.3f, 2), {{"c", 3, 3, 1.72f}, {"b", 1, 2, 1.6f}});
}

TEST_P(SearchSubjectsTest, AllInstancesFoundGiveHitRatioOne) {
  EnrollDB db;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(db.Insert(i + 1, WithSimilarity(1.8f - 0.1f * i, i + 1).data(), "a",
                          std::to_string(i), false));
  }
  ASSERT_TRUE(db.Insert(9, WithSimilarity(1.4f, 9).data(), "b", "b0", false));
  // Subject a scores 1.8, 1.7 and 1.6, so with k = 3 its minimum is 1.6 and its ratio 3 / 3.
  // Subject b has one instance, and fewer than k hits do not exclude it.
  ExpectSubjects(Run(db, 1.0f, 3), {{"a", 3, 3, 1.6f}, {"b", 1, 1, 1.4f}});
}

TEST_P(SearchSubjectsTest, ThresholdIsStrict) {
  EnrollDB db;
  ASSERT_TRUE(db.Insert(1, WithSimilarity(1.5f, 1).data(), "a", "a0", false));
  // 1.5 is not greater than 1.5, so nothing passes. The search still ran, and the list must come
  // back empty without the placeholder row.
  ExpectSubjects(Run(db, 1.5f, 1), {});
  ExpectSubjects(Run(db, 1.4999f, 1), {{"a", 1, 1, 1.5f}});
}

TEST_P(SearchSubjectsTest, NothingRequestedLeavesTheResultAlone) {
  EnrollDB db;
  ASSERT_TRUE(db.Insert(1, WithSimilarity(1.5f, 1).data(), "a", "a0", false));
  // k = 0 returns success without clearing the list, unlike a search that finds nothing. Callers
  // that reuse a result list have to keep the two apart.
  const auto result = Run(db, 0.0f, 0);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].subjectName, "stale");

  // An empty database behaves the same way, even with k = 3.
  EnrollDB empty;
  EXPECT_EQ(Run(empty, 0.0f, 3).at(0).subjectName, "stale");
}

TEST_P(SearchSubjectsTest, TiedMinimumFallsBackToTheHitRatio) {
  EnrollDB db;
  // y comes first by id; x has the better hit ratio at the same minimum.
  ASSERT_TRUE(db.Insert(1, WithSimilarity(1.5f, 1).data(), "y", "y0", false));
  ASSERT_TRUE(db.Insert(2, WithSimilarity(1.5f, 2).data(), "y", "y1", false));
  ASSERT_TRUE(db.Insert(3, WithSimilarity(1.1f, 3).data(), "y", "y2", false));
  ASSERT_TRUE(db.Insert(4, WithSimilarity(1.5f, 4).data(), "x", "x0", false));
  ASSERT_TRUE(db.Insert(5, WithSimilarity(1.5f, 5).data(), "x", "x1", false));
  // Both subjects keep two hits at 1.5. The 1.1 of y2 is under the threshold, so y has ratio 2 / 3
  // against 2 / 2 for x, and x goes first.
  ExpectSubjects(Run(db, 1.2f, 2), {{"x", 2, 2, 1.5f}, {"y", 2, 3, 1.5f}});
}

TEST_P(SearchSubjectsTest, FaceWithoutAFullEmbeddingIsNotSearched) {
  EnrollDB db;
  ASSERT_TRUE(db.Insert(1, WithSimilarity(1.5f, 1).data(), "a", "a0", false));
  if (GetParam()) db.Consolidate();
  Embedding shortEmbedding = Axis(0);
  shortEmbedding.resize(kDim / 2);
  // Half an embedding, an empty one and a null pointer. The call reports success in all three
  // cases, so the return value alone does not tell that a search took place.
  for (const auto& face : {Face(shortEmbedding), Face({}), std::shared_ptr<ObjectIDs>()}) {
    std::vector<RetrievedSubjectInfo> result(1);
    result[0].subjectName = "stale";
    EXPECT_TRUE(db.SearchSubjects(face, 0.0f, 1, result));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].subjectName, "stale");
  }
}

// Bool() yields false and true, which become the suffixes Open and Consolidated in the test names.
INSTANTIATE_TEST_SUITE_P(OpenAndConsolidated, SearchSubjectsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Consolidated" : "Open"; });

// ---- files -----------------------------------------------------------------

class EnrollDBFilesTest : public ::testing::Test {
 protected:
  // These names have to match the ones ExportDB and LoadDB use inside a directory, because the
  // tests edit the files between the two calls.
  std::string DbFile() const { return dir / "zelface.db"; }
  std::string MetaFile() const { return dir / "zelface.json"; }

  // The database is gone when this returns, so later checks depend on the files alone.
  void ExportThreeSubjects() {
    EnrollDB db;
    InsertAll(db, ThreeSubjects(), 1000);
    ASSERT_TRUE(db.ExportDB(dir.path().string()));
  }

  // GoogleTest builds a new fixture object for each test, so tests do not see each other's files.
  face_test::TempDir dir;
};

TEST_F(EnrollDBFilesTest, ExportAndLoadKeepEverything) {
  ExportThreeSubjects();
  EXPECT_EQ(DirectoryEntries(dir.path()), (std::set<std::string>{"zelface.db", "zelface.json"}));

  EnrollDB loaded;
  ASSERT_TRUE(loaded.LoadDB(dir.path().string()));
  EXPECT_EQ(loaded.NumberOfEmbedding(), 6u);
  const auto enrollments = ThreeSubjects();
  // Ids, names, owners, unique ids and features are checked together, because the index and the
  // metadata are separate files joined only by the instance id.
  for (uint32_t i = 0; i < enrollments.size(); ++i) {
    SCOPED_TRACE(enrollments[i].instance);
    EXPECT_EQ(loaded.GetInstanceName(i), enrollments[i].instance);
    EXPECT_EQ(loaded.GetSubjectName(loaded.GetSubjectIdByInstanceId(i)), enrollments[i].subject);
    EXPECT_TRUE(loaded.IsInstanceEnrolled(i));
    EXPECT_TRUE(loaded.IsUniqueIdExist(1000 + i));
    EXPECT_EQ(Best(loaded, enrollments[i].feature), std::make_pair(static_cast<int32_t>(i), 2.0f));
  }
  EXPECT_EQ(loaded.GetSubjectId("carol"), 2u);
  EXPECT_EQ(loaded.NumberOfInstanceBySubject(0), 3u);

  // A loaded database is consolidated; reopened, the counters continue after
  // the stored ids.
  EXPECT_FALSE(loaded.Insert(3000, Axis(9).data(), "dave", "d0", false));
  ASSERT_TRUE(loaded.UnConsolidate());
  ASSERT_TRUE(loaded.Insert(3000, Axis(9).data(), "dave", "d0", false));
  // Subjects 0 to 2 and instances 0 to 5 were loaded, so the new ones must be 3 and 6. Counters
  // that restarted at 0 would overwrite loaded entries.
  EXPECT_EQ(loaded.GetSubjectId("dave"), 3u);
  EXPECT_EQ(loaded.GetInstanceIdsBySubjectName("dave"), std::vector<uint32_t>{6});
  EXPECT_EQ(Best(loaded, Axis(9)), std::make_pair(6, 2.0f));
}

TEST_F(EnrollDBFilesTest, MetadataIsCompactJsonWithSortedKeys) {
  EnrollDB db;
  ASSERT_TRUE(db.Insert(5000, Axis(1).data(), "s1", "0", false));
  ASSERT_TRUE(db.Insert(5033, Axis(2).data(), "s1", "1", false));
  ASSERT_TRUE(db.SaveMetaData(MetaFile()));

  const std::string text = ReadText(MetaFile());
  // None of the names used here contains white space, so any found would come from the formatting.
  EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos);
  // Alphabetical order with the exact spelling of the keys, which is part of the file format: a
  // load looks for the same strings.
  const std::vector<std::string> keyOrder = {
      "EnrolledSubjectIds",      "EnrolledSubjectRelationMap", "IgnoredSubjectIds",
      "IngnoredInstanceIds",     "InstanceIdToNameMap",        "InstanceIdToSubjectIdMap",
      "InstanceIdToUniqueIdMap", "SubjectIdToNameMap",         "VerifiedUniqueIds"};
  // Zero works as the starting point because the text opens with a brace, which puts the first key
  // at position 1 or later.
  size_t position = 0;
  for (const std::string& key : keyOrder) {
    const size_t found = text.find("\"" + key + "\":");
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GT(found, position) << key;
    position = found;
  }
  // The reverse map is not stored. GetSubjectId still works after a load, so it has to be rebuilt
  // from SubjectIdToNameMap.
  EXPECT_EQ(text.find("SubjectNameToIdMap"), std::string::npos);

  // Array orders follow the hash tables; compare them sorted.
  json actual = json::parse(text);
  // Sorts the entries of each array, then the id list inside entries such as [0,[1,0]]. The two
  // halves of a pair are never swapped, since their order tells key from value.
  for (auto& [key, value] : actual.items()) {
    std::sort(value.begin(), value.end());
    for (auto& element : value) {
      if (element.is_array() && element.size() == 2 && element[1].is_array()) {
        std::sort(element[1].begin(), element[1].end());
      }
    }
  }
  const json expected = json::parse(
      R"({"EnrolledSubjectIds":[0],"EnrolledSubjectRelationMap":[[0,[0,1]]],"IgnoredSubjectIds":[],)"
      R"("IngnoredInstanceIds":[],"InstanceIdToNameMap":[[0,"0"],[1,"1"]],)"
      R"("InstanceIdToSubjectIdMap":[[0,0],[1,0]],"InstanceIdToUniqueIdMap":[[0,5000],[1,5033]],)"
      R"("SubjectIdToNameMap":[[0,"s1"]],"VerifiedUniqueIds":[]})");
  EXPECT_EQ(actual, expected);
}

TEST_F(EnrollDBFilesTest, VerifiedMarksSurviveAReload) {
  ExportThreeSubjects();
  EnrollDB loaded;
  ASSERT_TRUE(loaded.LoadDB(dir.path().string()));
  // The export marked 1000 and 1003. Setting 1002 and clearing 1000 leaves 1002 and 1003. Marks
  // can be changed while the database is still consolidated.
  ASSERT_TRUE(loaded.SetVerification(1002, true));
  ASSERT_TRUE(loaded.SetVerification(1000, false));
  ASSERT_TRUE(loaded.ExportDB(dir.path().string()));
  const auto verified = ReadJson(MetaFile()).at("VerifiedUniqueIds").get<std::vector<uint64_t>>();
  EXPECT_EQ(Sorted(verified), (std::vector<uint64_t>{1002, 1003}));
}

// One variant of the metadata file. Either edit changes a valid document or replacement supplies
// the whole text, in which case edit may be null.
struct MetaCase {
  const char* name;
  std::function<void(json&)> edit;  // applied to a valid file
  std::string replacement;          // used instead when not empty
  bool loads;
};

TEST_F(EnrollDBFilesTest, MetadataLoadSucceedsWhollyOrLeavesNothing) {
  ExportThreeSubjects();
  const json valid = ReadJson(MetaFile());
  // Only the verified marks may be absent. The other keys tried here are required, and a value of
  // the wrong shape counts as a failure too.
  const MetaCase cases[] = {
      {"valid file", [](json&) {}, "", true},
      {"no verified marks", [](json& j) { j.erase("VerifiedUniqueIds"); }, "", true},
      {"no ignored subjects", [](json& j) { j.erase("IgnoredSubjectIds"); }, "", false},
      {"no subject names", [](json& j) { j.erase("SubjectIdToNameMap"); }, "", false},
      {"wrong value type", [](json& j) { j["InstanceIdToNameMap"] = "a0.jpg"; }, "", false},
      {"pair that is not an array",
       [](json& j) {
         // Becomes the array [1,2], whose elements are plain numbers where [instance, subject]
         // pairs are expected.
         j["InstanceIdToSubjectIdMap"] = {1, 2};
       },
       "", false},
      {"not JSON", nullptr, "{\"EnrolledSubjectIds\":[0", false},
      {"array root", nullptr, "[1,2,3]", false},
      {"empty file", nullptr, " ", false},
  };
  for (const MetaCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a copy of the valid document, so edits do not add up from case to case.
    json edited = valid;
    if (c.edit) c.edit(edited);
    // An empty replacement means that the edited document is used, which is why the empty file
    // case is written as a single blank.
    WriteText(MetaFile(), c.replacement.empty() ? edited.dump() : c.replacement);

    EnrollDB db;
    // Content that must be gone after the load, to show that loaded data is not merged with
    // earlier data.
    ASSERT_TRUE(db.Insert(1, Axis(1).data(), "zed", "z0", false));
    EXPECT_EQ(db.LoadMetaData(MetaFile()), c.loads);
    // A load replaces what was there, whether it succeeds or not.
    EXPECT_FALSE(db.IsEnrolled("zed"));
    EXPECT_FALSE(db.IsUniqueIdExist(1));
    EXPECT_EQ(db.IsEnrolled("alice"), c.loads);
    EXPECT_EQ(db.IsEnrolled(0u), c.loads);
    // Subject 1 is bob with two instances, and 1003 below is the unique id of carol's only one.
    EXPECT_EQ(db.GetInstanceIdsBySubjectId(1).size(), c.loads ? 2u : 0u);
    EXPECT_EQ(db.IsUniqueIdExist(1003), c.loads);
  }
}

TEST_F(EnrollDBFilesTest, LoadDBLoadsBothFilesOrNothing) {
  ExportThreeSubjects();
  const std::string goodDb = ReadText(DbFile());
  const std::string goodMeta = ReadText(MetaFile());
  const struct {
    const char* what;
    std::string db, meta;
  } cases[] = {
      {"metadata broken", goodDb, "{}"},
      {"metadata truncated", goodDb, goodMeta.substr(0, goodMeta.size() / 2)},
      {"metadata of the wrong types", goodDb, R"({"enrolled_subject_ids": "three"})"},
      {"index broken", "not an index", goodMeta},
      {"both broken", "not an index", "{}"},
  };
  // In three of the cases the index is good and only the metadata is bad. The count must still be
  // 0, so a half that was read successfully is dropped when the other one fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(DbFile(), c.db);
    WriteText(MetaFile(), c.meta);
    EnrollDB db;
    EXPECT_FALSE(db.LoadDB(dir.path().string()));
    EXPECT_EQ(db.NumberOfEmbedding(), 0u);
    EXPECT_FALSE(db.IsEnrolled("alice"));
  }

  // A missing file fails before anything is read.
  WriteText(MetaFile(), goodMeta);
  // Both good files are put back first, which leaves the removed metadata file as the only reason
  // for the failure.
  WriteText(DbFile(), goodDb);
  fs::remove(MetaFile());
  EnrollDB missing;
  EXPECT_FALSE(missing.LoadDB(dir.path().string()));
  EXPECT_FALSE(missing.LoadDB((dir / "no-such-dir")));
}

TEST_F(EnrollDBFilesTest, DamagedIndexFilesAreRefused) {
  // The 16 bytes ahead of the vector hold four 4-byte fields, listed at CraftedIndex below.
  constexpr size_t kNodeBytes = 16 + kDim * sizeof(float);
  // The second size leaves 3 bytes over after one node. The third is three whole nodes, but bytes
  // of 0xff read as a signed 32-bit count give -1, so the size alone does not reject it.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not a whole number of nodes", std::string(kNodeBytes + 3, '\0')},
      {"nodes with negative counts", std::string(3 * kNodeBytes, '\xff')},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    WriteText(DbFile(), content);
    EnrollDB db;
    EXPECT_FALSE(db.LoadEmbeddingData(DbFile()));
    EXPECT_EQ(db.NumberOfEmbedding(), 0u);
    EXPECT_EQ(Best(db, Axis(1)).first, -1);
    // After a refused load the database is empty and still open, so inserting works without
    // UnConsolidate.
    EXPECT_TRUE(db.Insert(1, Axis(1).data(), "a", "a0", false));
  }
}

// An index file written node by node, as Annoy lays out its dot-product
// nodes: the number of descendants, two children (a leaf's list of items runs
// on over the rest of the node), the dot factor, then the vector.
class CraftedIndex {
 public:
  static constexpr size_t kNodeBytes = 16 + kDim * sizeof(float);

  // Zeroed bytes mean that a count, child or component that is never set reads as 0.
  explicit CraftedIndex(int nodes) : bytes(static_cast<size_t>(nodes) * kNodeBytes, '\0') {}

  void SetCount(int node, int32_t count) { Put(node, 0, count); }
  // Slots 0 and 1 are the children of a split. In a leaf, higher slots run on over the dot factor
  // at offset 12 and the vector from 16, so slot 5 lies at offset 24. A leaf must therefore not be
  // given a vector as well.
  void SetChild(int node, int slot, int32_t child) { Put(node, 4 + 4 * slot, child); }
  void SetValue(int node, int index, float value) { Put(node, 16 + 4 * index, value); }
  void SetVector(int node, const Embedding& vector) {
    for (int i = 0; i < kDim; ++i) SetValue(node, i, vector[static_cast<size_t>(i)]);
  }
  void Save(const std::string& path) const { WriteText(path, bytes); }

 private:
  template <typename T>
  void Put(int node, size_t offset, T value) {
    // Copies the raw bytes in the machine's own byte order, and memcpy avoids any alignment demand
    // on the position in the string. The type of value decides how many bytes are written: the
    // setters pass int32_t or float, 4 bytes each. Node and offset are not checked against the
    // size.
    std::memcpy(&bytes[static_cast<size_t>(node) * kNodeBytes + offset], &value, sizeof value);
  }
  std::string bytes;
};

// More items than one leaf holds, so that the root splits: items 0 to 515
// (item i along axis i, those past the last axis at half length), two leaves
// of 258 items each, and the root, whose plane sends a query along axis 3 to
// the leaf of items 0 to 257 first.
CraftedIndex SplitIndex() {
  // Nodes 0 to 515 are items, 516 and 517 the leaves, and 518 the root. The root is last and
  // children have lower numbers than their parent, the order a load insists on.
  constexpr int kItems = 516;
  CraftedIndex index(kItems + 3);
  for (int i = 0; i < kItems; ++i) {
    index.SetCount(i, 1);
    // Items past the last axis share an axis with an early item. At half length they score 1.5
    // against 2.0 for the full one, so the best match stays unambiguous.
    index.SetVector(i, Axis(i % kDim, i < kDim ? 1.0f : 0.5f));
  }
  for (int leaf = 0; leaf < 2; ++leaf) {
    index.SetCount(kItems + leaf, kItems / 2);
    // Leaf 0 lists items 0 to 257 and leaf 1 lists 258 to 515, so each item is reached exactly
    // once.
    for (int k = 0; k < kItems / 2; ++k) index.SetChild(kItems + leaf, k, leaf * kItems / 2 + k);
  }
  index.SetCount(kItems + 2, kItems);
  // The second child is the side where the product with the plane is positive. A query along axis
  // 3 gives 1 there and goes to node 516, which holds item 3.
  index.SetChild(kItems + 2, 0, kItems + 1);
  index.SetChild(kItems + 2, 1, kItems);
  index.SetVector(kItems + 2, Axis(3));
  return index;
}

// A file whose nodes lead a search outside it, round in circles or through
// one node many times loads as nothing, like a file of impossible size.
TEST_F(EnrollDBFilesTest, CraftedIndexFilesAreRefusedNodeByNode) {
  {
    // The unedited file has to load and answer correctly. Otherwise the refusals below could come
    // from a mistake in the layout and not from the edit.
    SplitIndex().Save(DbFile());
    EnrollDB db;
    ASSERT_TRUE(db.LoadEmbeddingData(DbFile())) << "the crafted layout is Annoy's own";
    EXPECT_EQ(db.NumberOfEmbedding(), 516u);
    EXPECT_EQ(Best(db, Axis(3)), std::make_pair(3, 2.0f));
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each edit breaks one rule and leaves the rest intact: children exist and come before their
  // parent, a node is reached once, leaves name only items 0 to 515, counts fit the kind of node,
  // and numbers are finite. For instance, the root 518 naming itself as a child would make a
  // search go round in circles.
  const std::pair<const char*, std::function<void(CraftedIndex&)>> cases[] = {
      {"a split's child past the last node", [](CraftedIndex& f) { f.SetChild(518, 0, 519); }},
      {"a split's child written after it", [](CraftedIndex& f) { f.SetChild(518, 1, 518); }},
      {"a node reached twice", [](CraftedIndex& f) { f.SetChild(518, 0, 516); }},
      {"a leaf naming a node that is no item", [](CraftedIndex& f) { f.SetChild(516, 5, 516); }},
      {"a leaf naming a negative item", [](CraftedIndex& f) { f.SetChild(517, 0, -1); }},
      {"a leaf with a negative count", [](CraftedIndex& f) { f.SetCount(517, -3); }},
      {"an item with descendants", [](CraftedIndex& f) { f.SetCount(7, 2); }},
      {"an item that is not a number", [nan](CraftedIndex& f) { f.SetValue(9, 0, nan); }},
      {"a split plane that is not finite", [inf](CraftedIndex& f) { f.SetValue(518, 1, inf); }},
  };
  for (const auto& [name, craft] : cases) {
    SCOPED_TRACE(name);
    CraftedIndex index = SplitIndex();
    craft(index);
    index.Save(DbFile());
    EnrollDB db;
    EXPECT_FALSE(db.LoadEmbeddingData(DbFile()));
    EXPECT_EQ(db.NumberOfEmbedding(), 0u);
    EXPECT_EQ(Best(db, Axis(3)).first, -1);
  }

  // Far more nodes than any enrollment: refused before Annoy maps it.
  WriteText(DbFile(), "");
  // resize_file needs an existing file, hence the empty write before it. The size is a whole
  // number of nodes, so only the limit on their number can be the reason for refusal.
  fs::resize_file(DbFile(), (CheckedDotIndex::kMaxNodes + 1) * CraftedIndex::kNodeBytes);
  EnrollDB huge;
  EXPECT_FALSE(huge.LoadEmbeddingData(DbFile()));
  EXPECT_EQ(huge.NumberOfEmbedding(), 0u);
}

TEST_F(EnrollDBFilesTest, DatabaseFilesAreTheOwnersAloneWhateverTheMask) {
  // Mask 000 takes no permissions away and would show files created too openly. Mask 022 would
  // turn a plain 0770 request into 0750, so the folder's mode has to be set regardless of the
  // mask.
  for (const mode_t mask : {mode_t{000}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    // The mask is printed in decimal, so 022 gives "db18". Separate folders make both rounds
    // create their directories anew.
    const std::string folder = dir / ("db" + std::to_string(mask) + "/nested");
    EnrollDB db;
    InsertAll(db, ThreeSubjects(), 1000);
    const mode_t previous = umask(mask);
    const bool exported = db.ExportDB(folder);
    const bool saved = db.SaveMetaData(folder + "/again.json");
    // The mask belongs to the whole process. It is restored before the assertions, as a failing
    // one would leave the test with the changed mask still in force.
    umask(previous);
    ASSERT_TRUE(exported);
    ASSERT_TRUE(saved);
    // The folder is meant for the owner's group; the files for the owner.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, static_cast<fs::perms>(0770));
    // Masking with perms::all compares only the nine read, write and execute bits. again.json was
    // saved directly, so SaveMetaData has to restrict the file without help from ExportDB.
    for (const char* name : {"zelface.db", "zelface.json", "again.json"}) {
      EXPECT_EQ(fs::status(folder + "/" + name).permissions() & fs::perms::all,
                static_cast<fs::perms>(0600))
          << name;
    }
  }
}

// A link or a FIFO left at a database file's name: the export fails at once,
// writes nothing through it, and a load does not wait on it either.
TEST_F(EnrollDBFilesTest, PlantedNamesAreNeitherWrittenThroughNorWaitedOn) {
  using face_test::Planted;
  const std::string target = dir / "victim";
  const std::string content = "the victim's own bytes";
  for (const Planted kind : {Planted::kLink, Planted::kFifo}) {
    for (const char* name : {"zelface.db", "zelface.json"}) {
      SCOPED_TRACE(std::string(face_test::PlantedName(kind)) + " at " + name);
      const std::string folder = dir / (std::string(face_test::PlantedName(kind)) + name);
      fs::create_directory(folder);
      const std::string planted = folder + "/" + name;
      face_test::Plant(kind, planted, target, content);
      EnrollDB db;
      InsertAll(db, ThreeSubjects(), 1000);
      // Starts as true so that a call that never ran cannot pass for a refused export. The flags
      // below do the same.
      bool exported = true;
      EXPECT_TRUE(face_test::AnswersWithoutWaitingOnFifos([&] { exported = db.ExportDB(folder); },
                                                          {planted}));
      EXPECT_FALSE(exported);
      bool saved = true;
      EXPECT_TRUE(face_test::AnswersWithoutWaitingOnFifos(
          [&] {
            // Also calls the single-file function directly, because it must refuse the planted
            // name without relying on a check in ExportDB.
            saved = std::string(name) == "zelface.db" ? db.SaveEmbeddingData(planted)
                                                      : db.SaveMetaData(planted);
          },
          {planted}));
      EXPECT_FALSE(saved);
      face_test::ExpectUntouched(kind, planted, target, content);
      // Neither the other database file nor a temporary one may remain, so the export cleans up
      // whatever it wrote before it failed.
      EXPECT_EQ(DirectoryEntries(folder), std::set<std::string>{name});

      EnrollDB loaded;
      bool load = true;
      // The metadata load runs only when the embedding load fails. A false result therefore means
      // that both were tried and both refused.
      EXPECT_TRUE(face_test::AnswersWithoutWaitingOnFifos(
          [&] { load = loaded.LoadEmbeddingData(planted) || loaded.LoadMetaData(planted); },
          {planted}));
      EXPECT_FALSE(load);
    }
  }
}

TEST_F(EnrollDBFilesTest, EmptyDatabaseRoundTrip) {
  EnrollDB db;
  ASSERT_TRUE(db.ExportDB(dir.path().string()));
  EnrollDB loaded;
  // Success with nothing in it must be distinguishable from a failed load, which leaves the same
  // count of 0.
  ASSERT_TRUE(loaded.LoadDB(dir.path().string()));
  EXPECT_EQ(loaded.NumberOfEmbedding(), 0u);
  EXPECT_EQ(Best(loaded, Axis(1)).first, -1);
}

TEST_F(EnrollDBFilesTest, ExportCreatesMissingDirectories) {
  // None of the three levels exists beforehand, and the last one must get the same mode as when
  // its parent is already there.
  const std::string nested = dir / "a/b/db";
  EnrollDB db;
  InsertAll(db, ThreeSubjects(), 1000);
  ASSERT_TRUE(db.ExportDB(nested));
  EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all, static_cast<fs::perms>(0770));
  EnrollDB loaded;
  EXPECT_TRUE(loaded.LoadDB(nested));
  EXPECT_EQ(loaded.NumberOfEmbedding(), 6u);
}

TEST_F(EnrollDBFilesTest, IgnoredInstancesCountButNeverMatch) {
  {
    EnrollDB db;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(db.Insert(i + 1, WithSimilarity(1.8f - 0.1f * i, i + 1).data(), "a",
                            std::to_string(i), false));
    }
    ASSERT_TRUE(db.ExportDB(dir.path().string()));
  }
  // The ignored list is put in by editing the exported file.
  json meta = ReadJson(MetaFile());
  meta["IngnoredInstanceIds"] = {0};
  WriteText(MetaFile(), meta.dump());

  for (const bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "open" : "consolidated");
    EnrollDB db;
    ASSERT_TRUE(db.LoadDB(dir.path().string()));
    if (reopen) {
      ASSERT_TRUE(db.UnConsolidate());
    }
    EXPECT_FALSE(db.IsInstanceSearchable(0));
    EXPECT_TRUE(db.IsInstanceSearchable(1));
    std::vector<RetrievedSubjectInfo> result;
    ASSERT_TRUE(db.SearchSubjects(FaceAlongAxis0(), 1.0f, 3, result));
    // Instance 0 would score 1.8 but is left out. The hits are 1.7 and 1.6, giving a minimum of
    // 1.6 and a count of 2, while the instance count remains 3 and the ratio is 2 / 3.
    ExpectSubjects(result, {{"a", 2, 3, 1.6f}});
    EXPECT_FLOAT_EQ(result[0].sumTopSimilarity, 1.7f + 1.6f);
  }
}

// Captures what the database logs to "CV" while the object lives.
class CvLogCapture {
 public:
  CvLogCapture() {
    // The sink keeps a reference to the stream member, and the pattern prints only level and
    // message, so no time stamp gets into the comparisons.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
    sink->set_pattern("%l %v");
    // The existing logger is saved and then dropped, because spdlog throws when a name is
    // registered twice.
    replaced = spdlog::get("CV");
    spdlog::drop("CV");
    spdlog::register_logger(std::make_shared<spdlog::logger>("CV", sink));
  }
  // Puts back what was there for the tests that run after this one.
  ~CvLogCapture() {
    // Unregisters the capturing logger before the members, and with them the stream it writes to,
    // are destroyed.
    spdlog::drop("CV");
    if (replaced) spdlog::register_logger(replaced);
  }
  // Returns the text logged since the last call and empties the stream, so each action is judged
  // by its own messages.
  std::string Take() {
    std::string text = stream.str();
    stream.str("");
    return text;
  }

 private:
  std::ostringstream stream;
  // Null when no logger of that name was registered before.
  std::shared_ptr<spdlog::logger> replaced;
};

TEST_F(EnrollDBFilesTest, FailuresAreLoggedWithTheirReason) {
  CvLogCapture log;
  WriteText(DbFile(), "junk");
  WriteText(MetaFile(), "junk");
  EnrollDB db;
  ASSERT_TRUE(db.Insert(1, Axis(1).data(), "alice", "a0", false));
  // The cases share one database and depend on their order. The rename to a1 is what makes the
  // later insert of alice:a1 a duplicate, and Consolidate comes last because it forbids further
  // inserts.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { db.AssignInstanceName("a1", 0); }, "warning Rename the instance a0 to a1\n"},
      {[&] { db.InsertIDs(*Face(Axis(2)), "", "x.jpg"); },
       "warning :x.jpg enrollName is not given, insert failed\n"},
      {[&] { db.InsertIDs(*Face(Axis(2)), "alice", "a1"); },
       "warning Skip alice:a1, already registered.\n"},
      {[&] { db.LoadEmbeddingData(DbFile()); },
       "error Load embedding from " + DbFile() + " failed\n"},
      {[&] { db.LoadMetaData(MetaFile()); },
       "error Load meta from " + MetaFile() + " failed, reason "},
      {[&] { db.LoadDB(dir / "missing"); },
       "warning Failed to load EnrollDB (no zelface.db or zelface.json)\n"},
      {[&] {
         db.Consolidate();
         db.Insert(2, Axis(2).data(), "bob", "b0", false);
       },
       "warning database was consolidated, insert operations are forbidden\n"},
  };
  for (const auto& [action, expected] : cases) {
    SCOPED_TRACE(expected);
    action();
    // rfind with position 0 matches only at the start, so expected is a prefix. That leaves the
    // parser's own wording after "reason " open.
    EXPECT_EQ(log.Take().rfind(expected, 0), 0u);
  }
}

// ---- faults while saving ---------------------------------------------------

TEST_F(EnrollDBFilesTest, UnwritableTargetFailsEverySave) {
  // A regular file where a directory should be: nothing can be created below it.
  WriteText(dir / "blocker", "x");
  // A path below a regular file cannot be created by any user, so the test also holds when run as
  // root, where permission bits would not stop the write.
  const std::string target = dir / "blocker/db";
  EnrollDB db;
  InsertAll(db, ThreeSubjects(), 1000);

  EXPECT_FALSE(db.SaveMetaData(target + "/zelface.json"));
  EXPECT_FALSE(db.SaveEmbeddingData(target + "/zelface.db"));
  EXPECT_FALSE(db.ExportDB(target));
  // No partial or temporary file may appear next to the blocker.
  EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{"blocker"});

  // The database itself is unharmed and saves elsewhere.
  ASSERT_TRUE(db.ExportDB(dir / "good"));
  EnrollDB loaded;
  ASSERT_TRUE(loaded.LoadDB(dir / "good"));
  EXPECT_EQ(loaded.GetSubjectId("bob"), 1u);
}

TEST_F(EnrollDBFilesTest, InterruptedExportLeavesThePreviousPairIntact) {
  ExportThreeSubjects();
  const std::string oldDb = ReadText(DbFile());
  const std::string oldMeta = ReadText(MetaFile());

  // Registration flow: load, reopen, add, export. The new name is not valid
  // UTF-8, so writing the metadata fails after the new index was written.
  EnrollDB db;
  ASSERT_TRUE(db.LoadDB(dir.path().string()));
  ASSERT_TRUE(db.UnConsolidate());
  // The byte 0xff never occurs in valid UTF-8. Insert accepts the name, and the JSON library
  // throws only when the metadata is turned into text.
  ASSERT_TRUE(db.Insert(3000, Axis(9).data(), "bad\xff", "d0", false));
  // This failure leaves ExportDB as an exception, not as a false return value, so callers have to
  // be ready for both.
  EXPECT_ANY_THROW(db.ExportDB(dir.path().string()));

  // Both files must still hold their old bytes. A new index beside old metadata would have seven
  // features but names for only six.
  EXPECT_EQ(ReadText(DbFile()), oldDb);
  EXPECT_EQ(ReadText(MetaFile()), oldMeta);
  EXPECT_EQ(DirectoryEntries(dir.path()), (std::set<std::string>{"zelface.db", "zelface.json"}));
  EnrollDB reloaded;
  ASSERT_TRUE(reloaded.LoadDB(dir.path().string()));
  EXPECT_EQ(reloaded.NumberOfEmbedding(), 6u);
}

TEST_F(EnrollDBFilesTest, ExportOverTheLoadedFilesKeepsTheIndexUsable) {
  ExportThreeSubjects();
  EnrollDB db;
  ASSERT_TRUE(db.LoadDB(dir.path().string()));
  // Still consolidated: the index saved is the one mapped from the old file.
  ASSERT_TRUE(db.ExportDB(dir.path().string()));
  // The second export saves an index whose original file the first one has already replaced.
  ASSERT_TRUE(db.ExportDB(dir.path().string()));
  // The index in memory still maps the file it was loaded from. If an export overwrote that file
  // in place, the mapped nodes would change under the search, so this lookup has to keep giving
  // the old answer.
  EXPECT_EQ(Best(db, Axis(4)), std::make_pair(3, 2.0f));
  EnrollDB reloaded;
  ASSERT_TRUE(reloaded.LoadDB(dir.path().string()));
  EXPECT_EQ(Best(reloaded, Axis(4)), std::make_pair(3, 2.0f));
  EXPECT_EQ(DirectoryEntries(dir.path()), (std::set<std::string>{"zelface.db", "zelface.json"}));
}

}  // namespace
}  // namespace qoral::kovis
