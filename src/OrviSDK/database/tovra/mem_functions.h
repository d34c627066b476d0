// The storage functions under the halvex value types, and an allocation tracer kept for
// debugging sessions (nothing calls it in normal runs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace halvex {

void* MemAlloc(uint64_t size);
void* MemRealloc(void* block, uint64_t size);
void MemFree(void* block);
void* MemMove(void* destination, const void* source, uint64_t length);
// Byte by byte, and MemCmp reads every byte: their time depends on the length only, so
// comparing secrets does not leak where they differ.
void* MemSet(void* buffer, int value, uint64_t length);
int MemCmp(const void* a, const void* b, uint64_t length);

// printf into a std::string whose last character is the formatter's closing NUL.
std::string Form(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Address (low 32 bits, "0x%X") to allocation site ("%s:%d"). Single-threaded use only.
extern std::map<std::string, std::string> g_MemAllocRecord;

void* TraceAlloc(uint64_t size, const char* file, int line);
void* TraceRealloc(void* block, uint64_t size, const char* file, int line);
void TraceFree(void* block, const char* file, int line);
void ShowMemNotFree();

}  // namespace halvex
