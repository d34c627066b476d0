// TEMPORARY: stands in for the engine's line logger until it is merged.
#pragma once
#include <cstdio>
#include <sstream>
#include <string>
#include <iostream>
namespace w16tmp {
// Gathers one line in memory; the destructor writes it to stderr. The logging macros create a
// temporary, so the line goes out at the end of the statement.
class Line {
 public:
  Line(const char* file, const char* func, int line, const char* sev) {
    s_ << "[hv_utility][" << sev << "][" << file << "][" << func << "][" << line << "]";
  }
  ~Line() { s_ << "\n"; std::cerr << s_.str(); }
  std::ostream& stream() { return s_; }
 private:
  std::ostringstream s_;
};
// Text beyond 1023 characters is cut off. Arguments pass through C varargs, so strings must be
// given as `c_str()`.
template <typename... A>
std::string Fmt(const char* f, A... a) { char b[1024] = {0}; std::snprintf(b, sizeof b, f, a...); return b; }
}  // namespace w16tmp
#define HV_LOG(sev) ::w16tmp::Line(__FILE__, __func__, __LINE__, #sev).stream()
#define HV_LOGF(sev, ...) HV_LOG(sev) << ::w16tmp::Fmt(__VA_ARGS__)
#define HV_LOG_AT(func, sev) ::w16tmp::Line(__FILE__, func, __LINE__, #sev).stream()
#define HV_LOGF_AT(func, sev, ...) HV_LOG_AT(func, sev) << ::w16tmp::Fmt(__VA_ARGS__)
