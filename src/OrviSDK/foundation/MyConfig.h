// The process-wide dump setting, read once from the environment at library load.
#pragma once

#include <cstdint>

class CMyConfig {
 public:
  // The decimal value of DumpInfo when set (0 without digits), else 0.
  CMyConfig();
  int32_t dump_level() const { return dump_level_; }

 private:
  int32_t dump_level_ = 0;
};

extern CMyConfig g_my_config;
