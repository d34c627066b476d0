// Reads a scrambled network description file whole and un-scrambles it in
// place. Scrambling is one build-wide byte combined by exclusive-or with every
// byte of the file: it keeps the files compatible with the prepared models and
// protects nothing.
#pragma once

#include <cstdint>
#include <string>

#include "ondra/inference_engine/raw_buffer.h"

namespace HVF {

// The byte every scrambled file is combined with; a build setting.
extern const uint8_t kNetworkScrambleByte;

// Applies (and, being its own inverse, removes) the scrambling in place.
void ScrambleNetworkBytes(uint8_t* data, uint32_t size);

class EncryptedFile {
 public:
  EncryptedFile() = default;
  ~EncryptedFile() = default;
  EncryptedFile(const EncryptedFile&) = delete;
  EncryptedFile& operator=(const EncryptedFile&) = delete;

  // Reads and un-scrambles the file; the buffer is reused across calls.
  bool Initialize(const std::string& path);
  // Forgets the content and keeps the allocation.
  bool Finalize();

  const uint8_t* GetPlainData();
  uint32_t GetPlainDataSize();

 private:
  bool initialized_ = false;
  RawBuffer buffer_;
};

}  // namespace HVF
