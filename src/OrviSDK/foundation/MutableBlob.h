// Growable bytes handed across the library boundary.
#pragma once

#include <cstdint>
#include <vector>

#include "RefCountedObject.h"

namespace BaseObject {

class MutableBlob : public RefCountedObject<IMutableBlob> {
 public:
  MutableBlob() = default;
  // `size` zero bytes; `ok`, when given, tells whether the storage could be allocated.
  MutableBlob(uint32_t size, bool* ok);

  static bool CreateInstance(IMutableBlob** out);
  static bool CreateInstance(uint32_t size, IMutableBlob** out);

  const uint8_t* GetPtr() const override;
  uint32_t GetSize() const override;
  bool Alloc(uint32_t size) override;
  void Free() override;
  uint8_t* GetAccess() override;
  // Id 1 gives IMutableBlob, id 2 IBlob.
  bool QueryInterface(const uint32_t& id, void** out) override;

 private:
  // The storage only grows; size_ is the part in use.
  std::vector<uint8_t> storage_;
  uint32_t size_ = 0;
};

}  // namespace BaseObject
