// Enumerations of the records and interfaces that libondra shares with the vendor SDK. Fields
// that take them are fixed-width, so every enumeration has a fixed underlying type.
#pragma once

#include <cstdint>

namespace HVF {

// Requested inference engine (first field of every configuration). Only the software DNN
// default and the ncnn runtime can run here; 8 to 14 are accepted by the frame factories.
enum HVF_INFERENCE_ENGINE : int32_t {
  HVF_IE_SOFTWARE_DNN = 0,
  HVF_IE_HARDWARE_DNN = 1,
  HVF_IE_NON_DNN = 2,
  HVF_IE_NCNN = 3,
  HVF_IE_TENSORFLOW = 4,
  HVF_IE_OPENVINO = 5,
  HVF_IE_TENSORRT = 6,
  HVF_IE_TENSORFLOW_LITE = 7,
};

enum TargetDevice : uint8_t {
  TARGET_DEVICE_CPU = 2,
  TARGET_DEVICE_GPU = 3,
  TARGET_DEVICE_VPU = 5,
};

enum FaceAttrType : int32_t {
  FACE_ATTR_FEATURE = 1,
  FACE_ATTR_AGE_GENDER_EMOTION = 2,
  FACE_ATTR_POSE = 3,
  FACE_ATTR_MASK_OCCLUSION = 4,
  FACE_ATTR_EYE_REGION = 5,
  FACE_ATTR_QUALITY_SCORE = 6,
  FACE_ATTR_NIR_ANTISPOOFING = 7,
  FACE_ATTR_POSE_SVR = 1001,
  FACE_ATTR_POSE_FSA = 1002,
};

// Also the key of the model's folder in the catalogue.
enum HVF_FACE_DETECTION_MODEL : int32_t {
  HVF_FACE_DETECTION_RETINAFACE = 10,
  HVF_FACE_DETECTION_SSDLITE = 100,
  HVF_FACE_DETECTION_SSDLITE_101 = 101,
  HVF_FACE_DETECTION_RETINAFACE_1000 = 1000,
  HVF_FACE_DETECTION_RETINAFACE_1100 = 1100,
  HVF_FACE_DETECTION_SSDLITE_1101 = 1101,
  HVF_FACE_DETECTION_SSDLITE_1102 = 1102,
};

enum HVF_PERSON_DETECTION_MODEL : int32_t {
  HVF_PERSON_DETECTION_CENTERNET = 1,
  HVF_PERSON_DETECTION_YOLOX = 10,
};

enum HVF_DETECT_OUTPUT_ORDER : int32_t {
  HVF_DETECT_OUTPUT_AS_DETECTED = 0,
  HVF_DETECT_OUTPUT_BY_SCORE = 1,
  HVF_DETECT_OUTPUT_BY_AREA = 2,
};

// The classes behind gender, emotion and person box types are fixed by the models.
enum HVF_GENDER : int32_t {
  HVF_GENDER_1 = 1,
  HVF_GENDER_2 = 2,
};

enum HVF_EMOTION : int32_t {
  HVF_EMOTION_1 = 1,
  HVF_EMOTION_2 = 2,
  HVF_EMOTION_3 = 3,
  HVF_EMOTION_4 = 4,
  HVF_EMOTION_5 = 5,
};

enum HVF_PERSON_BOX_TYPE : int32_t {
  HVF_PERSON_BOX_TYPE_1 = 1,
  HVF_PERSON_BOX_TYPE_2 = 2,
};

enum FaceQualityScoreLevel : int32_t {
  FACE_QUALITY_LEVEL_0 = 0,
  FACE_QUALITY_LEVEL_1 = 1,
  FACE_QUALITY_LEVEL_2 = 2,
};

enum FaceBlurLevel : int32_t {
  FACE_BLUR_LEVEL_0 = 0,
  FACE_BLUR_LEVEL_1 = 1,
  FACE_BLUR_LEVEL_2 = 2,
};

enum PersonAttrType : int32_t {
  PERSON_ATTR_REID_FEATURE = 1,
  PERSON_ATTR_RECOGNITION = 2,
};

enum ObjectAttrType : int32_t {
  OBJECT_ATTR_CAR_COLOR = 1,
};

// Bits of FR_QualityDetectResult::issue_flags.
enum QualityIssueFlag : int32_t {
  QUALITY_ISSUE_FACE_TOO_SMALL = 0x1,
  QUALITY_ISSUE_OCCLUSION = 0x2,
  QUALITY_ISSUE_BLUR = 0x4,
  QUALITY_ISSUE_EXPOSURE = 0x8,
  QUALITY_ISSUE_CLOSED_EYES = 0x10,
  QUALITY_ISSUE_HEAD_ANGLE = 0x20,
  QUALITY_ISSUE_GRAY = 0x40,
  QUALITY_ISSUE_GLASSES = 0x80,
  QUALITY_ISSUE_EYEBROWS_HIDDEN = 0x100,
};

// Bits of FR_QualityDetectResult::occlusion_reasons: one per FaceMaskOcclusion entry (the last
// one is the face mask), then the eyebrow scores of the two eye patches.
enum OcclusionReasonFlag : int32_t {
  OCCLUSION_REASON_ENTRY_0 = 0x4,
  OCCLUSION_REASON_ENTRY_1 = 0x8,
  OCCLUSION_REASON_ENTRY_2 = 0x10,
  OCCLUSION_REASON_ENTRY_3 = 0x20,
  OCCLUSION_REASON_MASK = 0x40,
  OCCLUSION_REASON_FIRST_EYEBROW = 0x80,
  OCCLUSION_REASON_SECOND_EYEBROW = 0x100,
};

}  // namespace HVF
