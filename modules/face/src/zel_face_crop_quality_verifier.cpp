/*
 * Runs one of two verifier models on a face crop and files the first value of each output under
 * the verify type that belongs to the output's name. Init chooses the configuration from the model
 * path.
 */
#include "zel_face_crop_quality_verifier.h"

namespace qoral {
namespace kovis {

ZelFaceCropQualityVerifier::ZelFaceCropQualityVerifier() : config(base_model_config) {
  mean = {127.5f, 127.5f, 127.5f};
  norm = {1.f / 57.12f, 1.f / 57.12f, 1.f / 57.12f};
}

int ZelFaceCropQualityVerifier::Init(const std::string& modelPath, int /*option*/) {
  Finalize();
  // Just this exact text in the path selects the non-face configuration; anything else gets the
  // base one.
  const bool nonFace = modelPath.find("Pexaro_nonface_verifier") != std::string::npos;
  config = nonFace ? non_face_model_config : base_model_config;
  modelName = nonFace ? "NonFaceQualityVerifier" : "CropQualityVerifier";
  CreateModelEngine(modelName, modelPath, config.inputNames, config.outputNames, config.inputWidth,
                    config.inputHeight, InputChannelOrder::kRgb);
  return 0;
}

int ZelFaceCropQualityVerifier::Process(const uint8_t* pixels, int width, int height,
                                        ColorFormat format, ZelObject& object) {
  RunOnPicture(pixels, width, height, format, mean.data(), norm.data(),
               "ZelFaceCropQualityVerifier");
  ObjectIDs& face = FaceInfoOf(object);
  for (const std::string& blob : GetOutputNames()) {
    const float* out = ModelOutput(blob, 1, modelName);
    // at() throws for a name without a mapping, so a new model output needs an entry in that table
    // first.
    face.verifyScores[s_StringToFaceVerifyType.at(blob)] = out[0];
  }
  return 0;
}

}  // namespace kovis
}  // namespace qoral
