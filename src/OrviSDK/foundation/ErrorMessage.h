// The one table that gives each result code its error text and suggestion.
#pragma once

#include <cstdint>
#include <string>

// Devices that select their own rows of codes -2 and -51; compared exactly, with case.
constexpr const char FR_TARGET_NV_GPU[] = "NV_GPU";
// The whole name has to match: "MYRIAD" or a lower-case spelling selects no device row and gets
// the general one.
constexpr const char FR_TARGET_VPU_MYRIAD[] = "INTEL_MOVIDIUS_VPU_MYRIAD";
constexpr const char FR_TARGET_VPU_HDDL[] = "INTEL_MOVIDIUS_VPU_HDDL";

// The texts from here on are the contents of the table in ErrorMessage.cpp. Being constexpr they
// have internal linkage, so several source files can include this header without clashing
// definitions. They go into a JSON string unescaped, so keep quotes, backslashes and line breaks
// out of them.
constexpr const char FR_LOG_ERROR_MSG_FAIL[] = "Failed.";
// Used for FR_OUT_OF_MEMORY when the target is exactly "NV_GPU"; the MYRIAD and HDDL texts below
// are its counterparts for their targets.
constexpr const char FR_LOG_ERROR_MSG_MEMORY_INSUFFICIENT_NV_GPU[] =
    "Insufficient memory on NVIDIA GPU device.";
// The compiler joins adjacent literals without adding anything, so the space at the end of the
// first piece is what separates "Orvi" from "features". Keep such a space when rewrapping a text.
constexpr const char FR_LOG_SUGGESTION_MSG_MEMORY_INSUFFICIENT_NV_GPU[] =
    "Please use another NVIDIA GPU device(s) with larger GPU memory or try to setup specific Orvi "
    "features to reduce GPU memory usage.";
constexpr const char FR_LOG_ERROR_MSG_MEMORY_INSUFFICIENT_VPU_MYRIAD[] =
    "Insufficient memory on Intel Movidius device on MyRaid mode.";
constexpr const char FR_LOG_SUGGESTION_MSG_MEMORY_INSUFFICIENT_VPU_MYRIAD[] =
    "Please use another Intel Movidius device with larger memory or try to setup specific Orvi "
    "features to reduce memory usage on MyRaid mode.";
constexpr const char FR_LOG_ERROR_MSG_MEMORY_INSUFFICIENT_VPU_HDDL[] =
    "Insufficient memory on Intel Movidius device on HDDL mode.";
constexpr const char FR_LOG_SUGGESTION_MSG_IMEMORY_INSUFFICIENT_VPU_HDDL[] =
    "Please use another Intel Movidius device with larger memory or try to setup specific Orvi "
    "features to reduce memory usage on HDDL mode.";
// The out of memory text for every target other than the three devices, including an empty one. It
// has no suggestion constant; the table pairs it with "".
constexpr const char FR_LOG_ERROR_MSG_OUT_OF_MEMORY[] = "Out of memory error.";
constexpr const char FR_LOG_ERROR_MSG_NOT_IMPLEMENT[] = "Not implemented error.";
constexpr const char FR_LOG_ERROR_MSG_INVALID_ARGUMENT[] = "Invalid argument error.";
// The leading "*  " is part of the text and reaches the caller. The suggestions for single devices
// and the general one for the inference engine start without it.
constexpr const char FR_LOG_SUGGESTION_MSG_INVALID_ARGUMENT[] =
    "*  Please check if the input arguments are correct.";
constexpr const char FR_LOG_ERROR_MSG_INDEX_OUT_OF_RANGE[] = "Index out of range error.";
// Same wording as for an invalid argument and an incomplete feature, but a separate constant, so a
// change to one leaves the other two as they are.
constexpr const char FR_LOG_SUGGESTION_MSG_INDEX_OUT_OF_RANGE[] =
    "*  Please check if the input arguments are correct.";
constexpr const char FR_LOG_ERROR_MSG_UNEXPECTED[] = "Unexpected error.";
constexpr const char FR_LOG_ERROR_MSG_INCONSISTENT_VERSION[] =
    "Inconsistent data structure version error.";
constexpr const char FR_LOG_SUGGESTION_MSG_INCONSISTENT_VERSION[] =
    "*  Please check if the version of SDK module and corresponding header files is matched.";
constexpr const char FR_LOG_ERROR_MSG_NOT_INIT[] = "Not initialized error.";
// Returned for FR_NOT_INIT whatever the target is.
constexpr const char FR_LOG_SUGGESTION_MSG_NOT_INIT[] =
    "*  Please call Initialize function before using any other Orvi API.";
// This and the next five errors, down to the database access error, have no suggestion constant,
// so callers get an empty suggestion for them.
constexpr const char FR_LOG_ERROR_MSG_CONFIG_ERROR[] = "Configuration error.";
constexpr const char FR_LOG_ERROR_MSG_NOT_FOUND[] = "Not found error.";
constexpr const char FR_LOG_ERROR_MSG_NOT_SUPPORT[] = "Not supported error.";
constexpr const char FR_LOG_ERROR_MSG_NOT_SUPPORT_DEPRECATED[] =
    "Not support error due to feature is deprecated.";
