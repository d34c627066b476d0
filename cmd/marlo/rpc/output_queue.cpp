/*
 * Holds outgoing bytes in a row of chunks, filled at the back and sent from the front. The sender
 * alternates Front and Consume, and start_ marks how much of the first chunk has gone out. size_
 * counts unsent bytes and capacity_ reserved memory, so both must follow each change to the
 * chunks.
 */
#include "rpc/output_queue.h"

#include <algorithm>

namespace rpc {
namespace {
// A chunk this small is kept once everything has gone out.
constexpr size_t kKeptChunkBytes = 16 << 10;
}  // namespace

void OutputQueue::Reserve(std::vector<char>& chunk, size_t bytes) {
  // Measured before and after, as reserve may allot more than was asked.
  capacity_ -= chunk.capacity();
  chunk.reserve(bytes);
  capacity_ += chunk.capacity();
}

void OutputQueue::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (chunks_.empty() || chunks_.back().size() == kChunkBytes) chunks_.emplace_back();
    std::vector<char>& last = chunks_.back();
    size_t wanted = std::min(kChunkBytes, last.size() + bytes.size());
    // Small chunks grow by doubling, up to the chunk size.
    if (wanted > last.capacity())
      Reserve(last, std::max(wanted, std::min(2 * last.capacity(), kChunkBytes)));
    // With 60 KiB in the last chunk, 10 KiB is split into 4 KiB here and 6 KiB in a new chunk.
    size_t part = std::min(bytes.size(), kChunkBytes - last.size());
    last.insert(last.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(part));
    size_ += part;
    bytes.remove_prefix(part);
  }
}

std::string_view OutputQueue::Front() const {
  if (chunks_.empty()) return {};
  const std::vector<char>& first = chunks_.front();
  return std::string_view(first.data() + start_, first.size() - start_);
}

// Needs a chunk in the queue and a `count` within Front(), as only the first chunk is advanced.
void OutputQueue::Consume(size_t count) {
  start_ += count;
  size_ -= count;
  if (start_ < chunks_.front().size()) return;
  start_ = 0;
  if (chunks_.size() == 1 && chunks_.front().capacity() <= kKeptChunkBytes) {
    chunks_.front().clear();  // kept for the next response
    return;
  }
  capacity_ -= chunks_.front().capacity();
  chunks_.pop_front();
}

void OutputQueue::Clear() {
  chunks_.clear();
  start_ = 0;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace rpc
