/*
 * Reads one camera's depth range and angle limits from the JSON settings in the bundle. Read
 * checks the file's kind and size, loads it whole and passes the text to Parse, which picks out
 * the camera's object. Failures return false with a reason in errors, which must not be null.
 */
#include "DasModelDesc.h"

#include <json/json.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <memory>

namespace {

std::string DasDescJoin(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

double DasDescNumber(const Json::Value& array, Json::ArrayIndex index) {
  // A short array is padded with zeros: [300] read as a range gives 300 and 0.
  if (index >= array.size() || !array[index].isNumeric()) return 0;
  const double value = array[index].asDouble();
  return std::isfinite(value) ? value : 0;
}

}  // namespace

bool DasModelDesc::IsSafeCameraId(const std::string& id) {
  return id.find('/') == std::string::npos && id.find("..") == std::string::npos;
}

bool DasModelDesc::Parse(const std::string& text, const std::string& cameraId, DasCameraDesc* desc,
                         std::string* errors) {
  Json::Value root;
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, errors)) return false;
  } catch (const std::exception& e) {
    *errors = e.what();
    return false;
  }
  if (!root.isObject() || !root.isMember(cameraId) || !root[cameraId].isObject()) {
    *errors = "no settings for camera " + cameraId;
    return false;
  }
  // Lookups go through a const reference, where a missing member reads as null and is not
  // inserted. The output is reset only after the camera is found, so a failed Parse leaves the
  // caller's values alone.
  const Json::Value& camera = root[cameraId];
  *desc = DasCameraDesc();
  const Json::Value& range = camera["valid_range"];
  if (range.isArray()) {
    desc->hasValidRange = true;
    desc->validRange[0] = DasDescNumber(range, 0);
    desc->validRange[1] = DasDescNumber(range, 1);
  }
  const Json::Value& limits = camera["angle_limit"];
  if (limits.isArray()) {
    desc->hasAngleLimits = true;
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
      desc->angleLimits[i] = static_cast<float>(DasDescNumber(limits, i));
    }
  }
  return true;
}

bool DasModelDesc::Read(const std::string& bundlePath, const std::string& cameraId,
                        DasCameraDesc* desc, std::string* errors) {
  const std::string path = DasDescJoin(DasDescJoin(bundlePath, "model"), kFileName);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    *errors = "cannot find " + path;
    return false;
  }
  if (static_cast<unsigned long long>(status.st_size) > kMaxFileSize) {
    *errors = path + " is too large";
    return false;
  }
  // An empty file reads successfully as zero bytes and is then refused by the parser.
  std::string text(static_cast<size_t>(status.st_size), '\0');
  std::ifstream file(path, std::ios::binary);
  if (!file.read(&text[0], static_cast<std::streamsize>(text.size()))) {
    *errors = "cannot read " + path;
    return false;
  }
  return Parse(text, cameraId, desc, errors);
}
