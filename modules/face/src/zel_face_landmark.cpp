/*
 * Finds landmark points in a face crop and maps them into the coordinates of object.box. Init sets
 * numPoints, which fixes both how many points Process writes and how many values an output must
 * hold.
 */
#include "zel_face_landmark.h"

#include <cmath>

namespace qoral {
namespace kovis {

ZelFaceLandmark::ZelFaceLandmark() : config(onet_landmark_config) {
  mean = {0.f, 0.f, 0.f};
  norm = {1.f, 1.f, 1.f};
}

int ZelFaceLandmark::Init(const std::string& modelPath, int /*option*/) {
  Finalize();
  config = onet_landmark_config;
  numPoints = config.numPoints;
  CreateModelEngine("FacialLandmark", modelPath, config.inputNames, config.outputNames,
                    config.inputWidth, config.inputHeight, InputChannelOrder::kBgr);
  return 0;
}

int ZelFaceLandmark::Finalize() {
  numPoints = 0;
  return 0;
}

int ZelFaceLandmark::Process(const uint8_t* pixels, int width, int height, ColorFormat format,
                             ZelObject& object) {
  const cv::Size used =
      RunOnPicture(pixels, width, height, format, mean.data(), norm.data(), "ZelFaceLandmark");
  // The network answers in fractions of its whole input, of which the crop
  // only filled the top-left used part.
  const float sx = static_cast<float>(GetModelInputW()) / static_cast<float>(used.width);
  // If the crop filled 56 rows of a 112-row input, sy is 2, so an output of 0.25 means halfway
  // down the crop.
  const float sy = static_cast<float>(GetModelInputH()) / static_cast<float>(used.height);
  ObjectIDs& face = FaceInfoOf(object);
  face.landmarks.resize(numPoints);
  const cv::Rect2f& box = object.box;
  for (const std::string& blob : GetOutputNames()) {
    const float* out = ModelOutput(blob, 2 * static_cast<size_t>(numPoints), "landmark");
    for (uint32_t i = 0; i < numPoints; ++i) {
      // Outputs are x, y pairs. With sx 1 and a box at x 100 of width 50, 0.5 becomes 125, which
      // is right only if the picture was cut from object.box.
      face.landmarks[i].x = std::fma(sx * out[2 * i], box.width, box.x);
      face.landmarks[i].y = std::fma(sy * out[2 * i + 1], box.height, box.y);
    }
  }
  return 0;
}

}  // namespace kovis
}  // namespace qoral
