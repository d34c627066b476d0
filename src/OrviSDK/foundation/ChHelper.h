// The library's toolbox of file, time, scaling and multi-dimensional memory helpers.
#pragma once

#include <cstdint>
#include <initializer_list>

struct ChPoint {
  int32_t x;
  int32_t y;
};

ChPoint operator+(const ChPoint& a, const ChPoint& b);
ChPoint operator-(const ChPoint& a, const ChPoint& b);

// False for a null or empty path; otherwise whether it opens for reading.
bool ch_FileExist(const char* path);
// The end position of the file; 0xFFFFFFFF when it cannot be opened.
uint32_t ch_GetFileSize(const char* path);
// 0 when all bytes were copied; -1 when the source cannot be read, the destination cannot be
// opened or a write falls short.
int32_t ch_CopyFile(const char* source, const char* destination);
// "HH:MM:SS" of a time in units of 100 ns (hours not limited to 24); returns `buffer`, which
// must hold at least 16 characters.
char* ch_TimeFormat(int64_t time, char* buffer);
// The local time as "YYYYMMDD_HHMMSS"; returns the characters written (buffer of 16 or more).
int32_t ch_GetNowTimeStr(char* buffer);
// Sends "[ZOZ-Azeru] <message>" to the system log (LOG_NOTICE), at most 4095 characters of the
// message; returns the message length.
int32_t ch_dprintf(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
void ShowMemoryUsage(const char* text);

// Fits width x height into the maximum keeping the aspect ratio; false when it already fits.
bool ch_NeedScale(int32_t& width, int32_t& height, int32_t max_width, int32_t max_height);
// Fits to the target (larger or smaller); false when one side already matches.
bool ch_NeedScaleFix(int32_t& width, int32_t& height, int32_t target_width, int32_t target_height);

// One block addressable with one subscript per dimension: pointer tables, then the elements.
// Null for no dimensions, a dimension or size below 0, a size that overflows, or no memory.
void* ch_GetMem(int32_t element_size, std::initializer_list<int32_t> dimensions);
void* ch_GetMem1D(int32_t element_size, int32_t d0);
void* ch_GetMem2D(int32_t element_size, int32_t d0, int32_t d1);
void* ch_GetMem3D(int32_t element_size, int32_t d0, int32_t d1, int32_t d2);
void ch_FreeMem(void* block);
