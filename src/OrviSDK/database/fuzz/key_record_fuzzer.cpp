// The key record comes from the status row "encrypt_info" of a database file: any text must be
// accepted or refused cleanly, and a refused record leaves no keys behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "OrviSDK/FR_Result.h"
#include "facedb/FaceDatabaseKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string record(reinterpret_cast<const char*>(data), size);
  FaceDatabaseKeys keys;
  const int32_t rc = keys.Unwrap("Fuzz-pass1", record.c_str());
  if (rc != FR_OK && !keys.Empty()) std::abort();
  if (rc == FR_OK) {
    std::string again;
    if (keys.Wrap("Fuzz-pass1", &again) != FR_OK || again.size() != 152) std::abort();
  }
  return 0;
}
