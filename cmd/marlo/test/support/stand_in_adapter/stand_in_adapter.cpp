// A stand-in for the vendor adapter library, for tests: it exports the six
// functions the service binds, and a test scripts their results through a
// JSON control file named by ORVI_STAND_IN_CONTROL, read afresh on every
// call. Every call is recorded as one JSON line in "<control file>.calls".
//
// Control members (all optional):
//   "new_serializer": false       NewSerializer gives null
//   "initialize", "fetch", "quality": int results of those calls (default 0)
//   "template_hex": "0a1b..."     bytes FetchFaceFeature writes on success
//   "face_count": n               (default 1)
//   "failed_flags": ["size", ..]  flags reported false; all others true
//   "messages": {"<code>": text}  texts of GetSerializerErrorMsg; a code
//                                 without a text writes nothing
//   "hold": "<fifo>"              FetchFaceFeature and ImageQualityDetection,
//                                 once recorded, each take one byte from the
//                                 named pipe first: the test holds them until
//                                 it writes, and keeps the pipe open meanwhile
//
// The records are declared here on their own, from the adapter's side of
// the contract, so that a change of layout on the service's side shows.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct AdapterParseArg {
  const char* fdm;
  const char* frm;
  bool is_log;
  int32_t maxFrameWidth;
  int32_t maxFrameHeight;
  double min_face;
  const char* far_word;
  const char* chip;
  const char* extract_feature;
  uint32_t thread;
  const char* min_quality_level;
  const char* orvi_data_path;
};

struct AdapterQualityResp {
  uint32_t face_count;
  bool quality, size, degrees, occlusion, left_eye, right_eye, nose, mouth, mask, left_eyebrow,
      right_eyebrow, camera_focus, lighting, color;
};

struct Serializer {
  int id;
};

std::mutex mutex;
std::set<Serializer*> live;
int next_id = 1;

std::string ControlPath() {
  const char* path = std::getenv("ORVI_STAND_IN_CONTROL");
  return path ? path : "";
}

json Control() {
  std::ifstream file(ControlPath());
  if (!file) return json::object();
  return json::parse(file, nullptr, false);
}

void Record(const json& call) {
  if (ControlPath().empty()) return;
  std::ofstream(ControlPath() + ".calls", std::ios::app) << call.dump() << "\n";
}

// The handle's id, or -1 for a handle this adapter did not hand out or has
// dropped already.
int HandleId(void* handle) {
  auto* serializer = static_cast<Serializer*>(handle);
  return live.count(serializer) ? serializer->id : -1;
}

std::string Text(const char* text) { return text ? text : "<null>"; }

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

void Fill(AdapterQualityResp* resp, const json& control) {
  resp->face_count = control.value("face_count", 1u);
  const std::pair<const char*, bool AdapterQualityResp::*> flags[] = {
      {"quality", &AdapterQualityResp::quality},
      {"size", &AdapterQualityResp::size},
      {"degrees", &AdapterQualityResp::degrees},
      {"occlusion", &AdapterQualityResp::occlusion},
      {"left_eye", &AdapterQualityResp::left_eye},
      {"right_eye", &AdapterQualityResp::right_eye},
      {"nose", &AdapterQualityResp::nose},
      {"mouth", &AdapterQualityResp::mouth},
      {"mask", &AdapterQualityResp::mask},
      {"left_eyebrow", &AdapterQualityResp::left_eyebrow},
      {"right_eyebrow", &AdapterQualityResp::right_eyebrow},
      {"camera_focus", &AdapterQualityResp::camera_focus},
      {"lighting", &AdapterQualityResp::lighting},
      {"color", &AdapterQualityResp::color},
  };
  json failed = control.value("failed_flags", json::array());
  for (const auto& [name, flag] : flags) {
    resp->*flag = std::find(failed.begin(), failed.end(), name) == failed.end();
  }
}

// Waits for the test to let one held call go on.
void WaitForRelease(const json& control) {
  std::string fifo = control.value("hold", std::string());
  if (fifo.empty()) return;
  int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte = 0;
  while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

bool IsZeroed(const AdapterQualityResp* resp) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(resp);
  for (size_t i = 0; i < sizeof *resp; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" {

void* NewSerializer() {
  std::lock_guard<std::mutex> lock(mutex);
  if (!Control().value("new_serializer", true)) {
    Record({{"call", "NewSerializer"}, {"handle", nullptr}});
    return nullptr;
  }
  auto* serializer = new Serializer{next_id++};
  live.insert(serializer);
  Record({{"call", "NewSerializer"}, {"handle", serializer->id}});
  return serializer;
}

void DropSerializer(void* handle) {
  std::lock_guard<std::mutex> lock(mutex);
  Record({{"call", "DropSerializer"}, {"handle", HandleId(handle)}});
  auto* serializer = static_cast<Serializer*>(handle);
  if (live.erase(serializer)) delete serializer;
}

int InitializeSerializer(void* handle, AdapterParseArg arg) {
  std::lock_guard<std::mutex> lock(mutex);
  Record({{"call", "InitializeSerializer"},
          {"handle", HandleId(handle)},
          {"fdm", Text(arg.fdm)},
          {"frm", Text(arg.frm)},
          {"is_log", arg.is_log},
          {"maxFrameWidth", arg.maxFrameWidth},
          {"maxFrameHeight", arg.maxFrameHeight},
          {"min_face", arg.min_face},
          {"far_word", Text(arg.far_word)},
          {"chip", Text(arg.chip)},
          {"extract_feature", Text(arg.extract_feature)},
          {"thread", arg.thread},
          {"min_quality_level", Text(arg.min_quality_level)},
          {"orvi_data_path", Text(arg.orvi_data_path)}});
  return Control().value("initialize", 0);
}

int FetchFaceFeature(void* handle, const char* image_path, const char* template_path,
                     bool show_output) {
  std::lock_guard<std::mutex> lock(mutex);
  Record({{"call", "FetchFaceFeature"},
          {"handle", HandleId(handle)},
          {"image", Text(image_path)},
          {"template", Text(template_path)},
          {"show_output", show_output}});
  json control = Control();
  WaitForRelease(control);
  int result = control.value("fetch", 0);
  if (result == 0 && control.contains("template_hex")) {
    std::ofstream(template_path, std::ios::binary)
        << FromHex(control["template_hex"].get<std::string>());
  }
  return result;
}

int ImageQualityDetection(void* handle, const char* image_path, AdapterQualityResp* resp) {
  std::lock_guard<std::mutex> lock(mutex);
  Record({{"call", "ImageQualityDetection"},
          {"handle", HandleId(handle)},
          {"image", Text(image_path)},
          {"zeroed", IsZeroed(resp)}});
  json control = Control();
  WaitForRelease(control);
  int result = control.value("quality", 0);
  if (result == 0) Fill(resp, control);
  return result;
}

#ifndef STAND_IN_WITHOUT_ERROR_TEXT
// Writes at most 257 bytes: a text of 256 characters or fewer with its
// terminator, a longer one cut at 257 bytes without a terminator.
int GetSerializerErrorMsg(int code, char* buffer) {
  std::lock_guard<std::mutex> lock(mutex);
  Record({{"call", "GetSerializerErrorMsg"}, {"code", code}});
  json messages = Control().value("messages", json::object());
  auto text = messages.find(std::to_string(code));
  if (text == messages.end()) return 0;
  std::string message = text->get<std::string>();
  std::memcpy(buffer, message.c_str(), std::min<size_t>(message.size() + 1, 257));
  return 0;
}
#endif

}  // extern "C"
