// Ordered dictionary from String to Any: the parameter sets of the tovra engine.
#pragma once

#include <cstdint>
#include <map>

#include "tovra/any.h"
#include "tovra/halvex_string.h"
#include "tovra/halvex_vector.h"

namespace halvex {

class Dict {
 public:
  Dict();
  Dict(const Dict& other);
  Dict& operator=(const Dict& other);
  virtual ~Dict();

  virtual void Clear();
  // A copy of the stored value, empty for a missing key; never inserts.
  virtual Any Get(const String& key) const;
  virtual bool HasKey(const String& key) const;
  virtual bool IsEmpty() const;
  // The keys in ascending byte order.
  virtual Vector<String> Keys() const;
  virtual void Remove(const String& key);
  virtual void Set(const String& key, Any value);
  virtual uint64_t Size() const;
  // Copies every entry of `other` here, replacing values under equal keys.
  virtual void Update(const Dict& other);

  Any& operator[](const String& key);

 private:
  std::map<String, Any>* entries_;
};

}  // namespace halvex
