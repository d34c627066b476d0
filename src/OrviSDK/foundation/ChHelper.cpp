/*
 * Free helper functions for files, time text, logging to syslog, scaling sizes and allocating
 * multi-dimensional arrays. They share no state of their own. File handles close themselves
 * through ChFile, and both scaling checks hand the arithmetic to ChFitInto. The ch_GetMem family
 * returns one malloc block holding the row pointers and the elements, so a single ch_FreeMem
 * releases an array of any depth.
 */
#include "ChHelper.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using ChFile = std::unique_ptr<FILE, int (*)(FILE*)>;

ChFile ChOpen(const char* path, const char* mode) {
  return ChFile(std::fopen(path, mode), &std::fclose);
}

// Fits keeping the aspect ratio, in single precision as the callers' sizes were computed.
void ChFitInto(int32_t& width, int32_t& height, int32_t target_width, int32_t target_height) {
  const float target_ratio = static_cast<float>(target_width) / static_cast<float>(target_height);
  const float ratio = static_cast<float>(width) / static_cast<float>(height);
  // The side that needs the stronger reduction decides the scale: 1920x1080 into 640x640 has
  // ratios 1 < 1.78, so the width becomes 640 and the height 1080 / 3 = 360.
  if (target_ratio < ratio) {
    const float scale = static_cast<float>(target_width) / static_cast<float>(width);
    height = static_cast<int32_t>(static_cast<float>(height) * scale + 0.5f);
    width = target_width;
  } else {
    const float scale = static_cast<float>(target_height) / static_cast<float>(height);
    width = static_cast<int32_t>(static_cast<float>(width) * scale + 0.5f);
    height = target_height;
  }
  // A very flat or narrow size can round to 0: 1000x1 into 10x10 gives a height of 0.51, cut to 0.
  if (width <= 0) width = 1;
  if (height <= 0) height = 1;
}

bool ChMultiply(size_t a, size_t b, size_t* product) {
  return !__builtin_mul_overflow(a, b, product);
}

}  // namespace

ChPoint operator+(const ChPoint& a, const ChPoint& b) { return {a.x + b.x, a.y + b.y}; }

ChPoint operator-(const ChPoint& a, const ChPoint& b) { return {a.x - b.x, a.y - b.y}; }

bool ch_FileExist(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  return ChOpen(path, "rb") != nullptr;
}

uint32_t ch_GetFileSize(const char* path) {
  if (path == nullptr) return 0xFFFFFFFFu;
  ChFile file = ChOpen(path, "rb");
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return 0xFFFFFFFFu;
  // A failing ftell returns -1, which the cast turns into the same 0xFFFFFFFF as the other
  // failures.
  return static_cast<uint32_t>(std::ftell(file.get()));
}

int32_t ch_CopyFile(const char* source, const char* destination) {
  if (source == nullptr || destination == nullptr) return -1;
  ChFile in = ChOpen(source, "rb");
  if (!in || std::fseek(in.get(), 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(in.get());  // NOLINT(runtime/int): ftell's own type
  if (size < 0 || size > INT32_MAX || std::fseek(in.get(), 0, SEEK_SET) != 0) return -1;
  std::vector<char> bytes(static_cast<size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), in.get()) != bytes.size()) return -1;
  // The source is completely read before this open empties the destination.
  ChFile out = ChOpen(destination, "wb");
  if (!out) return -1;
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) return -1;
  // Buffered bytes may reach the file only at the close, so its result counts; release() keeps
  // ChFile from closing a second time.
  return std::fclose(out.release()) == 0 ? 0 : -1;
}

