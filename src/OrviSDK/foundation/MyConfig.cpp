/*
 * Parses the dump level while the library's static objects are constructed.
 */
#include "MyConfig.h"

#include <cstdlib>

CMyConfig g_my_config;

CMyConfig::CMyConfig() {
  if (const char* value = std::getenv("DumpInfo")) {
    dump_level_ = static_cast<int32_t>(std::strtol(value, nullptr, 10));
  }
}
