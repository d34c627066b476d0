/*
 * Checks a binary ncnn network description from end to end before the runtime may parse it. The
 * first pass walks header, layers, blob indices and parameters with a reader that refuses to pass
 * the end, and builds nothing. Only if it succeeds does LoadNetworkParam hand the same bytes, from
 * the start, to the runtime through a second bounded reader. A load that fails after that clears
 * the network, so no half-built one is left behind.
 */
#include "ondra/inference_engine/network_param_loader.h"

#include <algorithm>
#include <cstring>

#include <datareader.h>
#include <net.h>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"

namespace HVF {

namespace {

constexpr int32_t kParamMagic = 7767517;
constexpr int32_t kParamEnd = -233;
constexpr int32_t kArrayBase = -23300;
constexpr int32_t kMaxParamId = 32;  // the runtime's parameter slots per layer

// Reads 32-bit values from a buffer and refuses to go past its end.
class BoundedReader {
 public:
  BoundedReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Read(int32_t* value) {
    // Comparing with what is left cannot overflow, as offset_ never exceeds size_; adding count to
    // offset_ could wrap.
    if (size_ - offset_ < sizeof(int32_t)) return false;
    // Copied rather than cast, because the buffer need not be aligned for 32-bit values.
    std::memcpy(value, data_ + offset_, sizeof(int32_t));
    offset_ += sizeof(int32_t);
    return true;
  }
  bool Skip(size_t count) {
    if (size_ - offset_ < count) return false;
    offset_ += count;
    return true;
  }
  size_t remaining() const { return size_ - offset_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// The runtime reads through this so that it never reads past the buffer.
class BoundedDataReader : public ncnn::DataReader {
 public:
  BoundedDataReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t read(void* buf, size_t size) const override {
    // A request past the end is cut short, and the smaller count returned tells the runtime so.
    const size_t count = std::min(size, size_ - offset_);
    if (count > 0) std::memcpy(buf, data_ + offset_, count);
    offset_ += count;
    return count;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  // Mutable because the runtime's read is const, yet each call has to advance the position.
  mutable size_t offset_ = 0;
};

bool ReadBlobIndices(BoundedReader* reader, int32_t count, int32_t blob_count) {
  // The negative test must come before the cast, which would make such a count huge. With 10 bytes
  // left, at most 2 indices are accepted.
  if (count < 0 || static_cast<size_t>(count) > reader->remaining() / sizeof(int32_t)) {
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    int32_t index = 0;
    if (!reader->Read(&index) || index < 0 || index >= blob_count) return false;
  }
  return true;
}

bool ReadParamDict(BoundedReader* reader) {
  int32_t id = 0;
  if (!reader->Read(&id)) return false;
  while (id != kParamEnd) {
    if (id <= kArrayBase) {
      // An array's id encodes its slot: -23303 gives 23303 - 23300 = 3, and -23332 gives 32, one
      // too many. Widening first keeps the negation of the smallest 32-bit value from overflowing.
      const int64_t slot = -static_cast<int64_t>(id) + kArrayBase;
      int32_t length = 0;
      if (slot >= kMaxParamId || !reader->Read(&length) || length < 0 ||
          !reader->Skip(static_cast<size_t>(length) * sizeof(int32_t))) {
        return false;
      }
    } else if (id < 0 || id >= kMaxParamId || !reader->Skip(sizeof(int32_t))) {
      return false;
    }
    if (!reader->Read(&id)) return false;
  }
  return true;
}

}  // namespace

bool IsValidBinaryParamLayout(const uint8_t* data, size_t size) {
  if (data == nullptr) return false;
  BoundedReader reader(data, size);
  int32_t magic = 0;
  int32_t layer_count = 0;
  int32_t blob_count = 0;
  if (!reader.Read(&magic) || magic != kParamMagic || !reader.Read(&layer_count) ||
      !reader.Read(&blob_count) || layer_count <= 0 || blob_count <= 0) {
    return false;
  }
  // Sums the outputs of all layers in 64 bits; a header claiming more blobs than this total is
  // refused at the end.
  int64_t top_total = 0;
  for (int32_t i = 0; i < layer_count; ++i) {
    int32_t type_index = 0;
    int32_t bottom_count = 0;
    int32_t top_count = 0;
    if (!reader.Read(&type_index) || !reader.Read(&bottom_count) || !reader.Read(&top_count) ||
        !ReadBlobIndices(&reader, bottom_count, blob_count) ||
        !ReadBlobIndices(&reader, top_count, blob_count) || !ReadParamDict(&reader)) {
      return false;
    }
    top_total += top_count;
  }
  // Every blob is made by some layer; a larger count is not a description.
  return blob_count <= top_total;
}

bool LoadNetworkParam(const uint8_t* data, size_t size, ncnn::Net* net) {
  if (net == nullptr) return false;
  if (!IsValidBinaryParamLayout(data, size)) {
    HV_LOG(ERROR) << "invalid network description, size = " << size;
    return false;
  }
  BoundedDataReader reader(data, size);
  if (net->load_param_bin(reader) != 0) {
    net->clear();
    return false;
  }
  // A return of 0 is not taken as proof that every layer exists, so the list is searched for null
  // entries before the network is used.
  for (const ncnn::Layer* layer : net->layers()) {
    if (layer == nullptr) {
      HV_LOG(ERROR) << "invalid network description, a layer could not be built";
      net->clear();
      return false;
    }
  }
  return true;
}

}  // namespace HVF