char* ch_TimeFormat(int64_t time, char* buffer) {
  // Time counts in units of 100 ns: 36610000000 is 3661 seconds, giving "01:01:01".
  const int32_t seconds = static_cast<int32_t>(time / 10000000);
  std::snprintf(buffer, 16, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buffer;
}

int32_t ch_GetNowTimeStr(char* buffer) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::snprintf(buffer, 16, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

int32_t ch_dprintf(const char* pattern, ...) {
  char message[4096];
  va_list args;
  va_start(args, pattern);
  const int length = std::vsnprintf(message, sizeof(message), pattern, args);
  va_end(args);
  // Text beyond 4095 characters is cut here, while the returned length is that of the uncut text.
  syslog(LOG_NOTICE, "%s %s", "[ZOZ-Azeru]", message);
  return length;
}

void ShowMemoryUsage(const char* /*text*/) {}

bool ch_NeedScale(int32_t& width, int32_t& height, int32_t max_width, int32_t max_height) {
  if (width <= max_width && height <= max_height) return false;
  ChFitInto(width, height, max_width, max_height);
  return true;
}

bool ch_NeedScaleFix(int32_t& width, int32_t& height, int32_t target_width, int32_t target_height) {
  // One matching side is enough to leave the size alone; otherwise it may also grow, as 320x240
  // does to 640x480 for a 640x640 target.
  if (width == target_width || height == target_height) return false;
  ChFitInto(width, height, target_width, target_height);
  return true;
}

void* ch_GetMem(int32_t element_size, std::initializer_list<int32_t> dimensions) {
  if (dimensions.size() == 0 || element_size < 0) return nullptr;
  const std::vector<size_t> dims(dimensions.begin(), dimensions.end());
  for (int32_t d : dimensions) {
    if (d < 0) return nullptr;
  }
  size_t element_bytes = static_cast<size_t>(element_size);
  for (size_t d : dims) {
    if (!ChMultiply(element_bytes, d, &element_bytes)) return nullptr;
  }
  if (dims.size() == 1) return std::malloc(element_bytes == 0 ? 1 : element_bytes);

  // Pointer table: P x 8 + 7 rounded down to 16, P the product of (1 + d) over all but the last.
  size_t table_slots = 1;
  for (size_t i = 0; i + 1 < dims.size(); ++i) {
    if (!ChMultiply(table_slots, dims[i] + 1, &table_slots)) return nullptr;
  }
  size_t table_bytes = 0;
  if (!ChMultiply(table_slots, sizeof(void*), &table_bytes) || table_bytes > SIZE_MAX - 7 ||
      table_bytes + 7 > SIZE_MAX - element_bytes) {
    return nullptr;
  }
  // Rounding down drops one slot when P is odd, but P exceeds the pointers used by at least one.
  // For 2 x 3 elements of 4 bytes, P = 3 gives 24 + 7, rounded to 16: exactly two row pointers,
  // with the elements starting at byte 16.
  table_bytes = (table_bytes + 7) & ~static_cast<size_t>(15);
  // The extra byte keeps the request above zero when a dimension is 0, so null means failure.
  char* block = static_cast<char*>(std::malloc(table_bytes + element_bytes + 1));
  if (block == nullptr) return nullptr;

  void** level = reinterpret_cast<void**>(block);
  size_t level_count = dims[0];
  for (size_t depth = 0; depth + 1 < dims.size(); ++depth) {
    void** next = level + level_count;
    const size_t group = dims[depth + 1];
    const bool last_level = depth + 2 == dims.size();
    const size_t row_bytes = group * static_cast<size_t>(element_size);
    for (size_t i = 0; i < level_count; ++i) {
      // The last pointer level points at element rows, earlier ones at groups of slots in the next
      // level. For 2 x 3 x 4, slots 0 and 1 point to slots 2 and 5, and slots 2 to 7 to the six
      // rows.
      level[i] = last_level ? static_cast<void*>(block + table_bytes + i * row_bytes)
                            : static_cast<void*>(next + i * group);
    }
    level = next;
    level_count *= group;
  }
  return block;
}

void* ch_GetMem1D(int32_t element_size, int32_t d0) { return ch_GetMem(element_size, {d0}); }

void* ch_GetMem2D(int32_t element_size, int32_t d0, int32_t d1) {
  return ch_GetMem(element_size, {d0, d1});
}

void* ch_GetMem3D(int32_t element_size, int32_t d0, int32_t d1, int32_t d2) {
  return ch_GetMem(element_size, {d0, d1, d2});
}

void ch_FreeMem(void* block) { std::free(block); }
