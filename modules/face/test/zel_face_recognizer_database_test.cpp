/*
 * Checks the recognizer's identity databases from registration through loading to matching. The
 * base fixture supplies a temporary directory, captured logs and a recognizer. Matching cases
 * build small databases from unit vectors along single axes, so the similarities are known
 * exactly. Registration cases lay out a folder of photos per subject, register it and inspect the
 * database, the thumbnails and the list of images not enrolled. A database has to be loaded before
 * matching, or the match calls leave the record alone. Log texts are compared literally, so
 * rewording a message in the recognizer breaks cases here.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <opencv2/imgcodecs.hpp>

#include "face_test/build_dir.h"
#include "face_test/log_capture.h"
#include "face_test/planted_names.h"
#include "face_test/temp_dir.h"
#include "identity_test_models.h"
#include "log_utils.h"
#include "photo_decoding/photo_decoder.h"
#include "recognizer_test_models.h"
#include "zel_face_recognizer.h"

namespace qoral {
namespace kovis {
namespace {

namespace fs = std::filesystem;
using test::kBlue;
using test::kRed;
using test::RecognizerModelDir;
using test::WritePhoto;

// A file that cannot be opened gives an empty string and no error, so the failure shows in the
// caller's comparison.
std::string ReadDatabaseText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A unit feature along axis `axis`.
std::vector<float> DatabaseAxis(int axis) {
  // Features on different axes are orthogonal and those on the same axis identical, so a query
  // either hits an entry fully or not at all.
  std::vector<float> feature(512, 0.0f);
  feature[static_cast<size_t>(axis)] = 1.0f;
  return feature;
}

ZelObject FaceWithFeature(const std::vector<float>& feature) {
  ZelObject face(cv::Point2f(0, 0), 10, 10, ZelObjectType::kFace, 0.9f);
  face.faceInfo = std::make_shared<ObjectIDs>();
  face.faceInfo->embedding = feature;
  return face;
}

using NamedFeatures = std::vector<std::pair<std::string, std::vector<float>>>;

RetrievedSubjectInfo Subject(const std::string& name, float hitRatio, int32_t hitCount,
                             float minTop) {
  RetrievedSubjectInfo info;
  info.subjectName = name;
  info.hitRatio = hitRatio;
  info.hitCount = hitCount;
  info.minTopSimilarity = minTop;
  return info;
}

class RecognizerDatabaseTest : public ::testing::Test {
 protected:
  // Separate from SetUp so that a case can install other models, or leave one out. The model files
  // have to be written before Init reads them.
  void InitModels() {
    models.Enroll().Landmark();
    test::SaveColourExtractor(models.Base("Pexaro_extract"));
    recognizer.Init(models.path(), 0.5f, 1, AspectRatio::kNone);
  }
  // Exports a database of `features` (subject name, feature) into `dir`.
  static void ExportDatabase(const std::string& dir, const NamedFeatures& features) {
    EnrollDB db;
    // The number runs on across subjects, so each feature gets its own instance name even when a
    // subject repeats, as carol does with eight faces.
    int instance = 0;
    for (const auto& [name, feature] : features) {
      ObjectIDs record;
      record.embedding = feature;
      // A failed ASSERT leaves this helper with a plain return, which is why it returns void. The
      // calling case carries on, so its own ASSERT on LoadFaceDB matters.
      ASSERT_TRUE(db.InsertIDs(record, name, std::to_string(instance++)));
    }
    ASSERT_TRUE(db.ExportDB(dir));
  }
  int CvCount(const std::string& text) const { return logs.Count(kCvLoggerName, text); }
  std::vector<std::string> CvTexts() const {
    std::vector<std::string> texts;
    for (const auto& message : logs.Messages()) {
      if (message.logger == kCvLoggerName) texts.push_back(message.text);
    }
    return texts;
  }

  // Members are built in order of declaration and destroyed in reverse, so the capture outlives
  // the recognizer and also covers messages from its constructor and destructor.
  face_test::LogCapture logs{kConsoleLoggerName, kCvLoggerName, kSystemLoggerName};
  face_test::TempDir dir;
  RecognizerModelDir models;
  ZelFaceRecognizer recognizer;
};

TEST_F(RecognizerDatabaseTest, PickBestMatchRanksByHitsAndSimilarity) {
  // With 1.35 as the limit, a subject needs a hit ratio above 0.25 or a minTopSimilarity of at
  // least 1.35: a ratio of exactly 0.25 fails, a similarity of exactly 1.35 passes. Hits then add
  // to the rank only up to a cap, so b's 50 hits do not lift its 1.40 over a's 1.41 with one hit.
  const struct {
    const char* name;
    std::vector<RetrievedSubjectInfo> subjects;
    const char* expected;  // null: no match
  } cases[] = {
      {"empty list", {}, nullptr},
      {"few hits and not close enough", {Subject("a", 0.2f, 1, 1.3f)}, nullptr},
      {"hit ratio at the limit is still few", {Subject("a", 0.25f, 2, 1.3f)}, nullptr},
      {"enough hits", {Subject("a", 0.3f, 1, 1.3f)}, "a"},
      {"few hits but close", {Subject("a", 0.1f, 1, 1.35f)}, "a"},
      {"higher score wins", {Subject("a", 0.5f, 0, 1.4f), Subject("b", 0.5f, 1, 1.4f)}, "b"},
      {"hit count bonus is capped",
       {Subject("a", 0.5f, 1, 1.41f), Subject("b", 0.5f, 50, 1.4f)},
       "a"},
      {"a tie keeps the first", {Subject("a", 0.5f, 1, 1.4f), Subject("b", 0.5f, 1, 1.4f)}, "a"},
      {"a score must exceed 0", {Subject("a", 0.5f, 0, -0.2f)}, nullptr},
  };
  for (const auto& c : cases) {
    const RetrievedSubjectInfo* best = ZelFaceRecognizer::PickBestMatch(c.subjects, 1.35f);
    if (!c.expected) {
      EXPECT_EQ(best, nullptr) << c.name;
    } else {
      ASSERT_NE(best, nullptr) << c.name;
      EXPECT_EQ(best->subjectName, c.expected) << c.name;
    }
  }
}

TEST_F(RecognizerDatabaseTest, LoadingAMissingDirectoryReleasesTheDatabase) {
  // Drops earlier messages, so that the first text below comes from this load.
  logs.Clear();
  EXPECT_FALSE(recognizer.LoadFaceDB(dir / "missing"));
  const std::vector<std::string> texts = CvTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), "No face db provided, disable db search in ProcessFaceRoI.");
  EXPECT_EQ(texts.back(), "No valid face db provided, disable db search in ProcessFaceRoI.");
  EXPECT_FALSE(recognizer.LoadAccessDB(dir / "missing"));
  EXPECT_EQ(CvCount("No access db provided, disable db search in ProcessFaceUnlock."), 1);
  EXPECT_EQ(CvCount("No valid access db provided, disable db search in ProcessFaceUnlock."), 1);
}

TEST_F(RecognizerDatabaseTest, ASmallFaceDatabaseLowersTopK) {
  ExportDatabase(dir / "db", {{"ann", DatabaseAxis(0)}, {"ben", DatabaseAxis(1)}});
  EXPECT_TRUE(recognizer.LoadFaceDB(dir / "db"));
  // A search cannot return more neighbours than the database holds, so loading two instances
  // brings searchTopK down to 2.
  EXPECT_EQ(recognizer.searchTopK, 2u);
  EXPECT_EQ(CvCount("due to face db contains 2, reduce topK to 2"), 1);
  EXPECT_EQ(CvCount("Load face db from " + (dir / "db") + " (2 instances)"), 1);
  EXPECT_TRUE(recognizer.LoadAccessDB(dir / "db"));
  EXPECT_EQ(CvCount("Load access db from " + (dir / "db") + " (2 instances)"), 1);
}

TEST_F(RecognizerDatabaseTest, MatchingWritesTheBestSubjectAndEveryCandidate) {
  // Carol has eight faces, only one of them like the query: a close but
  // rarely hit match.
  NamedFeatures features{{"carol", DatabaseAxis(0)}};
  // Together with axis 0 this makes eight faces, one of which is like the query. That is too rare
  // for the hit ratio rule of PickBestMatch, so carol can win through her similarity alone.
  for (int axis = 1; axis < 8; ++axis) features.push_back({"carol", DatabaseAxis(axis)});
  ExportDatabase(dir / "db", features);
  ASSERT_TRUE(recognizer.LoadFaceDB(dir / "db"));

  ZelObject strong = FaceWithFeature(DatabaseAxis(0));
  recognizer.MatchFaceInDB(strong);
  EXPECT_EQ(strong.faceInfo->subjectName, "carol");
  // Identical unit features score 2.0 on this scale, not the 1.0 of a plain dot product.
  EXPECT_FLOAT_EQ(strong.faceInfo->similarity, 2.0f);
  ASSERT_EQ(strong.faceInfo->matchList.size(), 1u);
  const AttrStatus& entry = strong.faceInfo->matchList[0];
  EXPECT_EQ(entry.name, "carol");
  EXPECT_FLOAT_EQ(entry.score, 2.0f);
  EXPECT_EQ(std::make_tuple(entry.value1, entry.value2, entry.value3, entry.value4, entry.value5),
            std::make_tuple(1, 0, 1.0f, 0, 1));
  EXPECT_TRUE(entry.points.empty());

  // Above the outright-acceptance similarity a rare hit is no longer enough.
  recognizer.strongSimilarityThreshold = 2.5f;
  ZelObject weak = FaceWithFeature(DatabaseAxis(0));
  weak.faceInfo->subjectName = "earlier";
  weak.faceInfo->subjectId = 42;
  recognizer.MatchFaceInDB(weak);
  EXPECT_EQ(weak.faceInfo->subjectName, "earlier");
  EXPECT_EQ(weak.faceInfo->subjectId, 42u);
  EXPECT_FLOAT_EQ(weak.faceInfo->similarity, 2.0f);
  EXPECT_EQ(weak.faceInfo->matchList.size(), 1u);

  // Axis 100 is orthogonal to carol's axes 0 to 7. Here not even a candidate remains, so the list
  // is empty and the similarity reads -1, unlike the refused match above.
  ZelObject stranger = FaceWithFeature(DatabaseAxis(100));
  recognizer.MatchFaceInDB(stranger);
  EXPECT_TRUE(stranger.faceInfo->subjectName.empty());
  EXPECT_FLOAT_EQ(stranger.faceInfo->similarity, -1.0f);
  EXPECT_TRUE(stranger.faceInfo->matchList.empty());
}

TEST_F(RecognizerDatabaseTest, AccessMatchWritesOnlyTheToken) {
  ExportDatabase(dir / "access", {{"token-1", DatabaseAxis(3)}, {"token-2", DatabaseAxis(4)}});
  ASSERT_TRUE(recognizer.LoadAccessDB(dir / "access"));
  // The query is like the second entry, so an answer that just took the first token would fail.
  ZelObject face = FaceWithFeature(DatabaseAxis(4));
  recognizer.MatchFaceInAccessDB(face);
  EXPECT_EQ(face.faceInfo->accessName, "token-2");
  EXPECT_FLOAT_EQ(face.faceInfo->accessScore, 2.0f);
  // The access result has its own fields, accessName and accessScore. The fields that
  // MatchFaceInDB fills have to stay empty.
  EXPECT_TRUE(face.faceInfo->subjectName.empty());
  EXPECT_TRUE(face.faceInfo->matchList.empty());

  ZelObject stranger = FaceWithFeature(DatabaseAxis(9));
  recognizer.MatchFaceInAccessDB(stranger);
  EXPECT_TRUE(stranger.faceInfo->accessName.empty());
}

TEST_F(RecognizerDatabaseTest, MatchingWithoutDatabasesOrRecordDoesNothing) {
  ZelObject face = FaceWithFeature(DatabaseAxis(0));
  // No database is loaded at this point, so both calls must return without touching the record.
  // The later call covers the opposite case, a loaded database and a face whose faceInfo is null.
  recognizer.MatchFaceInDB(face);
  recognizer.MatchFaceInAccessDB(face);
  ZelObject noRecord(cv::Point2f(0, 0), 10, 10, ZelObjectType::kFace, 0.9f);
  ExportDatabase(dir / "db", {{"ann", DatabaseAxis(0)}});
  ASSERT_TRUE(recognizer.LoadFaceDB(dir / "db"));
  recognizer.MatchFaceInDB(noRecord);
  EXPECT_TRUE(face.faceInfo->subjectName.empty());
  EXPECT_EQ(noRecord.faceInfo, nullptr);
}

TEST_F(RecognizerDatabaseTest, RegistrationRecordListsSubjectsAndImages) {
  ZelFaceRecognizer::RegistrationRecord record{
      {"dora", {{"d1.png", "no face detected"}, {"d2.png", "invalid pose"}}}};
  recognizer.SaveRegistrationRecord(dir / "record.txt", record);
  // The heading counts the subjects first and then the images over those subjects: dora alone,
  // with two images.
  EXPECT_EQ(ReadDatabaseText(dir / "record.txt"),
            "Identity: 1  Image: 2\n"
            "-------------------------------\n"
            "dora\n"
            "\t* d1.png - no face detected\n"
            "\t* d2.png - invalid pose\n");
  // The file is replaced, not appended to.
  recognizer.SaveRegistrationRecord(dir / "record.txt", {});
  EXPECT_EQ(ReadDatabaseText(dir / "record.txt"),
            "Identity: 0  Image: 0\n" + std::string(31, '-') + "\n");
}

class RecognizerRegistrationTest : public RecognizerDatabaseTest {
 protected:
  void SetUp() override {
    FACE_SKIP_WITHOUT_BUILT_FILE(photo_decoding::PhotoDecoder::ProgramBesideThisCode());
    // Two usable subjects with three photos between them, plus entries that registration has to
    // sort out: a text file among alice's photos, a hidden folder, and a photo outside any subject
    // folder. The subject name ends at the first dot, so bob.smith is enrolled as bob.
    fs::create_directories(dir / "photos/alice");
    fs::create_directories(dir / "photos/bob.smith");
    fs::create_directories(dir / "photos/.hidden");
    WritePhoto(dir / "photos/alice/a1.png", kRed);
    WritePhoto(dir / "photos/alice/a2.jpg", kRed, 400, 300);
    std::ofstream(dir / "photos/alice/notes.txt") << "not a photo";
    WritePhoto(dir / "photos/bob.smith/b1.png", kBlue);
    WritePhoto(dir / "photos/.hidden/x.png", kBlue);
    WritePhoto(dir / "photos/loose.png", kBlue);
  }
  // The parent folder "out" is not created by SetUp, so registration has to make the whole path.
  std::string Database() const { return dir / "out/db"; }
};

TEST_F(RecognizerRegistrationTest, RegisteredFacesAreFoundAgain) {
  InitModels();
  recognizer.RegisterFaceImages(dir / "photos", Database());

  // The flag stays on after the run, while the enrollment detector is released. A second run
  // without a new Init still works, as RegisteringAgainAddsNothingTwice shows.
  EXPECT_TRUE(recognizer.stageFlags.keepAlignedFace);
  EXPECT_EQ(recognizer.enrollDetector, nullptr);
  for (const char* thumbnail : {"alice/a1.png", "alice/a2.jpg", "bob/b1.png"}) {
    const cv::Mat picture = cv::imread(Database() + "/thumbnail/" + thumbnail);
    EXPECT_EQ(picture.size(), cv::Size(112, 112)) << thumbnail;
  }
  // Only the two named subjects have thumbnail folders.
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(Database() + "/thumbnail")) {
    folders.push_back(entry.path().filename().string());
  }
  // directory_iterator returns entries in no fixed order, so the comparison needs them sorted.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"alice", "bob"}));
  const std::string record = ReadDatabaseText(Database() + "/not_enrolled.txt");
  // rfind at position 0 is a prefix check. The two subjects counted are alice, for notes.txt, and
  // .hidden, for x.png; loose.png is not counted.
  EXPECT_EQ(record.rfind("Identity: 2  Image: 2\n", 0), 0u) << record;
  EXPECT_NE(record.find("alice\n\t* notes.txt - image not readable\n"), std::string::npos);
  EXPECT_NE(record.find(".hidden\n\t* x.png - invalid subject name\n"), std::string::npos);

  ASSERT_TRUE(recognizer.LoadFaceDB(Database()));
  EXPECT_EQ(CvCount("Load face db from " + Database() + " (3 instances)"), 1);
  const struct {
    const char* photo;
    const char* subject;
  } cases[] = {{"alice/a1.png", "alice"}, {"bob.smith/b1.png", "bob"}};
  for (const auto& c : cases) {
    std::vector<ZelObject> faces;
    // This step fills the embedding that MatchFaceInDB compares, so it has to come first.
    ASSERT_EQ(recognizer.InferenceOnImage(dir / "photos/" + c.photo, faces), 0) << c.photo;
    ASSERT_EQ(faces.size(), 1u);
    recognizer.MatchFaceInDB(faces[0]);
    EXPECT_EQ(faces[0].faceInfo->subjectName, c.subject) << c.photo;
    EXPECT_GT(faces[0].faceInfo->similarity, 1.99f) << c.photo;
    ASSERT_EQ(faces[0].faceInfo->matchList.size(), 1u) << c.photo;
  }
}

TEST_F(RecognizerRegistrationTest, AFaceWithoutAFeatureDirectionIsSkippedAndTheRunGoesOn) {
  models.Enroll().Landmark();
  // Only red less blue counts: a grey face has an all-zero feature.
  std::vector<float> weights(512 * 3, 0.0f);
  // Each output has a row of three weights, and just row 0 is set: channel 2 minus channel 0. Grey
  // has equal channels, which cancel to 0. Blue gives a negative value, which is still a
  // direction, so bob is enrolled.
  weights[0] = -1.0f;
  weights[2] = 1.0f;
  face_test::ModelWriter()
      .Input("input", 112, 112, 3)
      .GlobalPooling("input", "pooled", true)
      .InnerProduct("pooled", "embedding", 512, weights)
      .Save(models.Base("Pexaro_extract"));
  recognizer.Init(models.path(), 0.5f, 1, AspectRatio::kNone);
  fs::create_directories(dir / "photos/carol");
  WritePhoto(dir / "photos/carol/grey.png", cv::Scalar(128, 128, 128));
  WritePhoto(dir / "photos/carol/red.png", kRed);

  recognizer.RegisterFaceImages(dir / "photos", Database());

  const std::string record = ReadDatabaseText(Database() + "/not_enrolled.txt");
  EXPECT_NE(record.find("carol\n\t* grey.png - "), std::string::npos) << record;
  ASSERT_TRUE(recognizer.LoadFaceDB(Database()));
  // alice's two, bob's one and carol's red face.
  EXPECT_EQ(CvCount("Load face db from " + Database() + " (4 instances)"), 1);
  EXPECT_TRUE(fs::exists(Database() + "/thumbnail/carol/red.png"));
  EXPECT_FALSE(fs::exists(Database() + "/thumbnail/carol/grey.png"));
}

TEST_F(RecognizerRegistrationTest, RegisteringAgainAddsNothingTwice) {
  InitModels();
  recognizer.RegisterFaceImages(dir / "photos", Database());
  // A new photo between the runs: the second run adds it to the first three, which makes 4
  // instances, and reports a1.png as not inserted because it is already there.
  WritePhoto(dir / "photos/bob.smith/b2.png", kBlue);
  recognizer.RegisterFaceImages(dir / "photos", Database());
  ASSERT_TRUE(recognizer.LoadFaceDB(Database()));
  EXPECT_EQ(CvCount("Load face db from " + Database() + " (4 instances)"), 1);
  EXPECT_NE(ReadDatabaseText(Database() + "/not_enrolled.txt").find("\t* a1.png - not inserted\n"),
            std::string::npos);
}

// Registration writes faces and who they are: whatever the creation mask,
// every folder and file it makes is its owner's alone.
TEST_F(RecognizerRegistrationTest, RegistrationIsTheOwnersAloneWhateverTheMask) {
  InitModels();
  for (const mode_t mask : {mode_t{000}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    // to_string writes the mask in decimal, so octal 022 gives the folder "mask18". Each mask
    // starts with a database folder of its own.
    const std::string database = dir / ("mask" + std::to_string(mask) + "/db");
    // The mask belongs to the whole process, so it is put back right after the run. Mask 000
    // removes no permission bits, which leaves the result entirely to the modes that registration
    // asks for.
    const mode_t previous = umask(mask);
    recognizer.RegisterFaceImages(dir / "photos", database);
    umask(previous);
    for (const std::string folder : {"", "/thumbnail", "/thumbnail/alice"}) {
      // perms::all also covers the set-id and sticky bits, so the comparison with 0700 demands
      // that these are off too.
      EXPECT_EQ(fs::status(database + folder).permissions() & fs::perms::all,
                static_cast<fs::perms>(0700))
          << folder;
    }
    for (const std::string file : {"/zelface.db", "/zelface.json", "/not_enrolled.txt",
                                   "/thumbnail/alice/a1.png", "/thumbnail/bob/b1.png"}) {
      EXPECT_EQ(fs::status(database + file).permissions() & fs::perms::all,
                static_cast<fs::perms>(0600))
          << file;
    }
  }
}

// A link or a FIFO at a name registration writes: the run answers, writes
// nothing through it, and writes the rest.
TEST_F(RecognizerRegistrationTest, RegistrationNeverWritesThroughAPlantedName) {
  using face_test::Planted;
  InitModels();
  const std::string content = "the victim's own bytes";
  for (const Planted kind : {Planted::kLink, Planted::kFifo}) {
    for (const std::string name :
         {"/not_enrolled.txt", "/thumbnail/alice/a1.png", "/zelface.json"}) {
      SCOPED_TRACE(std::string(face_test::PlantedName(kind)) + " at " + name);
      const std::string database = dir / (std::string(face_test::PlantedName(kind)) + "/db");
      // The three names of one kind share a database path. Without the removal, photos registered
      // in the round before would already be in the database.
      fs::remove_all(database);
      // The folder has to exist first, as a link or FIFO cannot be created inside a missing one.
      fs::create_directories(database + "/thumbnail/alice");
      const std::string planted = database + name;
      const std::string target = dir / "victim";
      face_test::Plant(kind, planted, target, content);
      // Opening a FIFO blocks while nobody holds its other end, so a direct call could hang the
      // whole run.
      EXPECT_TRUE(face_test::AnswersWithoutWaitingOnFifos(
          [&] { recognizer.RegisterFaceImages(dir / "photos", database); }, {planted}));
      face_test::ExpectUntouched(kind, planted, target, content);
      // a2.jpg is not planted in any round, so its thumbnail shows that the run went on past the
      // planted name.
      EXPECT_TRUE(fs::exists(database + "/thumbnail/alice/a2.jpg"));
    }
  }
}

TEST_F(RecognizerRegistrationTest, NoEnrollmentDetectorWritesNothing) {
  models.Landmark().Extractor();
  recognizer.Init(models.path(), 0.5f, 1, AspectRatio::kNone);
  recognizer.RegisterFaceImages(dir / "photos", Database());
  // The expected text has to match the logged spelling letter for letter.
  EXPECT_EQ(CvCount("Invalid enrollment detector, " + models.Base("Pexaro_enroll") +
                    ". Registraction failed"),
            1);
  EXPECT_FALSE(fs::exists(Database()));
  // The run stops before it changes any state: no database folder appears, and the flag that a
  // successful run leaves on is still off.
  EXPECT_FALSE(recognizer.stageFlags.keepAlignedFace);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
