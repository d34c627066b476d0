/*
 * Gives the default behaviour of a detector that has no model of its own. Construction registers
 * the CV logger and writes the version lines; initialisation, processing and some of the accessors
 * go to a not-implemented macro, while several optional settings are accepted and ignored. The NMS
 * switch is stored, and the confidence threshold read back, as plain fields.
 */
#include "object_detector.h"

#include "detector_failures.h"
#include "log_utils.h"

namespace qoral {
namespace kovis {

ObjectDetector::ObjectDetector() {
  // The empty directory selects the default log directory. Registration has to come before the two
  // version lines, which go to this logger; for a second detector it returns early, as the name is
  // taken, and the lines are logged again.
  LogRegister(kCvLoggerName, kCvLogFileBaseName, "");
  QORAL_LOG_CV(info, "Detector version: {}", kDetectorVersionBanner);
  QORAL_LOG_CV(info, "Detector commit sha: {}", kDetectorRevisionBanner);
}

ObjectDetector::~ObjectDetector() = default;

int ObjectDetector::Init(const std::string& /*modelPath*/, int /*value1*/, int /*value2*/,
                         float /*confidence*/, int /*count*/) {
  QORAL_CV_NOT_IMPLEMENTED("Init");
}

int ObjectDetector::Init(const std::string& /*modelPath*/, const std::string& /*secondModelPath*/,
                         float /*confidence*/, int /*count*/, AspectRatio /*ratio*/) {
  QORAL_CV_NOT_IMPLEMENTED("Init");
}

int ObjectDetector::Process(const uint8_t* /*pixels*/, int /*width*/, int /*height*/,
                            ColorFormat /*format*/, std::vector<ZelObject>& /*objects*/) {
  QORAL_CV_NOT_IMPLEMENTED("Process");
}

int ObjectDetector::Process(const uint8_t* /*pixels*/, int /*width*/, int /*height*/,
                            ColorFormat /*format*/, uint64_t /*timestamp*/,
                            std::vector<ZelObject>& /*objects*/) {
  QORAL_CV_NOT_IMPLEMENTED("Process");
}

int ObjectDetector::Process(const uint8_t* /*pixels*/, int /*width*/, int /*height*/,
                            const cv::Rect& /*region*/, ColorFormat /*format*/,
                            uint64_t /*timestamp*/, std::vector<ZelObject>& /*objects*/) {
  QORAL_CV_NOT_IMPLEMENTED("Process");
}

int ObjectDetector::Process(const uint8_t* /*pixels*/, int /*width*/, int /*height*/,
                            const cv::Mat& /*mask*/, ColorFormat /*format*/, uint64_t /*timestamp*/,
                            std::vector<ZelObject>& /*objects*/) {
  QORAL_CV_NOT_IMPLEMENTED("Process");
}

void ObjectDetector::SetInferSize(const cv::Size& /*size*/) {
  // Unlike the silent setters below, a warning tells the caller that the requested size has no
  // effect.
  QORAL_LOG_CV(warn,
               "SetInferSize not implemented. Actual infer size depends on each detector's impl.");
}

void ObjectDetector::SetConfidence(float /*confidence*/) {
  QORAL_CV_NOT_IMPLEMENTED("SetConfidence");
}

void ObjectDetector::SetMask(const cv::Mat& /*mask*/) {}

void ObjectDetector::SetNMS(bool enabled) { nmsEnabled = enabled; }

void ObjectDetector::SetIRMode(bool /*enabled*/) {}

void ObjectDetector::SetSecondaryModel(bool /*enabled*/) {}

void ObjectDetector::SetFisheye(bool /*enabled*/) {}

void ObjectDetector::SetImageChange() {}

void ObjectDetector::SetIndex(int /*index*/) {}

// An empty matrix stands for no mask, so callers have to test it with empty() before use.
cv::Mat ObjectDetector::GetObjectsMask() { return cv::Mat(); }

cv::Size ObjectDetector::GetInferSize() { QORAL_CV_NOT_IMPLEMENTED("GetInferSize"); }

float ObjectDetector::GetConfThreshold() { return confThreshold; }

std::map<ZelObjectType, int32_t> ObjectDetector::GetDetectorIndices() {
  QORAL_CV_NOT_IMPLEMENTED("GetDetectorIndices");
}

}  // namespace kovis
}  // namespace qoral
