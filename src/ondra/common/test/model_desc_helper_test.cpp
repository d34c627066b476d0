/*
 * Checks how ModelDescHelper turns the model.json catalogue into model names and folder paths. A
 * test writes a catalogue into a temporary folder, initialises the helper on it, and then compares
 * three things for a lookup: the returned value, the exact log lines, and the code left in
 * LastError. That code is shared state outside the helper and is reset by reading it, so the tests
 * read it after a failure to keep the next check independent. Across the tables a failed lookup
 * has to leave the caller's string as it was, log a single line and store 19.
 */
#include "ondra/common/model_desc_helper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "face_test/temp_dir.h"
#include "hv_utility/logging/last_error.h"
#include "hv_utility/logging/test/log_capture.h"

namespace HVF {
namespace {

using hv_utility::LastError;
using hv_utility::testing::RecordingSink;

// Several entries are odd on purpose. Id 7 has a number where a name belongs, id 100 is listed
// twice and the first entry has to win, and "pose " ends in a space that must survive into the
// path. "bare" is an engine without categories, and "text" is a key whose value is no engine
// object at all.
constexpr char kCatalogue[] = R"({
  "face_extraction_model_list": {"14": "FX14", "1000": "FX1000", "-1": "FXneg", "7": 7},
  "face_landmark_model_list": {"3": "LMK3"},
  "face_detection_model_list": {"10": "RF", "100": "SDL", "100": "second"},
  "person_reid_model_list": {"1": "REID"},
  "person_detection_model_list": {"10": "YLX"},
  "nir_antispoofing_model_list": {"-2": "NIR"},
  "object_detection_model_list": {"1": "YLXO"},
  "face_pose": "pose ",
  "nn": {"face_detection": "fd", "face_attr": "fa", "facial_stat": "fs", "fsa_net": "fsa",
         "person_detection": "pd", "object_detection": "od"},
  "ada_face": {"face_detection": "ada"},
  "bare": {},
  "text": "not an object"
})";

// Gives each test a fresh folder and helper. Initialisation is left to the test, because several
// of them examine the helper before it or after it has failed.
class ModelDescHelperTest : public ::testing::Test {
 protected:
  // Clears a code that an earlier test may have left, since LastError outlives the fixture.
  void SetUp() override { LastError::GetAndClear(); }

  std::string WriteCatalogue(const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test can read it. Writing again replaces the previous catalogue.
    std::ofstream(dir_ / "model.json") << text;
    // The slash is required: Initialize appends the file name directly to this string.
    return dir_.path().string() + "/";
  }

  // Initialises on kCatalogue and clears what that logged.
  void Load() {
    // On failure this returns from Load only, not from the test that called it.
    ASSERT_TRUE(helper_.Initialize(WriteCatalogue(kCatalogue)));
    // Kept as the prefix for the expected paths, so that these follow whatever folder the helper
    // itself reports.
    model_dir_ = helper_.GetModelDir();
  }

  face_test::TempDir dir_;
  ModelDescHelper helper_;
  std::string model_dir_;
};

TEST_F(ModelDescHelperTest, MissingCatalogueStoresLastErrorNineteen) {
  RecordingSink sink;
  // Without the trailing slash the file name is glued to the folder's own name.
  const std::string no_slash = dir_.path().string();
  // For a folder /tmp/abc the file looked for is /tmp/abcmodel.json, and the log line has to show
  // that joined path.
  EXPECT_FALSE(helper_.Initialize(no_slash));
  EXPECT_EQ(sink.messages(), std::vector<std::string>{
                                 "model desc doesn't exist, path = " + no_slash + "model.json"});
  EXPECT_EQ(sink.lines()[0].second, hv_utility::LS_ERROR);
  EXPECT_EQ(LastError::GetAndClear(), 19u);
  // The second read gives 0 because the first one took the code away.
  EXPECT_EQ(LastError::GetAndClear(), 0u);
  EXPECT_EQ(helper_.GetModelDir(), "");
}

