// Read-only bytes handed across the library boundary.
#pragma once

#include <cstdint>
#include <vector>

#include "RefCountedObject.h"

namespace BaseObject {

class Blob : public RefCountedObject<IBlob> {
 public:
  // Copies `size` bytes (none are read for size 0). `ok`, when given, tells whether the storage
  // could be allocated.
  Blob(const void* bytes, uint32_t size, bool* ok);

  // False for a null out or when memory runs out.
  static bool CreateInstance(const void* bytes, uint32_t size, IBlob** out);

  const uint8_t* GetPtr() const override;
  uint32_t GetSize() const override;
  // Id 1 gives IBlob.
  bool QueryInterface(const uint32_t& id, void** out) override;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace BaseObject
