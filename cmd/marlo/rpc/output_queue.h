// The bytes of responses made and not yet sent on one connection. They are
// kept in chunks of bounded size, so that a client that reads slowly costs
// about what it has waiting, with no buffer grown and copied as it waits.
#pragma once

#include <cstddef>
#include <deque>
#include <string_view>
#include <vector>

namespace rpc {

class OutputQueue {
 public:
  static constexpr size_t kChunkBytes = 64 << 10;

  void Append(std::string_view bytes);
  // The bytes to send next: the rest of the first chunk.
  std::string_view Front() const;
  // `count` bytes of Front() have gone out.
  void Consume(size_t count);
  // Drops what is waiting.
  void Clear();

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // The memory the chunks take.
  size_t capacity() const { return capacity_; }

 private:
  // Reserves room in a chunk, keeping `capacity_` up to date.
  void Reserve(std::vector<char>& chunk, size_t bytes);

  std::deque<std::vector<char>> chunks_;
  size_t start_ = 0;  // in the first chunk
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace rpc