// A file that exists but does not parse ends in the same code 19 as a missing one; only the log
// line tells them apart, through the parser's error number.
TEST_F(ModelDescHelperTest, UnparsableCatalogueReportsTheParserCode) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "1"},                 // empty document
      {" \r\n\t", "1"},          // only white space
      {"{} {}", "2"},            // two values
      {R"({"a": 1,})", "4"},     // trailing comma: strict parsing
      {"{ // comment\n}", "4"},  // no comments either
  };
  for (const auto& [text, code] : cases) {
    SCOPED_TRACE(text);
    RecordingSink sink;
    const std::string model_dir = WriteCatalogue(text);
    EXPECT_FALSE(helper_.Initialize(model_dir));
    EXPECT_EQ(sink.messages(), std::vector<std::string>{"failed to parse " + model_dir +
                                                        "model.json, error code = " + code});
    EXPECT_EQ(LastError::GetAndClear(), 19u);
  }
}

// A parser that used one call frame per bracket could exhaust the stack on a million levels. The
// input is tried in two forms: left open, where it must fail as an ordinary parse error, and
// properly closed, where it must still load.
TEST_F(ModelDescHelperTest, DeepNestingNeitherOverflowsNorChangesWhatIsAccepted) {
  const std::string deep(1000000, '[');
  {
    RecordingSink sink;
    EXPECT_FALSE(helper_.Initialize(WriteCatalogue(deep)));
    ASSERT_EQ(sink.messages().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The error number is left open here.
    EXPECT_EQ(sink.messages()[0].rfind("failed to parse ", 0), 0u);
    EXPECT_EQ(LastError::GetAndClear(), 19u);
  }
  // The closing brackets match the opening ones in number, which makes the document valid JSON.
  // The lookup below then shows that the entry beside the deep value is still readable.
  const std::string closed = R"({"face_extraction_model_list": {"14": "FX14"}, "deep": )" + deep +
                             std::string(deep.size(), ']') + "}";
  ASSERT_TRUE(helper_.Initialize(WriteCatalogue(closed)));
  std::string name;
  ASSERT_TRUE(helper_.GetFaceIdFeatureModelName(14, &name));
  EXPECT_EQ(name, "FX14");
}

// Initialising again must drop the old data before the new file is known to be good. Otherwise a
// host whose reload failed would go on receiving names from the previous catalogue.
TEST_F(ModelDescHelperTest, FailedReinitialisationForgetsTheOldCatalogue) {
  Load();
  std::string name;
  ASSERT_TRUE(helper_.GetFaceIdFeatureModelName(14, &name));
  RecordingSink sink;
  EXPECT_FALSE(helper_.Initialize(model_dir_ + "missing/"));
  EXPECT_EQ(helper_.GetModelDir(), "");
  EXPECT_FALSE(helper_.GetFaceIdFeatureModelName(14, &name));
  // Id 10 was in the catalogue loaded first. This lookup does not report "non-inited" but a
  // missing code name, so it shows that the list itself was emptied and not just a flag reset.
  EXPECT_FALSE(helper_.GetPersonDetectionModelName(10, &name));
  EXPECT_EQ(sink.messages().back(), "the code name for 10 doesn't exist");
  // Index 0 holds the line from the failed Initialize, so the first lookup's line is at index 1.
  EXPECT_EQ(sink.messages()[1], "non-inited");
}

// LastError keeps its value until somebody reads it, so a caller cannot take a non-zero code after
// a success as the result of that last call.
TEST_F(ModelDescHelperTest, SuccessDoesNotClearAnEarlierLastError) {
  LastError::Set(19);
  Load();
  EXPECT_EQ(LastError::GetAndClear(), 19u);
}

// Runs the id lookups through one table. The wording of a failure depends on the lookup: the
// person and object detection lists speak of a "code name", the other failing ones of a "model
// name". Negative ids are ordinary keys, so -1 finds "FXneg", while -5 fails only because it is
// not listed.
TEST_F(ModelDescHelperTest, ModelNamesById) {
  Load();
  using Lookup = bool (ModelDescHelper::*)(int32_t, std::string*) const;
  // Either name or message is set and the other is null; the loop decides from name which outcome
  // to expect.
  struct Case {
    Lookup lookup;
    int32_t id;
    const char* name;  // null: the lookup fails with `message`
    const char* message;
  };
  const Case cases[] = {
      {&ModelDescHelper::GetFaceIdFeatureModelName, 1000, "FX1000", nullptr},
      {&ModelDescHelper::GetFaceIdFeatureModelName, -1, "FXneg", nullptr},
      {&ModelDescHelper::GetFaceIdFeatureModelName, 7, nullptr, "no model name for this model = 7"},
      {&ModelDescHelper::GetFaceIdFeatureModelName, 15, nullptr,
       "no model name for this model = 15"},
      {&ModelDescHelper::GetFaceLandmarkModelName, 3, "LMK3", nullptr},
      {&ModelDescHelper::GetFaceLandmarkModelName, 4, nullptr, "no model name for this model = 4"},
      {&ModelDescHelper::GetFaceDetectionModelName, 100, "SDL", nullptr},
      {&ModelDescHelper::GetPersonReIdFeatureModelName, 1, "REID", nullptr},
      {&ModelDescHelper::GetPersonReIdFeatureModelName, 2, nullptr,
       "no model name for this model = 2"},
      {&ModelDescHelper::GetNirAntispoofingModelName, -2, "NIR", nullptr},
      {&ModelDescHelper::GetNirAntispoofingModelName, 2, nullptr,
       "no model name for this model = 2"},
      {&ModelDescHelper::GetPersonDetectionModelName, 10, "YLX", nullptr},
      {&ModelDescHelper::GetPersonDetectionModelName, 1, nullptr,
       "the code name for 1 doesn't exist"},
      {&ModelDescHelper::GetObjectDetectionModelName, 1, "YLXO", nullptr},
      {&ModelDescHelper::GetObjectDetectionModelName, -5, nullptr,
       "the code name for -5 doesn't exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + (c.name ? c.name : c.message));
    // A new sink for each case keeps the comparison below to the lines of this one lookup.
    RecordingSink sink;
    // The marker value shows whether a failing lookup wrote to its output.
    std::string name = "untouched";
    EXPECT_EQ((helper_.*c.lookup)(c.id, &name), c.name != nullptr);
    if (c.name != nullptr) {
      EXPECT_EQ(name, c.name);
      EXPECT_TRUE(sink.lines().empty());
    } else {
      EXPECT_EQ(name, "untouched");
      EXPECT_EQ(sink.messages(), std::vector<std::string>{c.message});
    }
    // An id the catalogue does not list is a description missing for the host.
    EXPECT_EQ(LastError::GetAndClear(), c.name != nullptr ? 0u : 19u);
  }
}

// Checks how a path is put together from the model folder, the engine's category folder and, for
// some models, the name found by id. For ("nn", 14) the extractor takes "fa" from face_attr and
// "FX14" from the extraction list, giving "fa/FX14/". The failing cases also fix the order of the
// checks: the extractor looks up the id before the engine, while the person detector checks
// engine, then category, then id. With "ada_face" the id plays no part, so even 12345 gives
// "ada/".
TEST_F(ModelDescHelperTest, FolderPaths) {
  Load();
  using PathOf = std::function<bool(std::string*)>;
  // Going through a const reference makes the compiler confirm that the path getters do not need a
  // mutable helper.
  const ModelDescHelper& h = helper_;
  // Each lambda fixes the engine and id and leaves only the output string open, so getters with
  // different parameters fit one table.
  struct Case {
    const char* label;
    PathOf path_of;
    const char* path;  // relative to the model directory; null: fails with `message`
    const char* message;
  };
  const Case cases[] = {
      {"pose", [&](std::string* p) { return h.GetPoseEstimatorModelPath(p); }, "pose /", nullptr},
      {"fsa", [&](std::string* p) { return h.GetPoseFsaModelPath("nn", p); }, "fsa/", nullptr},
      {"attr", [&](std::string* p) { return h.GetFaceAttrModelPath("nn", p); }, "fa/", nullptr},
      {"FA", [&](std::string* p) { return h.GetAttributeModelPath("nn", p); }, "fa/FA/", nullptr},
      {"FE", [&](std::string* p) { return h.GetEmotionModelPath("nn", p); }, "fa/FE/", nullptr},
      {"stat", [&](std::string* p) { return h.GetFacialStatModelPath("nn", p); }, "fs/", nullptr},
      {"extractor", [&](std::string* p) { return h.GetExtractorModelPath("nn", 14, p); },
       "fa/FX14/", nullptr},
      {"person", [&](std::string* p) { return h.GetPersonDetectorModelPath("nn", 10, p); },
       "pd/YLX/", nullptr},
      {"object", [&](std::string* p) { return h.GetObjectDetectorModelPath("nn", 1, p); },
       "od/YLXO/", nullptr},
      {"detector", [&](std::string* p) { return h.GetDetectorModelPath("nn", 100, p); }, "fd/SDL/",
       nullptr},
      {"landmark", [&](std::string* p) { return h.GetLandmarkDetectorModelPath("nn", 3, p); },
       "fd/LMK3/", nullptr},
      {"ada", [&](std::string* p) { return h.GetDetectorModelPath("ada_face", 12345, p); }, "ada/",
       nullptr},
      {"ada landmark",
       [&](std::string* p) { return h.GetLandmarkDetectorModelPath("ada_face", 9, p); }, "ada/",
       nullptr},

      {"unknown engine", [&](std::string* p) { return h.GetFaceAttrModelPath("gpu", p); }, nullptr,
       "the name doesn't exist, name = gpu"},
      {"engine not an object", [&](std::string* p) { return h.GetFaceAttrModelPath("text", p); },
       nullptr, "the name doesn't exist, name = text"},
      {"no fsa", [&](std::string* p) { return h.GetPoseFsaModelPath("bare", p); }, nullptr,
       "the kFacePoseFsa doesn't exist"},
      {"no attr", [&](std::string* p) { return h.GetEmotionModelPath("bare", p); }, nullptr,
       "the kFaceAttr doesn't exist"},
      {"no stat", [&](std::string* p) { return h.GetFacialStatModelPath("bare", p); }, nullptr,
       "the kFacialStat doesn't exist"},
      {"extractor code first",
       [&](std::string* p) { return h.GetExtractorModelPath("gpu", 99, p); }, nullptr,
       "the code name for 99 doesn't exist"},
      {"extractor name", [&](std::string* p) { return h.GetExtractorModelPath("gpu", 14, p); },
       nullptr, "the name doesn't exist, name = gpu"},
      {"extractor category", [&](std::string* p) { return h.GetExtractorModelPath("bare", 14, p); },
       nullptr, "the kFaceAttr doesn't exist"},
      {"person name first",
       [&](std::string* p) { return h.GetPersonDetectorModelPath("gpu", 99, p); }, nullptr,
       "the name doesn't exist, name = gpu"},
      {"person category",
       [&](std::string* p) { return h.GetPersonDetectorModelPath("bare", 99, p); }, nullptr,
       "the kPersonDetection doesn't exist"},
      {"person code", [&](std::string* p) { return h.GetPersonDetectorModelPath("nn", 99, p); },
       nullptr, "the code name for 99 doesn't exist"},
      {"object category",
       [&](std::string* p) { return h.GetObjectDetectorModelPath("bare", 1, p); }, nullptr,
       "the kPersonDetection doesn't exist"},
      {"object code", [&](std::string* p) { return h.GetObjectDetectorModelPath("nn", 2, p); },
       nullptr, "the code name for 2 doesn't exist"},
      {"detector category", [&](std::string* p) { return h.GetDetectorModelPath("bare", 100, p); },
       nullptr, "the kFaceDetection doesn't exist"},
      {"detector code", [&](std::string* p) { return h.GetDetectorModelPath("nn", 1, p); }, nullptr,
       "the code name for 1 doesn't exist"},
      {"landmark code",
       [&](std::string* p) { return h.GetLandmarkDetectorModelPath("nn", 100, p); }, nullptr,
       "the code name for 100 doesn't exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingSink sink;
    std::string path = "untouched";
    EXPECT_EQ(c.path_of(&path), c.path != nullptr);
    if (c.path != nullptr) {
      // Success is compared with the whole path, including the closing slash, so callers can
      // append a file name directly.
      EXPECT_EQ(path, model_dir_ + c.path);
      EXPECT_TRUE(sink.lines().empty());
    } else {
      EXPECT_EQ(path, "untouched");
      EXPECT_EQ(sink.messages(), std::vector<std::string>{c.message});
    }
    EXPECT_EQ(LastError::GetAndClear(), c.path != nullptr ? 0u : 19u);
  }
  // This folder name appears nowhere in the catalogue, and the getter returns it directly without
  // a success flag.
  EXPECT_EQ(helper_.GetCommonModelFolder(), model_dir_ + "common/");
}

// An absent person re-identification list has a message of its own, while an absent extraction
// list behaves like an empty one and reports the id instead.
TEST_F(ModelDescHelperTest, MissingPiecesOfTheCatalogue) {
  ASSERT_TRUE(helper_.Initialize(WriteCatalogue(R"({"nn": {}})")));
  RecordingSink sink;
  std::string text;
  EXPECT_FALSE(helper_.GetPersonReIdFeatureModelName(1, &text));
  EXPECT_EQ(LastError::GetAndClear(), 19u);
  EXPECT_FALSE(helper_.GetPoseEstimatorModelPath(&text));
  EXPECT_EQ(LastError::GetAndClear(), 19u);
  EXPECT_FALSE(helper_.GetFaceIdFeatureModelName(1, &text));  // a missing list is an empty one
  EXPECT_EQ(LastError::GetAndClear(), 19u);
  // Comparing the whole vector fixes the number of lines as well as their order, so a second line
  // from an inner call would fail the test.
  EXPECT_EQ(sink.messages(), (std::vector<std::string>{"invalid person reid model list",
                                                       "the kFacePose doesn't exist",
                                                       "no model name for this model = 1"}));
}

// Valid JSON of the wrong shape must load and then behave as if the entries were absent. Id 0 is
// chosen because it would be a valid index into ["REID"]; ids have to be looked up as keys, not as
// positions.
TEST_F(ModelDescHelperTest, ListsAndRootsOfTheWrongTypeHaveNoEntries) {
  std::string text;
  ASSERT_TRUE(helper_.Initialize(WriteCatalogue(R"({"person_reid_model_list": ["REID"],
                                                    "face_extraction_model_list": "FX"})")));
  RecordingSink sink;
  EXPECT_FALSE(helper_.GetPersonReIdFeatureModelName(0, &text));
  EXPECT_FALSE(helper_.GetFaceIdFeatureModelName(0, &text));
  // The root is an array that contains the right words as plain values. It parses, so Initialize
  // succeeds, but it has no members to find.
  ASSERT_TRUE(helper_.Initialize(WriteCatalogue(R"(["nn", "face_pose"])")));
  EXPECT_FALSE(helper_.GetFaceAttrModelPath("nn", &text));
  EXPECT_FALSE(helper_.GetPoseEstimatorModelPath(&text));
  EXPECT_EQ(sink.messages(),
            (std::vector<std::string>{
                "invalid person reid model list", "no model name for this model = 0",
                "the name doesn't exist, name = nn", "the kFacePose doesn't exist"}));
}

// Covers the operations that test for initialisation first. GetPersonDetectionModelName is not in
// the list, since it answers with a missing code name when no catalogue is loaded.
TEST_F(ModelDescHelperTest, EveryCheckedOperationRefusesBeforeInitialize) {
  RecordingSink sink;
  std::string text = "untouched";
  EXPECT_FALSE(helper_.GetFaceIdFeatureModelName(14, &text));
  EXPECT_FALSE(helper_.GetFaceLandmarkModelName(3, &text));
  EXPECT_FALSE(helper_.GetFaceDetectionModelName(10, &text));
  EXPECT_FALSE(helper_.GetPersonReIdFeatureModelName(1, &text));
  EXPECT_FALSE(helper_.GetNirAntispoofingModelName(1, &text));
  EXPECT_FALSE(helper_.GetPoseEstimatorModelPath(&text));
  EXPECT_FALSE(helper_.GetPoseFsaModelPath("nn", &text));
  EXPECT_FALSE(helper_.GetFaceAttrModelPath("nn", &text));
  EXPECT_FALSE(helper_.GetAttributeModelPath("nn", &text));
  EXPECT_FALSE(helper_.GetEmotionModelPath("nn", &text));
  EXPECT_FALSE(helper_.GetFacialStatModelPath("nn", &text));
  EXPECT_FALSE(helper_.GetExtractorModelPath("nn", 14, &text));
  EXPECT_FALSE(helper_.GetPersonDetectorModelPath("nn", 10, &text));
  EXPECT_FALSE(helper_.GetObjectDetectorModelPath("nn", 1, &text));
  EXPECT_FALSE(helper_.GetDetectorModelPath("ada_face", 10, &text));
  EXPECT_FALSE(helper_.GetLandmarkDetectorModelPath("nn", 3, &text));
  // Sixteen calls must give sixteen lines. A path getter that relies on another getter may
  // therefore not report the same refusal twice.
  EXPECT_EQ(sink.messages(), std::vector<std::string>(16, "non-inited"));
  EXPECT_EQ(LastError::GetAndClear(), 0u) << "no catalogue asked is no description missing";
  EXPECT_EQ(text, "untouched");
  // Finalize succeeds even though Initialize was not called.
  EXPECT_TRUE(helper_.Finalize());
}

// A public operation may do its work through inner helpers, but the log line has to carry the name
// of the operation the host called. The test reads the full line text here, because the tag with
// the function name is not part of the bare message.
TEST_F(ModelDescHelperTest, FailureLinesNameThePublicOperation) {
  RecordingSink sink;
  std::string text;
  EXPECT_FALSE(helper_.GetFaceIdFeatureModelName(14, &text));
  // The folder exists but has no model.json yet, so this call has to come before Load, which
  // writes the file.
  EXPECT_FALSE(helper_.Initialize(dir_.path().string() + "/"));
  Load();
  EXPECT_FALSE(helper_.GetExtractorModelPath("gpu", 14, &text));
  EXPECT_FALSE(helper_.GetLandmarkDetectorModelPath("nn", 100, &text));
  const auto texts = sink.texts();
  const char* const functions[] = {"GetFaceIdFeatureModelName", "Initialize",
                                   "GetExtractorModelPath", "GetLandmarkDetectorModelPath"};
  // Also shows that Load logged nothing, and keeps the loop within the four expected names.
  ASSERT_EQ(texts.size(), 4u);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_NE(texts[i].find(std::string("][") + functions[i] + "]["), std::string::npos)
        << texts[i];
  }
}

}  // namespace
}  // namespace HVF
