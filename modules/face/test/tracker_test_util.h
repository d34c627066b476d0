// Small builders for scripted tracker scenes: faces with chosen boxes and
// embeddings, person boxes, and a capture of the library's log lines.
#pragma once

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "zel_object.h"

namespace tracker_test {

using qoral::kovis::ObjectIDs;
using qoral::kovis::ZelObject;
using qoral::kovis::ZelObjectType;

inline constexpr size_t kEmbeddingSize = 8;

// Unit vector along `axis`.
inline std::vector<float> Axis(size_t axis) {
  std::vector<float> v(kEmbeddingSize, 0.f);
  v[axis] = 1.f;
  return v;
}

// Unit vector whose dot product with Axis(axis) is `cosine`.
inline std::vector<float> Near(size_t axis, float cosine) {
  std::vector<float> v(kEmbeddingSize, 0.f);
  v[axis] = cosine;
  v[(axis + 1) % kEmbeddingSize] = std::sqrt(1.f - cosine * cosine);
  return v;
}

// A face detection with its own face record.
inline ZelObject Face(const cv::Rect2f& box, std::vector<float> embedding, float conf = 0.9f) {
  ZelObject face(box.tl(), box.width, box.height, ZelObjectType::kFace, conf);
  face.faceInfo = std::make_shared<ObjectIDs>();
  face.faceInfo->embedding = std::move(embedding);
  return face;
}

// A face detection without a face record.
inline ZelObject BoxFace(const cv::Rect2f& box, float conf = 0.9f) {
  return ZelObject(box.tl(), box.width, box.height, ZelObjectType::kFace, conf);
}

inline ZelObject Person(const cv::Rect2f& box, int32_t id) {
  ZelObject person(box.tl(), box.width, box.height, ZelObjectType::kPerson, 0.9f);
  person.objectId = id;
  return person;
}

// Routes "CONSOLE", "CV" and "SYSTEM" into one string for the life of the object.
class LogCapture {
 public:
  LogCapture() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink->set_pattern("%n %l %v");
    for (const char* name : {"CONSOLE", "CV", "SYSTEM"}) {
      replaced_.push_back(spdlog::get(name));
      spdlog::drop(name);
      auto logger = std::make_shared<spdlog::logger>(name, sink);
      logger->set_level(spdlog::level::info);
      spdlog::register_logger(logger);
    }
  }
  // Puts back what was there, so later tests in the same process keep their
  // own loggers (and code under test never falls back to system log files).
  ~LogCapture() {
    const char* names[] = {"CONSOLE", "CV", "SYSTEM"};
    for (size_t i = 0; i < replaced_.size(); ++i) {
      spdlog::drop(names[i]);
      if (replaced_[i]) spdlog::register_logger(replaced_[i]);
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
  std::vector<std::shared_ptr<spdlog::logger>> replaced_;
};

}  // namespace tracker_test