constexpr const char FR_LOG_ERROR_MSG_FEATURE_SIZE_MISMATCH[] = "Feature size mismatch.";
constexpr const char FR_LOG_ERROR_MSG_DATABASE_ERROR[] = "Database access error.";
constexpr const char FR_LOG_ERROR_MSG_FEATURE_INCOMPLETE[] = "Feature format incomplete.";
constexpr const char FR_LOG_SUGGESTION_MSG_FEATURE_INCOMPLETE[] =
    "*  Please check if the input arguments are correct.";
constexpr const char FR_LOG_ERROR_MSG_DATABASE_ENCRYPTION_INVALID_SETTING[] =
    "Database password is not match certain rules.";
constexpr const char FR_LOG_ERROR_MSG_DATABASE_ENCRYPTION_INCORRECT_PASSWORD[] =
    "Database password is incorrect.";
// One space follows the asterisk here and in the next suggestion, where the others with an
// asterisk have two; code that strips the prefix has to accept both.
constexpr const char FR_LOG_SUGGESTION_MSG_DATABASE_ENCRYPTION_INCORRECT_PASSWORD[] =
    "* Please check if the input password is correct.";
constexpr const char FR_LOG_ERROR_MSG_DATABASE_ENCRYPTION_INVALID_DATABASE_DATA[] =
    "Database cannot change to enable/disable encryption setting when any record exists.";
constexpr const char FR_LOG_SUGGESTION_MSG_DATABASE_ENCRYPTION_INVALID_DATABASE_DATA[] =
    "* Please clean/remove database and try again.";
constexpr const char FR_LOG_ERROR_MSG_RUNTIME_FILE_NOT_COMPLETE[] =
    "Orvi runtime files are not complete.";
// Used for FR_INFERENCE_ENGINE_NOT_SUPPORT with the target "NV_GPU". As with out of memory, each
// of the three devices has its own pair of error and suggestion, and other targets share a general
// pair.
constexpr const char FR_LOG_ERROR_MSG_INFERENCE_ENGINE_NOT_SUPPORT_NV_GPU[] =
    "Inference engine is not supported on NVIDIA GPU device.";
constexpr const char FR_LOG_SUGGESTION_MSG_INFERENCE_ENGINE_NOT_SUPPORT_NV_GPU[] =
    "Please check if platform has NVIDIA GPU device(s) and make sure the driver version can "
    "support for Orvi AI inference.";
constexpr const char FR_LOG_ERROR_MSG_INFERENCE_ENGINE_NOT_SUPPORT_VPU_MYRIAD[] =
    "Inference engine is not supported on Intel Movidius device on MyRaid mode.";
constexpr const char FR_LOG_SUGGESTION_MSG_INFERENCE_ENGINE_NOT_SUPPORT_VPU_MYRIAD[] =
    "Please check if platform has Intel Movidius device(s) for Orvi AI inference on MyRaid mode";
constexpr const char FR_LOG_ERROR_MSG_INFERENCE_ENGINE_NOT_SUPPORT_VPU_HDDL[] =
    "Inference engine is not supported on Intel Movidius device on HDDL mode.";
constexpr const char FR_LOG_SUGGESTION_MSG_INFERENCE_ENGINE_NOT_SUPPORT_VPU_HDDL[] =
    "Please check if platform has Intel Movidius HDDL device(s) for Orvi AI inference on HDDL "
    "mode";
// The pair for an empty or unlisted target; unlike the general out of memory text, this one comes
// with a suggestion.
constexpr const char FR_LOG_ERROR_MSG_INFERENCE_ENGINE_NOT_SUPPORT[] =
    "Inference engine is not supported.";
constexpr const char FR_LOG_SUGGESTION_MSG_INFERENCE_ENGINE_NOT_SUPPORT[] =
    "Please check if platform meet Orvi minimum requirement.";
constexpr const char FR_LOG_ERROR_MSG_CAMERA_INIT_FAIL[] =
    "Webcam or IP cam initialization failed.";
constexpr const char FR_LOG_SUGGESTION_MSG_CAMERA_INIT_FAIL[] =
    "*  Please check if the camera is correctly connected and make sure the camera id is correct.";
// The audio error and the two permission errors below have no suggestion; of the camera and audio
// codes only a failed camera initialization has one.
constexpr const char FR_LOG_ERROR_MSG_AUDIO_INIT_FAIL[] =
    "Audio recorder initialize failed. (For Android/iOS anti-spoofing use)";
constexpr const char FR_LOG_ERROR_MSG_CAMERA_PERMISSION_DENIED[] =
    "Camera permission denied. (For Android / iOS anti - spoofing use)";
constexpr const char FR_LOG_ERROR_MSG_AUDIO_PERMISSION_DENIED[] =
    "Audio permission denied. (For Android / iOS anti - spoofing use)";

namespace LOG {

// Empty for success and for codes the table does not list.
std::string FR_RETURN_TO_ERROR_MSG(int32_t code, std::string target);
// Also empty for codes that have an error text but no advice, such as FR_NOT_FOUND, so test the
// error text to learn whether a code is listed.
std::string FR_RETURN_TO_SUGGESTION_MSG(int32_t code, std::string target);
// {"Type":"Public"|"Internal", "Error":"...", "Suggestion":"..."}, texts inserted unescaped.
std::string generateLogMessage(int32_t code, bool is_public, std::string target);

}  // namespace LOG
