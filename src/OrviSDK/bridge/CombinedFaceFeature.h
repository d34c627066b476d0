// A feature that carries one sub-vector per sub-scheme (a normal and a masked-face model) in
// one FR_FaceFeature, behind a table of contents whose integers are stored as float values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OrviSDK/FR_FaceFeature.h"

namespace FaceUtils {

class CombinedFaceFeature {
 public:
  // Validates `feature` against `count` sub-schemes. With borrow the caller's record and array
  // are used in place and must outlive the object, and the record is never written; otherwise
  // both are copied. On failure the object holds no record.
  CombinedFaceFeature(const FR_FaceFeature* feature, const FR_FaceFeatureScheme* schemes,
                      uint32_t count, bool borrow, int32_t* result);
  // An owned record laid out for every sub-scheme of the list, with no valid sub-feature.
  CombinedFaceFeature(int32_t featureType, int32_t featureSubType,
                      const std::vector<FR_FaceFeatureScheme>& schemes, int32_t* result);
  CombinedFaceFeature(const CombinedFaceFeature&) = delete;
  CombinedFaceFeature& operator=(const CombinedFaceFeature&) = delete;

  uint32_t GetNumOfFaceFeatures() const;
  int32_t GetFeatureType(uint32_t index) const;
  int32_t GetFeatureSubType(uint32_t index) const;
  int32_t GetFeatureSize(uint32_t index) const;
  const float* GetFeatureData(uint32_t index) const;
  bool IsFaceFeatureValid(uint32_t index) const;
  int32_t SetFaceFeatureValid(uint32_t index, bool valid);
  int32_t SetFaceFeature(uint32_t index, const FR_FaceFeature& feature);

  const FR_FaceFeature* GetCombinedFaceFeature() const { return record_; }
  const FR_FaceFeatureScheme* GetFeatureSchemes() const { return schemes_; }
  uint32_t GetNumOfFeatureSchemes() const { return schemeCount_; }

  // The confidence of the first sub-feature both records hold, expressed on this object's
  // first sub-scheme.
  int32_t Compare(const CombinedFaceFeature& other, float* confidence) const;

  static int32_t Load(const FR_FaceFeature* feature, const FR_FaceFeatureScheme* schemes,
                      uint32_t count);
  // On failure the record is left with size 8208 and otherwise zero.
  static int32_t Save(FR_FaceFeature* out, int32_t featureType, int32_t featureSubType,
                      const FR_FaceFeatureScheme* schemes, uint32_t count);
  // Maps `confidence` from the source scheme's thresholds onto the target's.
  static float ConvertConfidenceFromScheme(float confidence, const FR_FaceFeatureScheme& target,
                                           const FR_FaceFeatureScheme& source);

 private:
  int32_t Word(uint32_t index) const;
  // The float index of sub-feature `index`'s first value; -1 when an earlier size is negative
  // or the slot does not fit the record.
  int64_t DataOffset(uint32_t index) const;
  int32_t CheckWritable(uint32_t index) const;

  const FR_FaceFeature* record_ = nullptr;
  FR_FaceFeature* writable_ = nullptr;  // null while the record is borrowed
  const FR_FaceFeatureScheme* schemes_ = nullptr;
  uint32_t schemeCount_ = 0;
  std::unique_ptr<FR_FaceFeature> ownRecord_;
  std::vector<FR_FaceFeatureScheme> ownSchemes_;
};

}  // namespace FaceUtils
