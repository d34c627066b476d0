// The anti-spoofing managers' per-frame dump: "result.txt", appended to, in a folder named by the
// local time below "dumpFiles" of the dump base. Entries may come from Detect while another
// thread switches the dump off, so the file has a lock of its own.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class Orvi2DASDumpFile {
 public:
  Orvi2DASDumpFile() = default;
  ~Orvi2DASDumpFile();
  Orvi2DASDumpFile(const Orvi2DASDumpFile&) = delete;
  Orvi2DASDumpFile& operator=(const Orvi2DASDumpFile&) = delete;

  void SetBase(const std::string& base);
  // Makes the folders and opens the file; false (nothing open) when a step fails or no base is
  // known yet.
  bool Open();
  void Close();
  bool IsOpen();
  // Appends one formatted entry while the file is open.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The folder of the open file (empty when none).
  std::string folder();

 private:
  std::mutex mutex_;
  std::string base_;
  std::string folder_;
  FILE* file_ = nullptr;
};
