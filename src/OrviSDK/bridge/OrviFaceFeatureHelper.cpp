/*
 * Keeps two tables and answers feature questions from them: schemes_, the engine's thresholds per
 * speed level, and similarities_, the calibration curves per feature type. Initialize has to
 * succeed before schemes can be looked up or features compared; it binds the engine and has
 * FillTables load both tables. A lookup turns a feature type and subtype into a speed level, finds
 * that level in schemes_ and shapes the answer in SchemeOfLevel. A comparison runs the same
 * lookup, then turns its confidence into a similarity through the curve. One recursive mutex
 * guards the state, since the public methods call each other while holding it. Serialising and
 * deserialising use neither table and work without Initialize.
 */
#include "OrviPropertyValue.h"
#include "OrviFaceFeatureHelper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "CombinedFaceFeatureScheme.h"
#include "FaceUtils.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviSDK/FR_Result.h"
#include "hv_utility/json/json_utility.h"

namespace {

// The speed levels whose schemes the helper tabulates, in table order.
constexpr int32_t kFeatureHelperLevels[] = {10, 11, 12,  13, 14, 15, 16, 17,
                                            18, 19, 999, 20, 21, 22, 23, 24};
// Model names of the calibration file, in table order.
constexpr const char* kFeatureHelperSimilarityModels[] = {"H5",   "H6",  "H10", "VH5", "VH6",
                                                          "VH10", "UH5", "UH6", "UH10"};
// Pairs a member name in the calibration file with the similarity that the distance stored under
// it stands for.
struct FeatureHelperSimilarityKey {
  const char* key;
  float similarity;
};
// Ordered by falling similarity. LoadSimilarityCurves walks it with the index of SimilarityCurve's
// arrays, so the entry count must stay equal to their length of 8.
constexpr FeatureHelperSimilarityKey kFeatureHelperSimilarityKeys[8] = {
    {"top_10", 1.0f},       {"far_0.000001", 0.95f}, {"far_0.000010", 0.9f}, {"far_0.000100", 0.8f},
    {"far_0.001000", 0.7f}, {"far_0.010000", 0.5f},  {"low_10", 0.1f},       {"max_distance", 0.0f},
};
// Appended to modelDir_ by plain string concatenation, which is why it has no leading slash.
constexpr const char kFeatureHelperCalibrationFile[] =
    "face_feature_threshold/model_threshold.json";

// A calibration point as the engine reads its own thresholds: numbers and booleans count,
// anything else (or nothing) reads as 0.
float FeatureHelperCalibrationValue(const Json::Value& entry, const char* key) {
  // JsonCpp allows member access by name only on objects and null, so a model entry that is a
  // string or a number has to be turned away before the lookup.
  if (!entry.isObject()) return 0.0f;
  const Json::Value& value = entry[key];
  // A missing key yields a null value here, which is neither numeric nor boolean and so reads as
  // 0.
  if (!value.isNumeric() && !value.isBool()) return 0.0f;
  const float number = value.asFloat();
  // A number beyond the range of float, such as 1e39, can turn infinite in the conversion; it then
  // counts as 0 and keeps the curve finite.
  return std::isfinite(number) ? number : 0.0f;
}

}  // namespace

bool OrviFaceFeatureHelper::CreateInstance(IOrviFaceFeatureHelper** out) {
  return BaseObject::CreateRefCounted<OrviFaceFeatureHelper>(out);
}

bool OrviFaceFeatureHelper::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviFaceFeatureHelper*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

