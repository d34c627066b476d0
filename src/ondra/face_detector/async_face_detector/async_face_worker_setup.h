// The set-up the asynchronous face detector and searcher share before they start their workers:
// the argument checks, the model catalogue and the face detector built from it. Lines are logged
// at the caller's site; the text for a failed detector is the caller's own.
#pragma once

#include "ondra/api/hvf_config.h"
#include "ondra/common/log_site.h"
#include "ondra/common/model_desc_helper.h"

namespace HVF {

template <typename Detector>
bool InitializeAsyncFaceDetector(const LogSite& site, const HVFDetectorConfig* config,
                                 const char* model_dir, const void* callback, Detector* detector,
                                 const char* detector_failure) {
  if (config == nullptr || model_dir == nullptr || callback == nullptr) {
    HV_LOG_AT(site, ERROR) << "invalid argument, null pointer";
    return false;
  }
  ModelDescHelper desc_helper;
  if (!desc_helper.Initialize(model_dir)) {
    HV_LOG_AT(site, ERROR) << "failed in desc_helper_.Initialize";
    return false;
  }
  if (!detector->Initialize(config, &desc_helper)) {
    HV_LOG_AT(site, ERROR) << detector_failure;
    return false;
  }
  return true;
}

}  // namespace HVF
