/*
 * Turns model ids and inference-engine names into model names and folder paths, using the
 * catalogue that Initialize parses from the model directory. The public getters are thin: they
 * pass their own name and the list or category to shared lookups, which log under that name. An
 * entry missing from the catalogue is logged and stored as the last error, and the output is
 * written only once every part has been found. Paths are joined from the model directory, the
 * category folder and, where used, a code name or fixed sub-folder, and end in a slash.
 */
#include "ondra/common/model_desc_helper.h"

#include <cstdint>
#include <vector>

#include "hv_utility/file/file_utils.h"
#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/last_error.h"
#include "hv_utility/logging/log_message.h"

namespace HVF {

// A category key of an inference-engine entry and the report when it is missing.
struct ModelCategory {
  const char* key;
  const char* missing;
};

namespace {

constexpr char kModelDescFile[] = "model.json";
constexpr char kAdaFaceName[] = "ada_face";

constexpr char kFaceExtractionList[] = "face_extraction_model_list";
constexpr char kFaceLandmarkList[] = "face_landmark_model_list";
constexpr char kFaceDetectionList[] = "face_detection_model_list";
constexpr char kPersonReIdList[] = "person_reid_model_list";
constexpr char kPersonDetectionList[] = "person_detection_model_list";
constexpr char kNirAntispoofingList[] = "nir_antispoofing_model_list";
constexpr char kObjectDetectionList[] = "object_detection_model_list";
constexpr char kFacePose[] = "face_pose";

// Both formats are filled with the id alone in LookUpModelName, so each must keep exactly one %d.
constexpr char kNoModelName[] = "no model name for this model = %d";
constexpr char kNoCodeName[] = "the code name for %d doesn't exist";

// Object detection reports a missing category with the person detection text.
const ModelCategory kFaceDetection{"face_detection", "the kFaceDetection doesn't exist"};
// Serves several getters: the attribute and emotion paths add a fixed sub-folder to this folder,
// and the extractor path adds a code name.
const ModelCategory kFaceAttr{"face_attr", "the kFaceAttr doesn't exist"};
const ModelCategory kFacialStat{"facial_stat", "the kFacialStat doesn't exist"};
const ModelCategory kFsaNet{"fsa_net", "the kFacePoseFsa doesn't exist"};
const ModelCategory kPersonDetection{"person_detection", "the kPersonDetection doesn't exist"};
const ModelCategory kObjectDetection{"object_detection", "the kPersonDetection doesn't exist"};

// A catalogue without the entry asked for cannot serve the model any more than a missing one:
// both store last error 19, so that the host reports a runtime file, not a memory failure.
bool EntryMissing() {
  // Returning false here lets a lookup store the error and fail in one statement.
  hv_utility::LastError::Set(hv_utility::LastError::kModelDescMissing);
  return false;
}

}  // namespace

ModelDescHelper::ModelDescHelper() = default;

ModelDescHelper::~ModelDescHelper() { Finalize(); }

bool ModelDescHelper::Initialize(const std::string& model_dir) {
  // Drops the earlier catalogue first, so that a failed call leaves the helper non-inited instead
  // of serving the old directory.
  Finalize();
  // The name is appended directly, so `model_dir` must end with a separator; the getters' paths
  // rely on the same.
  const std::string path = model_dir + kModelDescFile;
  std::vector<uint8_t> text;
  if (!hv_utility::fileutils::ReadWholeFile(path, &text)) {
    HV_LOGF(ERROR, "model desc doesn't exist, path = %s", path.c_str());
    hv_utility::LastError::Set(hv_utility::LastError::kModelDescMissing);
    return false;
  }
  // The parser reads up to a terminating zero, which the file's bytes do not bring. It is added
  // before the data pointer is taken, as growing the vector may move its storage.
  text.push_back('\0');
  auto document = std::make_unique<rapidjson::Document>();
  // Iterative: the nesting depth of the file must not be the depth of our stack.
  document->Parse<rapidjson::kParseIterativeFlag>(reinterpret_cast<const char*>(text.data()));
  if (document->HasParseError()) {
    HV_LOGF(ERROR, "failed to parse %s, error code = %u", path.c_str(),
            static_cast<unsigned>(document->GetParseError()));
    hv_utility::LastError::Set(hv_utility::LastError::kModelDescMissing);
    return false;
  }
  // Set together and only after a clean parse: `initialized_` thus implies a document, which lets
  // lookups dereference `document_` after CheckInitialized. The root's type is not tested here; if
  // it is not an object, Initialize succeeds and each lookup then reports a missing entry.
  document_ = std::move(document);
  model_dir_ = model_dir;
  initialized_ = true;
  return true;
}

// May be called repeatedly; the destructor and each Initialize call it too. Pointers obtained from
// the document end with it.
bool ModelDescHelper::Finalize() {
  document_.reset();
  model_dir_.clear();
  initialized_ = false;
  return true;
}

// Makes no initialization check: after Finalize the directory is empty and the result is just
// "common/".
std::string ModelDescHelper::GetCommonModelFolder() const { return model_dir_ + "common/"; }

bool ModelDescHelper::GetFaceIdFeatureModelName(int32_t id, std::string* name) const {
  // `__func__` is expanded here, so the log names this getter and not the shared lookup.
  return CheckInitialized(__func__) &&
         LookUpModelName(__func__, kFaceExtractionList, id, kNoModelName, name);
}

bool ModelDescHelper::GetFaceLandmarkModelName(int32_t id, std::string* name) const {
  return CheckInitialized(__func__) &&
         LookUpModelName(__func__, kFaceLandmarkList, id, kNoModelName, name);
}

bool ModelDescHelper::GetFaceDetectionModelName(int32_t id, std::string* name) const {
  return CheckInitialized(__func__) &&
         LookUpModelName(__func__, kFaceDetectionList, id, kNoModelName, name);
}

bool ModelDescHelper::GetPersonReIdFeatureModelName(int32_t id, std::string* name) const {
  if (!CheckInitialized(__func__)) return false;
  const rapidjson::Value* list = FindMember(*document_, kPersonReIdList);
  // Tested apart from the id, so that an absent or malformed list gets its own message; the shared
  // lookup would report it as an unknown id.
  if (list == nullptr || !list->IsObject()) {
    HV_LOG(ERROR) << "invalid person reid model list";
    return EntryMissing();
  }
  return LookUpModelName(__func__, kPersonReIdList, id, kNoModelName, name);
}

bool ModelDescHelper::GetNirAntispoofingModelName(int32_t id, std::string* name) const {
  return CheckInitialized(__func__) &&
         LookUpModelName(__func__, kNirAntispoofingList, id, kNoModelName, name);
}

bool ModelDescHelper::GetPersonDetectionModelName(int32_t id, std::string* name) const {
  // No CheckInitialized here: without a document FindCodeName returns null, so the call fails as a
  // missing entry, with the last error set, and not as "non-inited".
  return LookUpModelName(__func__, kPersonDetectionList, id, kNoCodeName, name);
}

bool ModelDescHelper::GetObjectDetectionModelName(int32_t id, std::string* name) const {
  return LookUpModelName(__func__, kObjectDetectionList, id, kNoCodeName, name);
}

bool ModelDescHelper::GetPoseEstimatorModelPath(std::string* path) const {
  if (!CheckInitialized(__func__)) return false;
  // This folder name sits at the root of the catalogue, not under an engine's entry, which is why
  // the method takes no engine name.
  const char* folder = FindString(*document_, kFacePose);
  if (folder == nullptr) {
    HV_LOG(ERROR) << "the kFacePose doesn't exist";
    return EntryMissing();
  }
  *path = model_dir_ + folder + "/";
  return true;
}

bool ModelDescHelper::GetPoseFsaModelPath(const std::string& ie_name, std::string* path) const {
  return CategoryPath(__func__, ie_name, kFsaNet, nullptr, path);
}

bool ModelDescHelper::GetFaceAttrModelPath(const std::string& ie_name, std::string* path) const {
  return CategoryPath(__func__, ie_name, kFaceAttr, nullptr, path);
}

bool ModelDescHelper::GetAttributeModelPath(const std::string& ie_name, std::string* path) const {
  // With the directory "/m/" and the folder "attr" this gives "/m/attr/FA/".
  return CategoryPath(__func__, ie_name, kFaceAttr, "FA", path);
}

bool ModelDescHelper::GetEmotionModelPath(const std::string& ie_name, std::string* path) const {
  return CategoryPath(__func__, ie_name, kFaceAttr, "FE", path);
}

bool ModelDescHelper::GetFacialStatModelPath(const std::string& ie_name, std::string* path) const {
  return CategoryPath(__func__, ie_name, kFacialStat, nullptr, path);
}

bool ModelDescHelper::GetExtractorModelPath(const std::string& ie_name, int32_t id,
                                            std::string* path) const {
  if (!CheckInitialized(__func__)) return false;
  // The code name is checked before the folder here, unlike the detector paths.
  std::string code;
  // The order decides only which error is logged when both the code and the folder are missing.
  if (!LookUpCodeName(__func__, kFaceExtractionList, id, &code)) return false;
  std::string folder;
  if (!FindCategoryFolder(__func__, ie_name, kFaceAttr, &folder)) return false;
  *path = model_dir_ + folder + "/" + code + "/";
  return true;
}

bool ModelDescHelper::GetPersonDetectorModelPath(const std::string& ie_name, int32_t id,
                                                 std::string* path) const {
  return CategoryCodePath(__func__, ie_name, kPersonDetection, kPersonDetectionList, id, path);
}

bool ModelDescHelper::GetObjectDetectorModelPath(const std::string& ie_name, int32_t id,
                                                 std::string* path) const {
  return CategoryCodePath(__func__, ie_name, kObjectDetection, kObjectDetectionList, id, path);
}

bool ModelDescHelper::GetDetectorModelPath(const std::string& ie_name, int32_t id,
                                           std::string* path) const {
  return FaceDetectionPath(__func__, ie_name, kFaceDetectionList, id, path);
}

bool ModelDescHelper::GetLandmarkDetectorModelPath(const std::string& ie_name, int32_t id,
                                                   std::string* path) const {
  return FaceDetectionPath(__func__, ie_name, kFaceLandmarkList, id, path);
}

const rapidjson::Value* ModelDescHelper::FindMember(const rapidjson::Value& object,
                                                    const char* name) const {
  // rapidjson requires an object for a member search, so any other type is answered as an absent
  // member.
  if (!object.IsObject()) return nullptr;
  const auto member = object.FindMember(name);
  return member == object.MemberEnd() ? nullptr : &member->value;
}

// The text belongs to the document and is valid only until the next Initialize or Finalize; the
// lookups copy it into strings. A value of another type counts as absent.
const char* ModelDescHelper::FindString(const rapidjson::Value& object, const char* name) const {
  const rapidjson::Value* value = FindMember(object, name);
  return value != nullptr && value->IsString() ? value->GetString() : nullptr;
}

const char* ModelDescHelper::FindCodeName(const char* list, int32_t id) const {
  // Covers the getters that do not check for initialization.
  if (!document_) return nullptr;
  const rapidjson::Value* models = FindMember(*document_, list);
  if (models == nullptr) return nullptr;
  // JSON keys are text, so the id is looked up in decimal: 7 as "7", -1 as "-1".
  return FindString(*models, std::to_string(id).c_str());
}

bool ModelDescHelper::FindCategoryFolder(const char* caller, const std::string& ie_name,
                                         const ModelCategory& category, std::string* folder) const {
  // Dereferences the document unchecked: callers must have passed CheckInitialized.
  const rapidjson::Value* entry = FindMember(*document_, ie_name.c_str());
  if (entry == nullptr || !entry->IsObject()) {
    HV_LOG_IN(caller, ERROR) << hv_utility::FormatLogText("the name doesn't exist, name = %s",
                                                          ie_name.c_str());
    return EntryMissing();
  }
  const char* text = FindString(*entry, category.key);
  if (text == nullptr) {
    HV_LOG_IN(caller, ERROR) << category.missing;
    return EntryMissing();
  }
  *folder = text;
  return true;
}

bool ModelDescHelper::LookUpModelName(const char* caller, const char* list, int32_t id,
                                      const char* format, std::string* name) const {
  // An absent list, an id not in it and a value that is not a string all come back as null and
  // give the same report.
  const char* code = FindCodeName(list, id);
  if (code == nullptr) {
    HV_LOG_IN(caller, ERROR) << hv_utility::FormatLogText(format, id);
    return EntryMissing();
  }
  *name = code;
  return true;
}

bool ModelDescHelper::LookUpCodeName(const char* caller, const char* list, int32_t id,
                                     std::string* name) const {
  return LookUpModelName(caller, list, id, kNoCodeName, name);
}

// `sub_folder` may be null, which leaves the path at the category folder.
bool ModelDescHelper::CategoryPath(const char* caller, const std::string& ie_name,
                                   const ModelCategory& category, const char* sub_folder,
                                   std::string* path) const {
  if (!CheckInitialized(caller)) return false;
  std::string folder;
  if (!FindCategoryFolder(caller, ie_name, category, &folder)) return false;
  *path = model_dir_ + folder + "/";
  if (sub_folder != nullptr) *path += std::string(sub_folder) + "/";
  return true;
}

// The path takes the form directory, folder, code: "/m/", "det" and "abc" give "/m/det/abc/". The
// folder is looked up before the code, so a missing engine or category is reported first.
bool ModelDescHelper::CategoryCodePath(const char* caller, const std::string& ie_name,
                                       const ModelCategory& category, const char* list, int32_t id,
                                       std::string* path) const {
  if (!CheckInitialized(caller)) return false;
  std::string folder;
  if (!FindCategoryFolder(caller, ie_name, category, &folder)) return false;
  std::string code;
  if (!LookUpCodeName(caller, list, id, &code)) return false;
  *path = model_dir_ + folder + "/" + code + "/";
  return true;
}

bool ModelDescHelper::FaceDetectionPath(const char* caller, const std::string& ie_name,
                                        const char* list, int32_t id, std::string* path) const {
  // This one engine keeps its files directly in the category folder: the id is not looked up, so
  // an unknown id does not fail here.
  if (ie_name != kAdaFaceName)
    return CategoryCodePath(caller, ie_name, kFaceDetection, list, id, path);
  return CategoryPath(caller, ie_name, kFaceDetection, nullptr, path);
}

// Logs under the caller's name but, unlike a missing entry, leaves the last error as it was.
bool ModelDescHelper::CheckInitialized(const char* caller) const {
  if (initialized_) return true;
  HV_LOG_IN(caller, ERROR) << "non-inited";
  return false;
}

}  // namespace HVF
