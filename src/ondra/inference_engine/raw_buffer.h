// A growable byte buffer that keeps its allocation between uses.
#pragma once

#include <cstdint>

namespace HVF {

class RawBuffer {
 public:
  RawBuffer() = default;
  ~RawBuffer();
  RawBuffer(const RawBuffer&) = delete;
  RawBuffer& operator=(const RawBuffer&) = delete;

  // Data is allocated whenever capacity is non-zero, and size <= capacity.
  bool IsConsistent() const;
  // Grows to max(n, 1.5 x capacity) when the capacity is below n, keeping the
  // bytes in use. False when the memory cannot be had.
  bool EnsureCapacityWithHeadroom(uint32_t n);
  // Only up to the capacity.
  bool SetSize(uint32_t size);

  uint32_t size() const { return size_; }
  uint32_t capacity() const { return capacity_; }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }

 private:
  void LogIfInconsistent() const;

  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  uint8_t* data_ = nullptr;
};

}  // namespace HVF
