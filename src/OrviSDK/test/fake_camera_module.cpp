// A camera-module plug-in for the tests. One build is copied into a bundle folder under the
// module names a test needs; each copy reads what it offers from the script beside it, named as
// the library with ".script" in place of ".so". Lines:
//   create N | initialize N | enumerator N | capturer N   results of those calls (default 0)
//   camera ID|NAME|PATH|3D MODEL|IR MODEL                 one listed camera; ID "-" for none
//   image_stream                                           capturers offer an image stream
//   log TEXT                                               logged through the SDK's log sink
// A capturer describes the request that made it through GetProperty("FakeCamera::Request")
// into a char[256]: "MODULE TYPE INDEX-OR-NAME".
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OrviSDK/IOrviCameraModule.h"
#include "RefCountedObject.h"
#include "hv_utility/logging/log_sink.h"

namespace {

// has_id keeps a camera with id 0 apart from one with no id. An empty field means that the camera
// doesn't offer that string, and asking for it gives -10.
struct FakeCameraEntry {
  bool has_id = false;
  int32_t id = 0;
  std::string fields[4];  // name, path, 3D model id, IR model id
};

// The defaults make a module whose calls all succeed. create, enumerator and capturer take effect
// only when negative, while initialize is returned as it stands, so a positive number gets through
// there too.
struct FakeModuleScript {
  std::string module;
  int32_t create = 0;
  int32_t initialize = 0;
  int32_t enumerator = 0;
  int32_t capturer = 0;
  bool image_stream = false;
  std::vector<std::string> logs;
  std::vector<FakeCameraEntry> cameras;
};

// Empty fields in the middle are kept but one at the very end is dropped, as std::getline finds
// nothing left to read: "a||b" gives three fields, "a|" gives one.
std::vector<std::string> SplitFakeFields(const std::string& text) {
  std::vector<std::string> fields;
  std::stringstream stream(text);
  std::string field;
  while (std::getline(stream, field, '|')) fields.push_back(field);
  return fields;
}

FakeModuleScript ReadFakeModuleScript() {
  FakeModuleScript script;
  Dl_info info{};
  // Looks up the library that contains this very function, so each copy of the plug-in finds its
  // own path and with it its own script. dladdr returns 0 on failure, and the script then keeps
  // its defaults.
  if (::dladdr(reinterpret_cast<void*>(&ReadFakeModuleScript), &info) == 0) return script;
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  // For "libCam.so", 9 characters long, this takes 3 characters from position 3: "Cam". The file
  // name must have both the prefix and the suffix for the arithmetic to hold.
  script.module = file.substr(3, file.size() - 6);  // "lib" NAME ".so"
  // A missing script file isn't an error: the stream fails to open, the loop never runs and the
  // defaults stay, with the module name already set.
  std::ifstream lines(path.substr(0, path.size() - 3) + ".script");
  std::string line;
  while (std::getline(lines, line)) {
    // A line without a space, such as "image_stream", gives npos; substr then takes the whole line
    // as the key and rest stays empty.
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    // std::stoi throws when there is no number to read, so the four result lines need one after
    // the key.
    if (key == "create") script.create = std::stoi(rest);
    if (key == "initialize") script.initialize = std::stoi(rest);
    if (key == "enumerator") script.enumerator = std::stoi(rest);
    if (key == "capturer") script.capturer = std::stoi(rest);
    if (key == "image_stream") script.image_stream = true;
    if (key == "log") script.logs.push_back(rest);
    if (key == "camera") {
      const std::vector<std::string> fields = SplitFakeFields(rest);
      FakeCameraEntry camera;
      if (!fields.empty() && fields[0] != "-") {
        camera.has_id = true;
        camera.id = std::stoi(fields[0]);
      }
      // Field 0 was the id, so fields 1 to 4 move down by one, and further fields are ignored.
      // "7|Front|/dev/video0" sets id 7, name and path and leaves both model ids empty.
      for (size_t i = 1; i < fields.size() && i <= 4; ++i) camera.fields[i - 1] = fields[i];
      script.cameras.push_back(camera);
    }
  }
  return script;
}

class FakeText : public BaseObject::RefCountedObject<BaseObject::ICharString> {
 public:
  explicit FakeText(std::string text) : text_(std::move(text)) {}
  // The pointer belongs to this object and is valid only as long as the caller holds a reference
  // to it.
  const char* GetString() const override { return text_.c_str(); }
  uint32_t GetLength() const override { return static_cast<uint32_t>(text_.size()); }

