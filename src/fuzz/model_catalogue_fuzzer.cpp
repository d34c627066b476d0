// The model catalogue (model.json): parsing, then every look-up by id and
// every folder the catalogue names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "description_fuzz_file.h"
#include "ondra/common/model_desc_helper.h"

// Stores the input as model.json in the process's folder and loads the catalogue from there,
// stopping early if it is refused. The look-ups then run in two groups, those that take an id and
// those that do not, all writing to one string whose content is never checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  description_fuzz::WriteInput("model.json", data, size);
  HVF::ModelDescHelper helper;
  if (!helper.Initialize(description_fuzz::Folder())) return 0;
  std::string text;
  // Includes a negative id. Each id goes through 7 name look-ups and 5 path look-ups for each of 3
  // strings, 154 calls in all.
  for (const int32_t id : {-1, 0, 1, 3, 10, 14, 100}) {
    helper.GetFaceIdFeatureModelName(id, &text);
    helper.GetFaceLandmarkModelName(id, &text);
    helper.GetFaceDetectionModelName(id, &text);
    helper.GetPersonReIdFeatureModelName(id, &text);
    helper.GetNirAntispoofingModelName(id, &text);
    helper.GetPersonDetectionModelName(id, &text);
    helper.GetObjectDetectionModelName(id, &text);
    for (const char* ie : {"nn", "ada_face", "bare"}) {
      helper.GetExtractorModelPath(ie, id, &text);
      helper.GetPersonDetectorModelPath(ie, id, &text);
      helper.GetObjectDetectorModelPath(ie, id, &text);
      helper.GetDetectorModelPath(ie, id, &text);
      helper.GetLandmarkDetectorModelPath(ie, id, &text);
    }
  }
  for (const char* ie : {"nn", "ada_face", "bare"}) {
    helper.GetPoseFsaModelPath(ie, &text);
    helper.GetFaceAttrModelPath(ie, &text);
    helper.GetAttributeModelPath(ie, &text);
    helper.GetEmotionModelPath(ie, &text);
    helper.GetFacialStatModelPath(ie, &text);
  }
  helper.GetPoseEstimatorModelPath(&text);
  return 0;
}
