// The model catalogue of a model directory, read from its "model.json": which code name each
// model id has in each model list, and in which folder a model's files lie.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <string>

namespace HVF {

struct ModelCategory;

// Not thread-safe while being (re)initialised; lookups on an initialised catalogue only read.
// Every failed operation logs one ERROR line and leaves its out text as it was; a lookup that
// finds no entry for what it was asked also stores last error 19.
class ModelDescHelper {
 public:
  ModelDescHelper();
  ~ModelDescHelper();
  ModelDescHelper(const ModelDescHelper&) = delete;
  ModelDescHelper& operator=(const ModelDescHelper&) = delete;

  // Reads "<model_dir>model.json" (the directory must end with '/'). A missing or unparsable
  // file stores last error 19 and leaves the catalogue not initialised, whatever it held before.
  bool Initialize(const std::string& model_dir);
  bool Finalize();

  const std::string& GetModelDir() const { return model_dir_; }
  std::string GetCommonModelFolder() const;

  // Code names by model id.
  bool GetFaceIdFeatureModelName(int32_t id, std::string* name) const;
  bool GetFaceLandmarkModelName(int32_t id, std::string* name) const;
  bool GetFaceDetectionModelName(int32_t id, std::string* name) const;
  bool GetPersonReIdFeatureModelName(int32_t id, std::string* name) const;
  bool GetNirAntispoofingModelName(int32_t id, std::string* name) const;
  // These two read whatever document is loaded, initialised or not.
  bool GetPersonDetectionModelName(int32_t id, std::string* name) const;
  bool GetObjectDetectionModelName(int32_t id, std::string* name) const;

  // Model folders, each ending with '/'. `ie_name` is the inference-engine folder name that
  // ChooseIe gives ("nn").
  bool GetPoseEstimatorModelPath(std::string* path) const;
  bool GetPoseFsaModelPath(const std::string& ie_name, std::string* path) const;
  bool GetFaceAttrModelPath(const std::string& ie_name, std::string* path) const;
  bool GetAttributeModelPath(const std::string& ie_name, std::string* path) const;
  bool GetEmotionModelPath(const std::string& ie_name, std::string* path) const;
  bool GetFacialStatModelPath(const std::string& ie_name, std::string* path) const;
  bool GetExtractorModelPath(const std::string& ie_name, int32_t id, std::string* path) const;
  bool GetPersonDetectorModelPath(const std::string& ie_name, int32_t id, std::string* path) const;
  bool GetObjectDetectorModelPath(const std::string& ie_name, int32_t id, std::string* path) const;
  // For the folder name "ada_face" the face detection folder itself, with no model id.
  bool GetDetectorModelPath(const std::string& ie_name, int32_t id, std::string* path) const;
  bool GetLandmarkDetectorModelPath(const std::string& ie_name, int32_t id,
                                    std::string* path) const;

 private:
  const rapidjson::Value* FindMember(const rapidjson::Value& object, const char* name) const;
  const char* FindString(const rapidjson::Value& object, const char* name) const;
  // The code name of `id` in `list`, or null.
  const char* FindCodeName(const char* list, int32_t id) const;
  // Helpers below log in the name of `caller`, the public operation.
  // The folder stored under `category` in the root member `ie_name`; logs why when there is none.
  bool FindCategoryFolder(const char* caller, const std::string& ie_name,
                          const ModelCategory& category, std::string* folder) const;
  bool LookUpModelName(const char* caller, const char* list, int32_t id, const char* format,
                       std::string* name) const;
  bool LookUpCodeName(const char* caller, const char* list, int32_t id, std::string* name) const;
  bool CategoryPath(const char* caller, const std::string& ie_name, const ModelCategory& category,
                    const char* sub_folder, std::string* path) const;
  bool CategoryCodePath(const char* caller, const std::string& ie_name,
                        const ModelCategory& category, const char* list, int32_t id,
                        std::string* path) const;
  bool FaceDetectionPath(const char* caller, const std::string& ie_name, const char* list,
                         int32_t id, std::string* path) const;
  bool CheckInitialized(const char* caller) const;

  bool initialized_ = false;
  std::string model_dir_;
  std::unique_ptr<rapidjson::Document> document_;
};

}  // namespace HVF
