// A fixed run of flags, one per face of a callback record.
#pragma once

#include <cstddef>
#include <memory>

class BoolArray {
 public:
  explicit BoolArray(size_t size, bool fill = false);
  virtual ~BoolArray() = default;
  BoolArray(const BoolArray&) = delete;
  BoolArray& operator=(const BoolArray&) = delete;

  // Null for an empty array.
  bool* data() { return m_data.get(); }
  size_t size() const { return m_size; }
  // False for an index past the end.
  bool value(size_t index) const { return index < m_size && m_data[index]; }

 private:
  std::unique_ptr<bool[]> m_data;
  size_t m_size = 0;
};