// Stores the paths, binds an engine and fills the tables under one lock. All three paths must be
// non-empty, although only appBundlePath_ is used further on, to bind the engine and find the
// models.
int32_t OrviFaceFeatureHelper::Initialize(const FR_FaceFeatureHelperConfig* config) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  appBundlePath_ = OrviPropertyValue::OrEmpty(config->appBundlePath);
  appDataPath_ = OrviPropertyValue::OrEmpty(config->appDataPath);
  appCachePath_ = OrviPropertyValue::OrEmpty(config->appCachePath);
  ORVI_LOG(INFO) << "appBundlePath=" << appBundlePath_ << ","
                 << "appDataPath=" << appDataPath_ << ","
                 << "appCachePath=" << appCachePath_;
  if (appBundlePath_.empty() || appDataPath_.empty() || appCachePath_.empty()) {
    return FR_CONFIG_ERROR;
  }
  try {
    auto ondra = std::make_shared<HVOndra>(std::make_shared<HVOndraLib>(appBundlePath_));
    // Checked on the local object, so a failed binding leaves an engine from an earlier call in
    // place.
    if (ondra->engine == nullptr) return FR_FAIL;
    ondra_ = std::move(ondra);
    // The closing slash matters because LoadSimilarityTable appends the file name directly. A
    // bundle path of /app gives /app/model/. Both ondra_ and modelDir_ must be set before
    // FillTables, which reads them.
    modelDir_ = (std::filesystem::path(appBundlePath_) / "model").string() + "/";
    return FillTables();
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}

// Builds the scheme list of each speed level: the scheme of subtype 0 from the ordinary model,
// then that of subtype 2 from the mask model. Expects mutex_ to be held. Running it again replaces
// a level's list instead of adding to it.
int32_t OrviFaceFeatureHelper::FillTables() {
  if (ondra_ == nullptr) return FR_OUT_OF_MEMORY;
  if (ondra_->engine == nullptr) return FR_FAIL;
  if (ondra_->InitializeOnce() != 0) return FR_FAIL;
  for (const int32_t level : kFeatureHelperLevels) {
    const int32_t model = OndraUtils::ToHVFExtractionModelSpeedLevel(level);
    int32_t type = 0;
    int32_t subType = 0;
    const int32_t result = OndraUtils::ToFeatureType(level, &type, &subType);
    // One level without a feature type ends the whole fill; the levels stored before it stay in
    // schemes_.
    if (result != 0) return result;
    std::vector<FR_FaceFeatureScheme> list;
    HVF::HVFFaceFeatureInfo info{};
    // Model 0 means that the level has no such model, so the engine is not asked. A threshold the
    // engine can't deliver is no error either; the list just stays shorter.
    if (model != 0 && ondra_->engine->GetFaceIdFeatureThreshold(model, modelDir_.c_str(), &info)) {
      list.push_back(FaceUtils::ToFaceFeatureScheme(info, type, 0));
    }
    const int32_t maskModel = OndraUtils::ToHVFMaskExtractionModelSpeedLevel(level);
    if (maskModel != 0 &&
        ondra_->engine->GetFaceIdFeatureThreshold(maskModel, modelDir_.c_str(), &info)) {
      // Goes in after the ordinary scheme, because SchemeOfLevel reads the front entry for
      // subtypes other than 2.
      list.push_back(FaceUtils::ToFaceFeatureScheme(info, type, 2));
    }
    // Stored even when the list is empty; SchemeOfLevel treats an empty list like a level that
    // isn't there.
    schemes_[level] = std::move(list);
  }
  // The result is dropped on purpose of the flow: without a usable calibration file, schemes and
  // confidences still work and only similarities are missing.
  LoadSimilarityTable();
  return FR_OK;
}

int32_t OrviFaceFeatureHelper::LoadSimilarityTable() {
  return LoadSimilarityCurves(modelDir_ + kFeatureHelperCalibrationFile, &similarities_);
}

int32_t OrviFaceFeatureHelper::LoadSimilarityCurves(const std::string& file,
                                                    std::map<int32_t, SimilarityCurve>* table) {
  Json::Value root;
  if (!hv_utility::ParseJsonFile(file, &root)) return FR_UNEXPECTED;
  // Another root has no members to read: the file is malformed.
  if (!root.isObject()) return FR_UNEXPECTED;
  // A model absent from the file still gets a curve, with all eight distances 0, because its null
  // entry reads as 0 for each key. Names that map to no feature type are skipped.
  for (const char* name : kFeatureHelperSimilarityModels) {
    int32_t type = 0;
    if (OndraUtils::ToFeatureType(name, nullptr, &type, nullptr, 0) != 0) continue;
    const Json::Value& entry = root[name];
    SimilarityCurve curve;
    for (size_t i = 0; i < curve.distances.size(); ++i) {
      curve.distances[i] =
          FeatureHelperCalibrationValue(entry, kFeatureHelperSimilarityKeys[i].key);
      curve.similarities[i] = kFeatureHelperSimilarityKeys[i].similarity;
    }
    (*table)[type] = curve;
  }
  return FR_OK;
}

