/*
 * Maps a result code and a device name to an error text and a suggestion, and builds a JSON log
 * line from the two. The three functions in LOG get their texts from the same lookup, so they
 * agree on every code. Nothing is kept between calls, and the strings returned are copies that
 * belong to the caller.
 */
#include "ErrorMessage.h"

#include "OrviSDK/FR_Result.h"

namespace {

// Both pointers refer to string constants with static storage, so a row can be returned by value
// and needs no freeing. Neither may be null, since the callers build or extend a std::string from
// them; a missing text is "".
struct ErrorMessageRow {
  const char* error;
  const char* suggestion;
};

// The target matters for two codes only, FR_OUT_OF_MEMORY and FR_INFERENCE_ENGINE_NOT_SUPPORT; for
// the others it is ignored. At most one of the three flags is true, so the order of the checks
// does not matter.
ErrorMessageRow ErrorMessageRowOf(int32_t code, const std::string& target) {
  const bool nv_gpu = target == FR_TARGET_NV_GPU;
  const bool myriad = target == FR_TARGET_VPU_MYRIAD;
  const bool hddl = target == FR_TARGET_VPU_HDDL;
  switch (code) {
    // Gives the same empty row as an unknown code, so the texts alone cannot tell success from a
    // code that is not listed.
    case FR_OK:
      return {"", ""};
    case FR_FAIL:
      return {FR_LOG_ERROR_MSG_FAIL, ""};
    case FR_OUT_OF_MEMORY:
      if (nv_gpu) {
        return {FR_LOG_ERROR_MSG_MEMORY_INSUFFICIENT_NV_GPU,
                FR_LOG_SUGGESTION_MSG_MEMORY_INSUFFICIENT_NV_GPU};
      }
      if (myriad) {
        return {FR_LOG_ERROR_MSG_MEMORY_INSUFFICIENT_VPU_MYRIAD,
                FR_LOG_SUGGESTION_MSG_MEMORY_INSUFFICIENT_VPU_MYRIAD};
      }
      if (hddl) {
        return {FR_LOG_ERROR_MSG_MEMORY_INSUFFICIENT_VPU_HDDL,
                FR_LOG_SUGGESTION_MSG_IMEMORY_INSUFFICIENT_VPU_HDDL};
      }
      // Reached for an empty or unknown target too. This general row has no suggestion, unlike the
      // three device rows above.
      return {FR_LOG_ERROR_MSG_OUT_OF_MEMORY, ""};
    case FR_NOT_IMPLEMENT:
      return {FR_LOG_ERROR_MSG_NOT_IMPLEMENT, ""};
    case FR_INVALID_ARGUMENT:
      return {FR_LOG_ERROR_MSG_INVALID_ARGUMENT, FR_LOG_SUGGESTION_MSG_INVALID_ARGUMENT};
    case FR_INDEX_OUT_OF_RANGE:
      return {FR_LOG_ERROR_MSG_INDEX_OUT_OF_RANGE, FR_LOG_SUGGESTION_MSG_INDEX_OUT_OF_RANGE};
    case FR_UNEXPECTED:
      return {FR_LOG_ERROR_MSG_UNEXPECTED, ""};
    case FR_INCONSISTENT_VERSION:
      return {FR_LOG_ERROR_MSG_INCONSISTENT_VERSION, FR_LOG_SUGGESTION_MSG_INCONSISTENT_VERSION};
    case FR_NOT_INIT:
      return {FR_LOG_ERROR_MSG_NOT_INIT, FR_LOG_SUGGESTION_MSG_NOT_INIT};
    case FR_CONFIG_ERROR:
      return {FR_LOG_ERROR_MSG_CONFIG_ERROR, ""};
    case FR_NOT_FOUND:
      return {FR_LOG_ERROR_MSG_NOT_FOUND, ""};
    case FR_NOT_SUPPORT:
      return {FR_LOG_ERROR_MSG_NOT_SUPPORT, ""};
    case FR_NOT_SUPPORT_DEPRECATED:
      return {FR_LOG_ERROR_MSG_NOT_SUPPORT_DEPRECATED, ""};
    case FR_FEATURE_SIZE_MISMATCH:
      return {FR_LOG_ERROR_MSG_FEATURE_SIZE_MISMATCH, ""};
    case FR_DATABASE_ERROR:
      return {FR_LOG_ERROR_MSG_DATABASE_ERROR, ""};
    case FR_FEATURE_INCOMPLETE:
      return {FR_LOG_ERROR_MSG_FEATURE_INCOMPLETE, FR_LOG_SUGGESTION_MSG_FEATURE_INCOMPLETE};
    case FR_DATABASE_ENCRYPTION_INVALID_SETTING:
      return {FR_LOG_ERROR_MSG_DATABASE_ENCRYPTION_INVALID_SETTING, ""};
    case FR_DATABASE_ENCRYPTION_INCORRECT_PASSWORD:
      return {FR_LOG_ERROR_MSG_DATABASE_ENCRYPTION_INCORRECT_PASSWORD,
              FR_LOG_SUGGESTION_MSG_DATABASE_ENCRYPTION_INCORRECT_PASSWORD};
    case FR_DATABASE_ENCRYPTION_INVALID_DATABASE_DATA:
      return {FR_LOG_ERROR_MSG_DATABASE_ENCRYPTION_INVALID_DATABASE_DATA,
              FR_LOG_SUGGESTION_MSG_DATABASE_ENCRYPTION_INVALID_DATABASE_DATA};
    case FR_RUNTIME_FILE_NOT_COMPLETE:
      return {FR_LOG_ERROR_MSG_RUNTIME_FILE_NOT_COMPLETE, ""};
    case FR_INFERENCE_ENGINE_NOT_SUPPORT:
      if (nv_gpu) {
        return {FR_LOG_ERROR_MSG_INFERENCE_ENGINE_NOT_SUPPORT_NV_GPU,
                FR_LOG_SUGGESTION_MSG_INFERENCE_ENGINE_NOT_SUPPORT_NV_GPU};
      }
      if (myriad) {
        return {FR_LOG_ERROR_MSG_INFERENCE_ENGINE_NOT_SUPPORT_VPU_MYRIAD,
                FR_LOG_SUGGESTION_MSG_INFERENCE_ENGINE_NOT_SUPPORT_VPU_MYRIAD};
      }
      if (hddl) {
        return {FR_LOG_ERROR_MSG_INFERENCE_ENGINE_NOT_SUPPORT_VPU_HDDL,
                FR_LOG_SUGGESTION_MSG_INFERENCE_ENGINE_NOT_SUPPORT_VPU_HDDL};
      }
      // The general row for other targets; here it does carry a suggestion.
      return {FR_LOG_ERROR_MSG_INFERENCE_ENGINE_NOT_SUPPORT,
              FR_LOG_SUGGESTION_MSG_INFERENCE_ENGINE_NOT_SUPPORT};
    case FR_CAMERA_INIT_FAIL:
      return {FR_LOG_ERROR_MSG_CAMERA_INIT_FAIL, FR_LOG_SUGGESTION_MSG_CAMERA_INIT_FAIL};
    case FR_AUDIO_INIT_FAIL:
      return {FR_LOG_ERROR_MSG_AUDIO_INIT_FAIL, ""};
    case FR_CAMERA_PERMISSION_DENIED:
      return {FR_LOG_ERROR_MSG_CAMERA_PERMISSION_DENIED, ""};
    case FR_AUDIO_PERMISSION_DENIED:
      return {FR_LOG_ERROR_MSG_AUDIO_PERMISSION_DENIED, ""};
    // A new result code ends up here, with empty texts, until it gets a case of its own.
    default:
      return {"", ""};
  }
}

}  // namespace

namespace LOG {

std::string FR_RETURN_TO_ERROR_MSG(int32_t code, std::string target) {
  return ErrorMessageRowOf(code, target).error;
}

// An empty result does not mean the code is unknown: FR_FAIL has the error "Failed." but no
// suggestion.
std::string FR_RETURN_TO_SUGGESTION_MSG(int32_t code, std::string target) {
  return ErrorMessageRowOf(code, target).suggestion;
}

// FR_FAIL with is_public true gives {"Type":"Public", "Error":"Failed.", "Suggestion":""}. All
// three keys are written even when the texts are empty, as for FR_OK.
std::string generateLogMessage(int32_t code, bool is_public, std::string target) {
  const ErrorMessageRow row = ErrorMessageRowOf(code, target);
  std::string text = "{\"Type\":\"";
  text += is_public ? "Public" : "Internal";
  text += "\", \"Error\":\"";
  // Added as it stands, so the line is valid JSON only while the table's texts hold no quotes,
  // backslashes or control characters.
  text += row.error;
  text += "\", \"Suggestion\":\"";
  text += row.suggestion;
  text += "\"}";
  return text;
}

}  // namespace LOG
