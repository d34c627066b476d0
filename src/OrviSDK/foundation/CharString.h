// A read-only text handed across the library boundary.
#pragma once

#include <cstdint>
#include <string>

#include "RefCountedObject.h"

namespace BaseObject {

class CharString : public RefCountedObject<ICharString> {
 public:
  // Null gives the empty text.
  explicit CharString(const char* text);

  static bool CreateInstance(const char* text, ICharString** out);

  const char* GetString() const override;
  uint32_t GetLength() const override;
  // Id 1 gives ICharString.
  bool QueryInterface(const uint32_t& id, void** out) override;

 private:
  std::string text_;
};

}  // namespace BaseObject
