/*
 * Pins the texts that the LOG functions give for return codes: the error, the suggestion and the
 * JSON-like line that joins them. A table of code and target drives the first test through all
 * three functions with the internal type, and the second test spells out whole lines for the
 * public type. Texts are compared character by character, so a change of wording, spacing or
 * spelling in the library has to be made here as well.
 */
#include <gtest/gtest.h>

#include "ErrorMessage.h"

namespace {

// One expected result. An empty error or suggestion means that the function must return an empty
// text for this code and target, not that the check is skipped.
struct ErrorRow {
  int32_t code;
  const char* target;
  const char* error;
  const char* suggestion;
};

// Shared by the rows for codes -4, -5 and -32, which must give the same suggestion.
const char kCheckArguments[] = "*  Please check if the input arguments are correct.";

// The target changes the text for -2 and -51, which therefore have one row per device and one with
// an empty target for the general text. The row with "nv_gpu" shows that the target is matched
// with its case: in lower case it gets the general memory text. Codes without a text, here -13 and
// 5, give empty strings just as 0 does, even when a known target is passed.
const ErrorRow kErrorRows[] = {
    {0, "", "", ""},
    {-1, "", "Failed.", ""},
    {-2, "NV_GPU", "Insufficient memory on NVIDIA GPU device.",
     "Please use another NVIDIA GPU device(s) with larger GPU memory or try to setup specific "
     "Orvi features to reduce GPU memory usage."},
    {-2, "INTEL_MOVIDIUS_VPU_MYRIAD",
     "Insufficient memory on Intel Movidius device on MyRaid mode.",
     "Please use another Intel Movidius device with larger memory or try to setup specific Orvi "
     "features to reduce memory usage on MyRaid mode."},
    {-2, "INTEL_MOVIDIUS_VPU_HDDL", "Insufficient memory on Intel Movidius device on HDDL mode.",
     "Please use another Intel Movidius device with larger memory or try to setup specific Orvi "
     "features to reduce memory usage on HDDL mode."},
    {-2, "", "Out of memory error.", ""},
    {-2, "nv_gpu", "Out of memory error.", ""},
    {-3, "", "Not implemented error.", ""},
    {-4, "", "Invalid argument error.", kCheckArguments},
    {-5, "", "Index out of range error.", kCheckArguments},
    {-6, "", "Unexpected error.", ""},
    {-7, "", "Inconsistent data structure version error.",
     "*  Please check if the version of SDK module and corresponding header files is matched."},
    {-8, "", "Not initialized error.",
     "*  Please call Initialize function before using any other Orvi API."},
    {-9, "", "Configuration error.", ""},
    {-10, "", "Not found error.", ""},
    {-11, "", "Not supported error.", ""},
    {-12, "", "Not support error due to feature is deprecated.", ""},
    {-30, "", "Feature size mismatch.", ""},
    {-31, "", "Database access error.", ""},
    {-32, "", "Feature format incomplete.", kCheckArguments},
    {-34, "", "Database password is not match certain rules.", ""},
    {-35, "", "Database password is incorrect.",
     "* Please check if the input password is correct."},
    {-36, "", "Database cannot change to enable/disable encryption setting when any record exists.",
     "* Please clean/remove database and try again."},
    {-50, "", "Orvi runtime files are not complete.", ""},
    {-51, "NV_GPU", "Inference engine is not supported on NVIDIA GPU device.",
     "Please check if platform has NVIDIA GPU device(s) and make sure the driver version can "
     "support for Orvi AI inference."},
    {-51, "INTEL_MOVIDIUS_VPU_MYRIAD",
     "Inference engine is not supported on Intel Movidius device on MyRaid mode.",
     "Please check if platform has Intel Movidius device(s) for Orvi AI inference on MyRaid mode"},
    {-51, "INTEL_MOVIDIUS_VPU_HDDL",
     "Inference engine is not supported on Intel Movidius device on HDDL mode.",
     "Please check if platform has Intel Movidius HDDL device(s) for Orvi AI inference on HDDL "
     "mode"},
    {-51, "", "Inference engine is not supported.",
     "Please check if platform meet Orvi minimum requirement."},
    {-150, "", "Webcam or IP cam initialization failed.",
     "*  Please check if the camera is correctly connected and make sure the camera id is "
     "correct."},
    {-151, "", "Audio recorder initialize failed. (For Android/iOS anti-spoofing use)", ""},
    {-152, "", "Camera permission denied. (For Android / iOS anti - spoofing use)", ""},
    {-153, "", "Audio permission denied. (For Android / iOS anti - spoofing use)", ""},
    {-13, "", "", ""},
    {5, "NV_GPU", "", ""},
};

TEST(ErrorMessageTest, EveryRowOfTheTable) {
  for (const ErrorRow& row : kErrorRows) {
    // Names the code and target in a failure, since all the rows share the same assertions.
    SCOPED_TRACE(testing::Message() << row.code << " " << row.target);
    EXPECT_EQ(LOG::FR_RETURN_TO_ERROR_MSG(row.code, row.target), row.error);
    EXPECT_EQ(LOG::FR_RETURN_TO_SUGGESTION_MSG(row.code, row.target), row.suggestion);
    // False selects the type "Internal". Row -3, for example, must give {"Type":"Internal",
    // "Error":"Not implemented error.", "Suggestion":""}. The expected line is put together from
    // the row, so the two parts must appear in it unchanged.
    EXPECT_EQ(LOG::generateLogMessage(row.code, false, row.target),
              std::string("{\"Type\":\"Internal\", \"Error\":\"") + row.error +
                  "\", \"Suggestion\":\"" + row.suggestion + "\"}");
  }
}

// Here the lines are written out in full rather than assembled, so a mistake in the pattern used
// by the table test would show up. True selects the type "Public".
TEST(ErrorMessageTest, CombinedTextOfPublicErrors) {
  EXPECT_EQ(LOG::generateLogMessage(-4, true, ""),
            "{\"Type\":\"Public\", \"Error\":\"Invalid argument error.\", \"Suggestion\":\"*  "
            "Please check if the input arguments are correct.\"}");
  // An empty suggestion keeps its field, with an empty value.
  EXPECT_EQ(LOG::generateLogMessage(-2, true, ""),
            "{\"Type\":\"Public\", \"Error\":\"Out of memory error.\", \"Suggestion\":\"\"}");
  // Code 0 still produces a complete line with all three fields, not an empty string.
  EXPECT_EQ(LOG::generateLogMessage(0, true, ""),
            "{\"Type\":\"Public\", \"Error\":\"\", \"Suggestion\":\"\"}");
}

}  // namespace
