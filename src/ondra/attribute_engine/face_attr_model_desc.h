// The description of one attribute model, read from two "FaceAttr.json" files: the one of the
// inference engine's attribute-model folder (how the engine sees the network: blob indices,
// pixel order) and the general one of the model directory's "common/" folder (how faces are
// brought to the network and what its outputs hold). Both are keyed by model name.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace HVF {

class FaceAttrModelDesc {
 public:
  // Capacity of the anchor array that GetAnchors fills: five (x, y) points.
  static constexpr uint32_t kMaxAnchorCount = 10;

  FaceAttrModelDesc() = default;

  // Folders end with '/'. A model name missing from a file is not an error here: every required
  // key of that file then fails on its own.
  bool Initialize(const std::string& ie_folder, const std::string& general_folder,
                  const std::string& model_name);
  bool Finalize();
  // For a user that needs the model: true when both files hold an object for it; otherwise logs
  // the file that lacks it and stores last error 19, as for a missing file.
  bool CheckModelEntries() const;

  // Every getter returns false and leaves its outputs alone when its key is missing or of the
  // wrong type, except those with a default, which write the default first.

  // General description.
  bool GetFaceSize(uint32_t* width, uint32_t* height) const;
  bool GetUseWarp(bool* use_warp) const;
  bool GetUseWarpAndCrop(bool* use_warp_and_crop) const;
  bool GetUseWarpAndEclipseNormalize(bool* use_warp_and_eclipse_normalize) const;
  bool GetUseOldWarpMethod(bool* use_old_warp_method) const;
  // `anchors` holds kMaxAnchorCount floats.
  bool GetAnchors(float* anchors, uint32_t* count) const;
  bool GetOutputSizeList(std::vector<uint32_t>* sizes) const;

  // Engine description.
  bool GetInputName(std::string* name) const;
  bool GetOutputNameList(std::vector<std::string>* names) const;
  bool GetPreferRGB(bool* prefer_rgb) const;
  bool GetBatchSize(uint32_t* batch_size) const;
  bool GetDynamicBatch(uint32_t* min_batch_size, uint32_t* max_batch_size) const;
  bool GetNeedInputNormalization(bool* need) const;
  bool GetNeedDebugMode(bool* need) const;
  bool GetSupportDsp(bool* support) const;
  bool GetInputChannelDim(uint32_t* dim) const;
  bool GetMtkNpOutputScale(float* scale) const;
  bool GetMtkNpOutputZeroPoint(float* zero_point) const;

  bool GetModelName(std::string* name) const;
  // The engine folder followed by the model name and '/': where the network files lie.
  bool GetModelFolder(std::string* folder) const;

 private:
  bool CheckInitialized(const char* caller) const;
  // Reads the boolean `key` of `desc` into `out` after writing `fallback`.
  bool ReadOptionalBool(const char* caller, const Json::Value& desc, const char* key, bool fallback,
                        bool check_initialized, bool* out) const;

  bool initialized_ = false;
  std::string model_name_;
  std::string model_folder_;
  Json::Value ie_desc_;
  Json::Value general_desc_;
  // The first of the two files without an object for the model; empty when both have one.
  std::string file_without_model_;
};

// Softmax over `count` values in place.
void SoftmaxInPlace(float* values, uint32_t count);
// Two-class softmax of values[j] against values[j + h], h = 2 * (count / 4), for j < h; the
// values from 2h on are left alone.
void SoftmaxPairsInPlace(float* values, uint32_t count);
// True when `count` is not 0 and none of the `count` pointers that follow is null.
bool AllNonNull(uint32_t count, ...);

}  // namespace HVF
