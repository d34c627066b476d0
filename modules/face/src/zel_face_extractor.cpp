#include "zel_face_extractor.h"

#include <cmath>
#include <stdexcept>

#include "log_utils.h"

namespace qoral {
namespace kovis {

ZelFaceExtractor::ZelFaceExtractor()
    : config(mobilenet_feature_extractor_config), refAnchor{38.2946f, 51.6963f, 73.5318f, 51.5014f,
                                                            56.0252f, 71.7366f, 41.5493f, 92.3655f,
                                                            70.7299f, 92.2041f} {
  mean = {127.5f, 127.5f, 127.5f};
  norm = {1.f / 127.5f, 1.f / 127.5f, 1.f / 127.5f};
}

int ZelFaceExtractor::Init(const std::string& modelPath, int /*option*/) {
  Finalize();
  config = mobilenet_feature_extractor_config;
  featureDim = config.featureDim;
  CreateModelEngine("FeatureExtractor", modelPath, config.inputNames, config.outputNames,
                    config.inputWidth, config.inputHeight, InputChannelOrder::kBgr);
  RequireOutputValues(featureDim, "extractor");
  return 0;
}

int ZelFaceExtractor::Finalize() {
  featureDim = 0;
  return 0;
}

int ZelFaceExtractor::Process(const uint8_t* pixels, int width, int height, ColorFormat format,
                              ZelObject& object) {
  RunOnPicture(pixels, width, height, format, mean.data(), norm.data(), "ZelFaceExtractor");
  ObjectIDs& face = FaceInfoOf(object);
  for (const std::string& blob : GetOutputNames()) {
    const float* out = ModelOutput(blob, featureDim, "extractor");
    // The length is checked on the network's output, so a refused feature
    // never touches the record; the wrapped output is only read.
    const double length = cv::norm(
        cv::Mat(1, static_cast<int>(featureDim), CV_32F, const_cast<float*>(out)), cv::NORM_L2);
    // A zero or non-finite length would turn the whole feature into NaN, which
    // then matches nothing and poisons any database it is stored in.
    if (!(length > 0.0) || !std::isfinite(length)) {
      QORAL_LOG_CV(err, "ZelFaceExtractor::Process feature of length {} from output {}", length,
                   blob);
      throw std::runtime_error("ZelFaceExtractor::Process feature has no direction");
    }
    face.embedding.assign(out, out + featureDim);
    cv::Mat feature(1, static_cast<int>(featureDim), CV_32F, face.embedding.data());
    feature /= length;
  }
  return 0;
}

const float* ZelFaceExtractor::GetRefAnchor() const { return refAnchor.data(); }

}  // namespace kovis
}  // namespace qoral
