// Judging the vendor adapter's photo quality result.
#pragma once

#include <string>

#include "face_sdk/SerializerHandlerWrapperC.h"
#include "utils/error/error.h"

namespace marlo {

// The result with its field names, as the log shows it:
// "&{FaceCount:1 Quality:true Size:true ...}".
std::string DescribeQualityResponse(const OrviQualityCheckResp& resp);

// The first failed check as a coded client error, or success when the photo
// passed them all.
Error CheckQualityResponse(const OrviQualityCheckResp& resp);

}  // namespace marlo