 private:
  std::string text_;
};

// Owns a copy of its entry, so it stays valid after the enumerator is reset or released.
class FakeCameraInfo : public BaseObject::RefCountedObject<IOrviCameraInfo> {
 public:
  explicit FakeCameraInfo(FakeCameraEntry entry) : entry_(std::move(entry)) {}
  int32_t GetString(const char* key, BaseObject::ICharString** out) override {
    // Must keep the order of FakeCameraEntry::fields, as the same index is used for both. An
    // unknown key and an empty field both fall through to -10, while -2 reports that the text
    // object couldn't be created.
    static const char* const kKeys[] = {FR_CAMERA_INFO_DEVICE_NAME, FR_CAMERA_INFO_DEVICE_PATH,
                                        FR_CAMERA_INFO_DEVICE_3D_MODEL_ID,
                                        FR_CAMERA_INFO_DEVICE_IR_MODEL_ID};
    for (int i = 0; i < 4; ++i) {
      if (std::strcmp(key, kKeys[i]) != 0 || entry_.fields[i].empty()) continue;
      return BaseObject::CreateRefCounted<FakeText>(out, entry_.fields[i]) ? 0 : -2;
    }
    return -10;
  }
  int32_t Reserved1() override { return -3; }
  int32_t Reserved2() override { return -3; }
  int32_t GetInteger(const char* key, int32_t* out) override {
    if (std::strcmp(key, FR_CAMERA_INFO_DEVICE_ID) != 0 || !entry_.has_id) return -10;
    *out = entry_.id;
    return 0;
  }

 private:
  FakeCameraEntry entry_;
};

// Stands before the first camera until Next() succeeds, and GetCurrent() answers -5 until then.
// Reset() has to come first, because it is what loads the list; without it the list is empty and
// Next() reports the end at once.
class FakeCameraEnumerator : public BaseObject::RefCountedObject<IOrviCameraEnumerator> {
 public:
  void Reset() override {
    // Each reset reads the script again, so a test can plug a camera in.
    cameras_ = ReadFakeModuleScript().cameras;
    current_ = -1;
  }
  int32_t Next() override {
    // At the end the position is left alone, so GetCurrent() keeps returning the last camera after
    // Next() has answered -10.
    if (current_ + 1 >= static_cast<int32_t>(cameras_.size())) return -10;
    ++current_;
    return 0;
  }
  int32_t GetCurrent(IOrviCameraInfo** out) override {
    if (current_ < 0) return -5;
    return BaseObject::CreateRefCounted<FakeCameraInfo>(out, cameras_[current_]) ? 0 : -2;
  }

