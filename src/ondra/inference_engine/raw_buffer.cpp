/*
 * Holds bytes in one heap array and grows it by allocating, copying and then swapping, so a failed
 * allocation leaves the old bytes and capacity in place. Callers reserve capacity first and set
 * the size afterwards, because SetSize refuses a size beyond the capacity.
 */
#include "ondra/inference_engine/raw_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"

namespace HVF {

RawBuffer::~RawBuffer() { delete[] data_; }

bool RawBuffer::IsConsistent() const {
  return (capacity_ == 0 || data_ != nullptr) && size_ <= capacity_;
}

void RawBuffer::LogIfInconsistent() const {
  if (!IsConsistent()) {
    HV_LOG_FROM("EnsureCapacityWithHeadroom", ERROR) << "it is not IsConsistent";
  }
}

bool RawBuffer::EnsureCapacityWithHeadroom(uint32_t n) {
  LogIfInconsistent();
  if (capacity_ >= n) return true;
  // Computed in 64 bits because 1.5 times a large capacity can pass UINT32_MAX; the result is
  // capped there before narrowing.
  const uint64_t headroom = static_cast<uint64_t>(capacity_) + capacity_ / 2;
  const uint32_t new_capacity =
      static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(n, headroom), UINT32_MAX));
  uint8_t* grown = new (std::nothrow) uint8_t[new_capacity];
  if (grown == nullptr) {
    HV_LOG(ERROR) << "failed to allocate " << new_capacity << " bytes";
    return false;
  }
  // An unused buffer may still have a null data_, which memcpy must not be given.
  if (size_ > 0) std::memcpy(grown, data_, size_);
  delete[] data_;
  data_ = grown;
  capacity_ = new_capacity;
  LogIfInconsistent();
  return true;
}

bool RawBuffer::SetSize(uint32_t size) {
  if (size > capacity_) return false;
  size_ = size;
  return true;
}

}  // namespace HVF
