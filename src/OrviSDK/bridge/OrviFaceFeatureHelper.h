// The feature helper object (type id 402): feature schemes, the serialised feature record and
// feature comparison without a recognizer. It binds an engine of its own only to read each
// model's false-accept distances, and calibrates confidences into similarities from the model
// folder's threshold file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HVOndra.h"
#include "OrviSDK/IOrviFaceFeatureHelper.h"
#include "RefCountedObject.h"

class OrviFaceFeatureHelper : public BaseObject::RefCountedObject<IOrviFaceFeatureHelper> {
 public:
  static bool CreateInstance(IOrviFaceFeatureHelper** out);
  // Ids 0 and 1.
  bool QueryInterface(const uint32_t& id, void** out) override;

  int32_t Initialize(const FR_FaceFeatureHelperConfig* config) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t GetFeatureScheme(int32_t featureType, int32_t featureSubType,
                           FR_FaceFeatureScheme* out) override;
  int32_t GetFeatureScheme(int32_t speedLevel, FR_FaceFeatureScheme* out) override;
  int32_t SerializeFaceFeature(const FR_FaceFeature& feature, BaseObject::IBlob** out) override;
  int32_t DeserializeFaceFeature(const uint8_t* bytes, uint32_t length,
                                 FR_FaceFeature* out) override;
  int32_t CompareFaceFeature(const FR_FaceFeature* a, const FR_FaceFeature* b,
                             FR_FaceFeatureScheme* scheme, float* confidence,
                             float* similarity) override;
  int32_t CompareFaceFeature(const uint8_t* a, uint32_t lengthA, const uint8_t* b, uint32_t lengthB,
                             FR_FaceFeatureScheme* scheme, float* confidence,
                             float* similarity) override;

  // Calibration points of one feature type: distances grow, similarities fall.
  struct SimilarityCurve {
    std::array<float, 8> distances{};
    std::array<float, 8> similarities{};
  };
  // 0 and the similarity, or -11 (nothing written) without a curve for the type.
  // Reads every model's curve from a threshold file: 0, or -6 (table untouched) when the file is
  // missing, unreadable or not a JSON object.
  static int32_t LoadSimilarityCurves(const std::string& file,
                                      std::map<int32_t, SimilarityCurve>* table);
  static int32_t ConvertConfidenceToSimilarity(const std::map<int32_t, SimilarityCurve>& table,
                                               int32_t featureType, float confidence,
                                               float* similarity);

 private:
  int32_t FillTables();
  int32_t LoadSimilarityTable();
  int32_t SchemeOfLevel(int32_t level, int32_t type, int32_t subType, FR_FaceFeatureScheme* out);

  std::recursive_mutex mutex_;
  std::string appBundlePath_;
  std::string appDataPath_;
  std::string appCachePath_;
  std::string modelDir_;
  std::shared_ptr<HVOndra> ondra_;
  std::map<int32_t, std::vector<FR_FaceFeatureScheme>> schemes_;
  std::map<int32_t, SimilarityCurve> similarities_;
};