// Finds the curve by feature type and leaves the mapping between its distances and similarities to
// FaceUtils. It takes no lock, so a caller that passes similarities_ must hold mutex_, as
// CompareFaceFeature does.
int32_t OrviFaceFeatureHelper::ConvertConfidenceToSimilarity(
    const std::map<int32_t, SimilarityCurve>& table, int32_t featureType, float confidence,
    float* similarity) {
  const auto found = table.find(featureType);
  if (found == table.end()) return FR_NOT_SUPPORT;
  const SimilarityCurve& curve = found->second;
  *similarity = FaceUtils::ConvertConfidenceToSimilarity(
      curve.distances.data(), curve.distances.size(), curve.similarities.data(),
      curve.similarities.size(), confidence, FaceUtils::SimilarityRounding::kStepwise);
  return FR_OK;
}

// Empties the tables but keeps ondra_. Afterwards a supported level gives FR_INVALID_ARGUMENT, not
// FR_NOT_INIT, until Initialize fills the tables again.
int32_t OrviFaceFeatureHelper::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  schemes_.clear();
  similarities_.clear();
  return FR_OK;
}

int32_t OrviFaceFeatureHelper::SetProperty(const char* key, void*, void*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return key == nullptr ? FR_INVALID_ARGUMENT : FR_OK;
}

int32_t OrviFaceFeatureHelper::GetProperty(const char* key, void*, void*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return key == nullptr ? FR_INVALID_ARGUMENT : FR_OK;
}

// Common end of both GetFeatureScheme overloads, which hold mutex_ and have checked ondra_. The
// level decides which list is read, while type and subType only label the result.
int32_t OrviFaceFeatureHelper::SchemeOfLevel(int32_t level, int32_t type, int32_t subType,
                                             FR_FaceFeatureScheme* out) {
  bool supported = false;
  OndraUtils::IsSupportedExtractModelSpeedLevel(level, &supported);
  if (!supported) return FR_NOT_SUPPORT_DEPRECATED;
  const auto found = schemes_.find(level);
  if (found == schemes_.end() || found->second.empty()) return FR_INVALID_ARGUMENT;
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  const std::vector<FR_FaceFeatureScheme>& list = found->second;
  if (subType == 2) {
    // The combined scheme is built from the ordinary and the mask scheme together, so a level that
    // has only one of them is refused.
    if (list.size() < 2) return FR_INVALID_ARGUMENT;
    int32_t result = FR_OK;
    FaceUtils::CombinedFaceFeatureScheme combined(type, 2, 1, list, &result);
    // The constructor reports through result, which has to be checked before the combined scheme
    // is read.
    if (result != FR_OK) return result;
    *out = combined.GetCombinedFaceFeatureScheme();
    return FR_OK;
  }
  // Only the thresholds, the type and the subtype are written on this path; anything else in out
  // stays as the caller left it.
  std::memcpy(out->precisionThreshold, list.front().precisionThreshold,
              sizeof(out->precisionThreshold));
  out->featureType = type;
  out->featureSubType = subType;
  return FR_OK;
}

int32_t OrviFaceFeatureHelper::GetFeatureScheme(int32_t featureType, int32_t featureSubType,
                                                FR_FaceFeatureScheme* out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (ondra_ == nullptr) return FR_NOT_INIT;
  const int32_t level = OndraUtils::ToExtractModelSpeedLevel(featureType, featureSubType);
  return SchemeOfLevel(level, featureType, featureSubType, out);
}

// Works in the other direction from the overload above: the level is given, and the type and
// subtype written to out are derived from it.
int32_t OrviFaceFeatureHelper::GetFeatureScheme(int32_t speedLevel, FR_FaceFeatureScheme* out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (ondra_ == nullptr) return FR_NOT_INIT;
  if (speedLevel == 0) return FR_INVALID_ARGUMENT;
  int32_t type = 0;
  int32_t subType = 0;
  const int32_t result = OndraUtils::ToFeatureType(speedLevel, &type, &subType);
  if (result != 0) return result;
  return SchemeOfLevel(speedLevel, type, subType, out);
}

