/*
 * Reads a whole file into a reusable buffer and removes its exclusive-or scrambling in place.
 * Initialize clears the ready flag first and sets it last, so a failure at any step leaves both
 * getters refusing. Finalize goes back to that state.
 */
#include "ondra/inference_engine/encrypted_file.h"

#include <limits>

#include "hv_utility/file/file_utils.h"
#include "hv_utility/file/path.h"
#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"

#ifndef ONDRA_NETWORK_SCRAMBLE_BYTE
#error "ONDRA_NETWORK_SCRAMBLE_BYTE must be set by the build"
#endif

namespace HVF {

const uint8_t kNetworkScrambleByte = ONDRA_NETWORK_SCRAMBLE_BYTE;

void ScrambleNetworkBytes(uint8_t* data, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) data[i] ^= kNetworkScrambleByte;
}

bool EncryptedFile::Initialize(const std::string& path) {
  initialized_ = false;
  buffer_.SetSize(0);
  if (!hv_utility::fileutils::Path::exists(path)) {
    HV_LOGF(ERROR, "file doesn't exist, path = %s", path.c_str());
    return false;
  }
  const uint64_t file_size = hv_utility::fileutils::GetFileSize(path);
  // Sizes are 32-bit from here on. Without this check the cast would wrap, and a file of
  // 4294967297 bytes would be read as 1 byte.
  if (file_size > std::numeric_limits<uint32_t>::max()) {
    HV_LOGF(ERROR, "file is too large, path = %s", path.c_str());
    return false;
  }
  const uint32_t size = static_cast<uint32_t>(file_size);
  if (!buffer_.EnsureCapacityWithHeadroom(size)) {
    HV_LOG(ERROR) << "failed in EnsureCapacityWithHeadroom";
    return false;
  }
  buffer_.SetSize(size);
  if (!hv_utility::fileutils::ReadWholeFile(path, buffer_.data(), size)) {
    HV_LOG(ERROR) << "failed in ReadWholeFile";
    return false;
  }
  // Must run exactly once per read, since a second pass would scramble the bytes again.
  ScrambleNetworkBytes(buffer_.data(), size);
  initialized_ = true;
  return true;
}

bool EncryptedFile::Finalize() {
  initialized_ = false;
  buffer_.SetSize(0);
  return true;
}

// The pointer leads into buffer_, whose content the next Initialize replaces.
const uint8_t* EncryptedFile::GetPlainData() {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return nullptr;
  }
  return buffer_.data();
}

uint32_t EncryptedFile::GetPlainDataSize() {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return 0;
  }
  return buffer_.size();
}

}  // namespace HVF