 private:
  std::vector<FakeCameraEntry> cameras_;
  int32_t current_ = -1;
};

class FakeCameraCapturer
    : public BaseObject::RefCountedObject<IOrviCameraCapturer, IOrviImageStream> {
 public:
  FakeCameraCapturer(std::string request, bool image_stream)
      : request_(std::move(request)), image_stream_(image_stream) {}
  bool QueryInterface(const uint32_t& id, void** out) override {
    // The cast picks the IOrviImageStream base, whose address can differ from that of the object;
    // through a void pointer the caller couldn't adjust it later. Without image_stream in the
    // script the request goes to the base class like other ids.
    if (id == 2 && image_stream_) return HandOut(static_cast<IOrviImageStream*>(this), out);
    return RefCountedObject::QueryInterface(id, out);
  }
  int32_t Start(const FR_CaptureConfig*, IOrviVideoStreamHandler*) override { return 0; }
  int32_t Stop() override { return 0; }
  int32_t SetProperty(const char*, void*, void*) override { return 0; }
  int32_t GetProperty(const char* key, void* out, void*) override {
    if (std::strcmp(key, "FakeCamera::Request") != 0 || out == nullptr) return -4;
    // Writes at most 255 characters and the terminator, so a longer request is cut short. The
    // caller's buffer must hold 256 bytes.
    std::snprintf(static_cast<char*>(out), 256, "%s", request_.c_str());
    return 0;
  }
  // The two overloads give different numbers, 41 and 42, so a test can tell which one its call
  // reached.
  int32_t AddImage(const FR_Image*, int64_t* out) override {
    *out = 41;
    return 0;
  }
  int32_t AddImage(const char*, int64_t* out) override {
    *out = 42;
    return 0;
  }

 private:
  std::string request_;
  bool image_stream_;
};

// Keeps the script as read at creation, so later edits don't change its results or image stream
// setting. The camera list is different: enumerators read it anew on each Reset().
class FakeCamera : public BaseObject::RefCountedObject<IOrviCamera> {
 public:
  explicit FakeCamera(FakeModuleScript script) : script_(std::move(script)) {}
  int32_t Initialize(const FR_CameraModuleConfig* config) override {
    // A larger size is accepted, only a smaller one is refused, so the struct may grow without
    // breaking this check.
    if (config == nullptr || config->size < sizeof(FR_CameraModuleConfig)) return -7;
    return script_.initialize;
  }
  int32_t Reserved1() override { return -3; }
  int32_t Reserved2() override { return -3; }
  int32_t Reserved3() override { return -3; }
  int32_t CreateCameraEnumerator(const FR_CameraEnumeratorConfig*,
                                 IOrviCameraEnumerator** out) override {
    if (script_.enumerator < 0) return script_.enumerator;
    return BaseObject::CreateRefCounted<FakeCameraEnumerator>(out) ? 0 : -2;
  }
  int32_t CreateCameraCapturer(const FR_CameraCapturerConfig* config, int32_t index,
                               IOrviCameraCapturer** out) override {
    return MakeCapturer(config, std::to_string(index), out);
  }
  int32_t CreateCameraCapturer(const FR_CameraCapturerConfig* config, const char* name,
                               IOrviCameraCapturer** out) override {
    return MakeCapturer(config, name, out);
  }

 private:
  int32_t MakeCapturer(const FR_CameraCapturerConfig* config, const std::string& what,
                       IOrviCameraCapturer** out) {
    if (script_.capturer < 0) return script_.capturer;
    // For module "Cam", camera type 1 and index 0 this gives "Cam 1 0". Index and name requests
    // share this path, the index having been turned into text by the caller.
    const std::string request =
        script_.module + " " + std::to_string(config->cameraType) + " " + what;
    return BaseObject::CreateRefCounted<FakeCameraCapturer>(out, request, script_.image_stream)
               ? 0
               : -2;
  }

  FakeModuleScript script_;
};

}  // namespace

extern "C" {

#ifndef FAKE_CAMERA_WITHOUT_ENTRY
// A build with FAKE_CAMERA_WITHOUT_ENTRY lacks this symbol but still exports OrviSetFRLogSink,
// which gives a library that loads without being a usable module. Version and out pointer are
// checked before the script is read, so -7 wins over a scripted create result.
__attribute__((visibility("default"))) int32_t OVCamCreateInstance(int32_t version,
                                                                   IOrviCamera** out) {
  if (version != kOrviCameraModuleVersion || out == nullptr) return -7;
  FakeModuleScript script = ReadFakeModuleScript();
  if (script.create < 0) return script.create;
  return BaseObject::CreateRefCounted<FakeCamera>(out, std::move(script)) ? 0 : -2;
}
#endif

// Sends the script's log lines at once, during the call, and doesn't keep the sink. A second call
// reads the script again and repeats them; a null sink gets nothing.
__attribute__((visibility("default"))) void OrviSetFRLogSink(hv_utility::LogSink* sink) {
  if (sink == nullptr) return;
  for (const std::string& text : ReadFakeModuleScript().logs) {
    sink->OnLogMessage(text.c_str(), hv_utility::LS_INFO);
  }
}

}  // extern "C"
