// Opens the motion engine library from the application bundle folder. It outlives the engines
// made from it: the motion detector keeps it from one Initialize to the next.
#pragma once

#include <string>

class MotionDetectLib {
 public:
  // `folder` holds the library; empty leaves the search to the dynamic loader.
  explicit MotionDetectLib(std::string folder) : folder_(std::move(folder)) {}
  ~MotionDetectLib();
  MotionDetectLib(const MotionDetectLib&) = delete;
  MotionDetectLib& operator=(const MotionDetectLib&) = delete;

  // Opens `name` in the folder with immediate binding; while open, later calls answer the open
  // handle whatever the name. Null closes the library. Null on failure.
  void* Load(const char* name);
  // An export of the open library, or null.
  void* Symbol(const char* name) const;

  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  void* handle_ = nullptr;
};