int32_t OrviFaceFeatureHelper::SerializeFaceFeature(const FR_FaceFeature& feature,
                                                    BaseObject::IBlob** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  if (feature.size < sizeof(FR_FaceFeature)) return FR_INCONSISTENT_VERSION;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return FaceUtils::SerializeFaceFeature(feature, out);
}

int32_t OrviFaceFeatureHelper::DeserializeFaceFeature(const uint8_t* bytes, uint32_t length,
                                                      FR_FaceFeature* out) {
  if (bytes == nullptr || out == nullptr) return FR_INVALID_ARGUMENT;
  // The size is an input here: the caller sets it before the call, so that a record smaller than
  // this structure is never written to.
  if (out->size < sizeof(FR_FaceFeature)) return FR_INCONSISTENT_VERSION;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return FaceUtils::DeserializeFaceFeature(bytes, length, out);
}

// Fills three results in order: confidence, then scheme, then similarity. A failure in the scheme
// step therefore returns an error with the confidence already written.
int32_t OrviFaceFeatureHelper::CompareFaceFeature(const FR_FaceFeature* a, const FR_FaceFeature* b,
                                                  FR_FaceFeatureScheme* scheme, float* confidence,
                                                  float* similarity) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (ondra_ == nullptr) return FR_NOT_INIT;
  if (a == nullptr || b == nullptr || confidence == nullptr) return FR_INVALID_ARGUMENT;
  if (scheme == nullptr || similarity == nullptr) return FR_INVALID_ARGUMENT;
  if (a->size < sizeof(FR_FaceFeature) || b->size < sizeof(FR_FaceFeature)) {
    return FR_INCONSISTENT_VERSION;
  }
  // Features of different type or subtype come from different models, so their comparison would
  // mean nothing.
  if (a->featureType != b->featureType || a->featureSubType != b->featureSubType) {
    return FR_FEATURE_SIZE_MISMATCH;
  }
  const int32_t level = OndraUtils::ToExtractModelSpeedLevel(a->featureType, a->featureSubType);
  if (level == -1) return FR_NOT_SUPPORT_DEPRECATED;
  const auto found = schemes_.find(level);
  if (found == schemes_.end()) return FR_INVALID_ARGUMENT;
  const int32_t compared = FaceUtils::CompareFaceFeature(a, b, found->second, confidence);
  if (compared < 0) return compared;
  // Locks mutex_ a second time on this thread, which works only because the mutex is recursive.
  const int32_t result = GetFeatureScheme(a->featureType, a->featureSubType, scheme);
  if (result == FR_OK) {
    // A type without a curve doesn't fail the comparison; similarity then keeps the value the
    // caller gave it.
    ConvertConfidenceToSimilarity(similarities_, a->featureType, *confidence, similarity);
  }
  return result;
}

int32_t OrviFaceFeatureHelper::CompareFaceFeature(const uint8_t* a, uint32_t lengthA,
                                                  const uint8_t* b, uint32_t lengthB,
                                                  FR_FaceFeatureScheme* scheme, float* confidence,
                                                  float* similarity) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (a == nullptr || b == nullptr) return FR_INVALID_ARGUMENT;
  try {
    auto first = std::make_unique<FR_FaceFeature>();
    auto second = std::make_unique<FR_FaceFeature>();
    // Both sizes must be filled in by hand, as the overload called at the end rejects records
    // whose size is below that of the structure.
    first->size = sizeof(FR_FaceFeature);
    second->size = sizeof(FR_FaceFeature);
    int32_t result = FaceUtils::DeserializeFaceFeature(a, lengthA, first.get());
    if (result != FR_OK) return result;
    result = FaceUtils::DeserializeFaceFeature(b, lengthB, second.get());
    if (result != FR_OK) return result;
    // The engine check and the null checks of the three outputs happen in this call, so
    // undecodable bytes are reported before a missing Initialize.
    return CompareFaceFeature(first.get(), second.get(), scheme, confidence, similarity);
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}
