// A character buffer handed across the library boundary.
#pragma once

#include <cstdint>
#include <string>

#include "RefCountedObject.h"

namespace BaseObject {

class MutableCharString : public RefCountedObject<IMutableCharString> {
 public:
  // `length` zero characters and a terminating zero behind them; 0 is taken as 1.
  explicit MutableCharString(uint32_t length);

  static bool CreateInstance(uint32_t length, IMutableCharString** out);

  // The size is the buffer's, not the length of the text up to its first zero.
  const char* GetString() const override;
  uint32_t GetLength() const override;
  void SetString(const char* text) override;
  char* GetAccess() override;
  uint32_t GetSize() const override;
  // Id 1 gives IMutableCharString, id 2 ICharString.
  bool QueryInterface(const uint32_t& id, void** out) override;

 private:
  std::string buffer_;
};

}  // namespace BaseObject
