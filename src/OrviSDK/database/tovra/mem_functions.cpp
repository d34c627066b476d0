/*
 * Wraps the C heap and byte routines. TraceAlloc and TraceRealloc also store the caller's file and
 * line in g_MemAllocRecord under the block's address, and TraceFree removes that entry. MemAlloc
 * and MemFree leave the map alone, so a traced block must go through TraceFree for its entry to
 * disappear.
 */
#include "tovra/mem_functions.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace halvex {

std::map<std::string, std::string> g_MemAllocRecord;

namespace {

// Addresses travel as numbers: the blocks' contents are never read here.
std::string MemFunctionsBlockKey(uintptr_t address) {
  // Uses the low 32 bits of the address: 0x7F00ABCD1000 becomes "0xABCD1000".
  return Form("0x%X", static_cast<unsigned>(address & 0xFFFFFFFFu));
}

void MemFunctionsRecord(uintptr_t address, const char* file, int line) {
  // A failed allocation leaves no record.
  if (address == 0) return;
  std::string key = MemFunctionsBlockKey(address);
  std::string site = Form("%s:%d", file != nullptr ? file : "", line);
  g_MemAllocRecord[key] = std::move(site);
}

}  // namespace

void* MemAlloc(uint64_t size) { return std::malloc(size); }

void* MemRealloc(void* block, uint64_t size) { return std::realloc(block, size); }

void MemFree(void* block) { std::free(block); }

void* MemMove(void* destination, const void* source, uint64_t length) {
  return std::memmove(destination, source, length);
}

void* MemSet(void* buffer, int value, uint64_t length) {
  // Writing through volatile keeps the compiler from dropping the fill when the buffer is not read
  // afterwards.
  volatile unsigned char* bytes = static_cast<unsigned char*>(buffer);
  for (uint64_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(value);
  return buffer;
}

int MemCmp(const void* a, const void* b, uint64_t length) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  int result = 0;
  bool differed = false;
  // Runs through every byte, but the first difference decides the sign: {1, 5} against {2, 3}
  // gives -1. Zero length gives 0.
  for (uint64_t i = 0; i < length; ++i) {
    const int sign = (x[i] > y[i]) - (x[i] < y[i]);
    if (!differed) result = sign;
    differed = differed || sign != 0;
  }
  return result;
}

std::string Form(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length >= 0) {
    // The terminator is counted in size(), so "%d" of 42 gives size 3; the String constructors
    // pass c_str() and do not see it.
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(&text[0], text.size(), format, args);
  }
  va_end(args);
  return text;
}

void* TraceAlloc(uint64_t size, const char* file, int line) {
  void* block = MemAlloc(size);
  MemFunctionsRecord(reinterpret_cast<uintptr_t>(block), file, line);
  return block;
}

void* TraceRealloc(void* block, uint64_t size, const char* file, int line) {
  void* moved = MemRealloc(block, size);
  MemFunctionsRecord(reinterpret_cast<uintptr_t>(moved), file, line);
  return moved;
}

void TraceFree(void* block, const char*, int) {
  // The key is taken first because the pointer's value may not be used once the block is freed.
  const std::string key = MemFunctionsBlockKey(reinterpret_cast<uintptr_t>(block));
  MemFree(block);
  g_MemAllocRecord.erase(key);
}

void ShowMemNotFree() {}

}  // namespace halvex
