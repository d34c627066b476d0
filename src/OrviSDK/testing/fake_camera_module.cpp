// A camera-module plug-in for the tests. One build is copied into a bundle folder under the
// module names a test needs; each copy reads what it offers from the script beside it, named as
// the library with ".script" in place of ".so". Lines:
//   create N | initialize N | enumerator N | capturer N   results of those calls (default 0)
//   camera ID|NAME|PATH|3D MODEL|IR MODEL                 one listed camera; ID "-" for none
//   endless_enumerator                                     the enumerator repeats the listed
//                                                          cameras without reporting an end
//                                                          (it gives up after 100000, so that a
//                                                          manager that keeps asking fails a
//                                                          test instead of hanging it)
//   image_stream                                           capturers offer an image stream
//   log TEXT                                               logged through the SDK's log sink
//   frame_rate F                                           answer to "FR::CameraSetting::FrameRate"
//   frame_interval MS                                      pause between pushed frames (default 1;
//                                                          0 pushes as fast as frames are taken)
//   frame_size W H                                         size of the pushed frames (default
//                                                          64 x 48, a flat grey)
//   faces N                                                light faces with dark eyes painted on
//                                                          a dark background, laid out as
//                                                          fake_camera_faces.h says
//   textured                                               the faces' skin carries a fine checker
//   frame_count N                                          frames pushed after Start (default
//                                                          0: until Stop)
//   sei_flags F                                            what the SEI face data holds (default
//                                                          2, the box)
//   sei_feature TYPE SUBTYPE                               feature type of the SEI face data's
//                                                          feature (four floats of 0.5)
//   frames                                                 after Start, frames made by the
//                                                          allocator come from a thread of the
//                                                          capturer until Stop; with SEI face
//                                                          parsing on they carry one face; the
//                                                          last word of their frame information
//                                                          is the steady-clock microsecond of
//                                                          the push
// A capturer describes the request that made it through GetProperty("FakeCamera::Request")
// into a char[256]: "MODULE TYPE INDEX-OR-NAME".
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrviSDK/FR_VideoFrame.h"
#include "fake_camera_faces.h"
#include "OrviSDK/IOrviCameraModule.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "RefCountedObject.h"
#include "hv_utility/logging/log_sink.h"

namespace {

// Parsed form of one "camera" script line. The separate has_id flag keeps 0 usable as an id: an
// entry written with "-" has no id at all, and its id query fails with -10.
struct FakeCameraEntry {
  bool has_id = false;
  int32_t id = 0;
  // The order must match kKeys in FakeCameraInfo::GetString, which uses the same index for both
  // arrays. An empty field counts as absent.
  std::string fields[4];  // name, path, 3D model id, IR model id
};

// The initial values here apply whenever the script file, or a line in it, is absent, since each
// read starts from a fresh object.
struct FakeModuleScript {
  std::string module;
  int32_t create = 0;
  int32_t initialize = 0;
  int32_t enumerator = 0;
  int32_t capturer = 0;
  bool image_stream = false;
  bool endless_enumerator = false;
  bool frames = false;
  float frame_rate = 0;
  int32_t frame_interval_ms = 1;
  uint32_t frame_width = 64;
  uint32_t frame_height = 48;
  // With 0 the picture still gets the dark background but no face, so "faces 0" differs from
  // leaving the line out.
  int32_t faces = -1;  // -1: a flat grey frame
  bool textured = false;
  uint64_t frame_count = 0;
  uint32_t sei_flags = 2;
  int32_t sei_feature_type = 0;
  int32_t sei_feature_subtype = 0;
  std::vector<std::string> logs;
  std::vector<FakeCameraEntry> cameras;
};

// Empty fields between two bars are kept, so later fields hold their position, but a bar at the
// very end adds none: "1|A||" gives "1", "A" and "". Empty text gives no fields.
std::vector<std::string> SplitFakeFields(const std::string& text) {
  std::vector<std::string> fields;
  std::stringstream stream(text);
  std::string field;
  while (std::getline(stream, field, '|')) fields.push_back(field);
  return fields;
}

// Looks up the library file that contains this very function, so every copy of the build finds the
// script beside itself. If the lookup fails, the defaults are returned with an empty module name.
FakeModuleScript ReadFakeModuleScript() {
  FakeModuleScript script;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ReadFakeModuleScript), &info) == 0) return script;
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  // For "libFoo.so", 9 characters long, this takes 3 characters from position 3, which is "Foo".
  // The file name must therefore have that prefix and suffix.
  script.module = file.substr(3, file.size() - 6);  // "lib" NAME ".so"
  // The last three characters, ".so", are cut before the new ending is added. If the file can't be
  // opened, the loop below doesn't run and the defaults stand.
  std::ifstream lines(path.substr(0, path.size() - 3) + ".script");
  std::string line;
  while (std::getline(lines, line)) {
    // Only the first space separates key and value, so a log text or a camera name may contain
    // spaces. A line without a space is all key with an empty value.
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    // Keys that take a number need one in the script, as std::stoi throws when it finds no digits.
    // A repeated key overwrites the earlier value, except for "log" and "camera", which add up.
    if (key == "create") script.create = std::stoi(rest);
    if (key == "initialize") script.initialize = std::stoi(rest);
    if (key == "enumerator") script.enumerator = std::stoi(rest);
    if (key == "capturer") script.capturer = std::stoi(rest);
    if (key == "image_stream") script.image_stream = true;
    if (key == "endless_enumerator") script.endless_enumerator = true;
    if (key == "frames") script.frames = true;
    if (key == "frame_rate") script.frame_rate = std::stof(rest);
    if (key == "frame_interval") script.frame_interval_ms = std::stoi(rest);
    if (key == "frame_size") {
      std::stringstream size(rest);
      size >> script.frame_width >> script.frame_height;
    }
    if (key == "faces") script.faces = std::stoi(rest);
    if (key == "textured") script.textured = true;
    if (key == "frame_count") script.frame_count = std::stoull(rest);
    if (key == "sei_flags") script.sei_flags = static_cast<uint32_t>(std::stoul(rest));
    if (key == "sei_feature") {
      std::stringstream feature(rest);
      feature >> script.sei_feature_type >> script.sei_feature_subtype;
    }
    if (key == "log") script.logs.push_back(rest);
    if (key == "camera") {
      const std::vector<std::string> fields = SplitFakeFields(rest);
      FakeCameraEntry camera;
      if (!fields.empty() && fields[0] != "-") {
        camera.has_id = true;
        camera.id = std::stoi(fields[0]);
      }
      // Field 0 was the id, so the texts move down by one: fields[1], the name, lands in
      // camera.fields[0]. Missing texts stay empty and anything after the fourth is ignored.
      for (size_t i = 1; i < fields.size() && i <= 4; ++i) camera.fields[i - 1] = fields[i];
      script.cameras.push_back(camera);
    }
  }
  return script;
}

// Keeps its own copy of the text, so the pointer from GetString lives as long as this object does
// and not as long as the camera info that produced it.
class FakeText : public BaseObject::RefCountedObject<BaseObject::ICharString> {
 public:
  explicit FakeText(std::string text) : text_(std::move(text)) {}
  const char* GetString() const override { return text_.c_str(); }
  uint32_t GetLength() const override { return static_cast<uint32_t>(text_.size()); }

 private:
  std::string text_;
};

// Owns a copy of the entry, so an info already handed out keeps its answers when the enumerator is
// reset and reads a changed script.
class FakeCameraInfo : public BaseObject::RefCountedObject<IOrviCameraInfo> {
 public:
  explicit FakeCameraInfo(FakeCameraEntry entry) : entry_(std::move(entry)) {}
  int32_t GetString(const char* key, BaseObject::ICharString** out) override {
    static const char* const kKeys[] = {FR_CAMERA_INFO_DEVICE_NAME, FR_CAMERA_INFO_DEVICE_PATH,
                                        FR_CAMERA_INFO_DEVICE_3D_MODEL_ID,
                                        FR_CAMERA_INFO_DEVICE_IR_MODEL_ID};
    for (int i = 0; i < 4; ++i) {
      // An empty field is skipped like a key that doesn't match, so both end in the -10 below.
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

// A cursor over the scripted cameras. It starts before the first one and holds no cameras until
// Reset has run, so Next without a Reset reports the end.
class FakeCameraEnumerator : public BaseObject::RefCountedObject<IOrviCameraEnumerator> {
 public:
  void Reset() override {
    // Each reset reads the script again, so a test can plug a camera in.
    const FakeModuleScript script = ReadFakeModuleScript();
    cameras_ = script.cameras;
    endless_ = script.endless_enumerator;
    current_ = -1;
  }
  int32_t Next() override {
    const int32_t count = endless_ ? kEndlessGivesUpAfter : static_cast<int32_t>(cameras_.size());
    // At the end the cursor stays where it is: with two cameras Next answers 0, 0 and then -10,
    // and GetCurrent still gives the second camera.
    if (current_ + 1 >= count) return -10;
    ++current_;
    return 0;
  }
  int32_t GetCurrent(IOrviCameraInfo** out) override {
    if (current_ < 0) return -5;
    // In endless mode Next succeeds even with no camera listed. This check answers that case and
    // keeps the modulo below from dividing by zero.
    if (cameras_.empty()) return -10;
    // The modulo matters only in endless mode, where position 5 of two cameras is camera 1.
    // Otherwise Next keeps the position below the list's size.
    const FakeCameraEntry& camera = cameras_[static_cast<size_t>(current_) % cameras_.size()];
    return BaseObject::CreateRefCounted<FakeCameraInfo>(out, camera) ? 0 : -2;
  }

 private:
  static constexpr int32_t kEndlessGivesUpAfter = 100000;
  std::vector<FakeCameraEntry> cameras_;
  bool endless_ = false;
  int32_t current_ = -1;
};

// One face (box 10,20 to 30,40, confidence 0.9) as a camera embeds it: header, face info,
// landmark and feature records.
std::vector<uint8_t> MakeFakeSeiPayload(const FakeModuleScript& script) {
  // The records follow each other without gaps: face info at 24, landmark at 48 and feature at
  // 456, 8664 bytes in total. Bytes not written below stay zero.
  constexpr size_t kHeader = 24, kInfo = 24, kLandmark = 408, kFeature = 8208;
  std::vector<uint8_t> payload(kHeader + kInfo + kLandmark + kFeature, 0);
  // Copies as many bytes as the value's type has, so the type of each argument decides the layout.
  // That is why the literals below are spelled as uint32_t or float. memcpy also allows offsets
  // that aren't aligned for the type.
  auto put = [&payload](size_t at, auto value) { std::memcpy(&payload[at], &value, sizeof(value)); };
  put(16, uint32_t{1});
  put(20, script.sei_flags);
  // Each of the three records after the header begins with its own size in bytes. The landmark
  // record gets nothing but that size.
  put(kHeader, uint32_t{kInfo});
  put(kHeader + 4, 0.9f);
  const int16_t box[] = {10, 20, 30, 40};
  // Four 16-bit values, two bytes apart, at payload offsets 36, 38, 40 and 42.
  for (int i = 0; i < 4; ++i) put(kHeader + 12 + 2 * i, box[i]);
  put(kHeader + kInfo, uint32_t{kLandmark});
  const size_t feature = kHeader + kInfo + kLandmark;
  put(feature, uint32_t{kFeature});
  put(feature + 4, script.sei_feature_type);
  put(feature + 8, script.sei_feature_subtype);
  put(feature + 12, uint32_t{4});
  // The floats start 16 bytes into the feature record, at offsets 472 to 484, and their number
  // matches the 4 written just before.
  for (size_t i = 0; i < 4; ++i) put(feature + 16 + 4 * i, 0.5f);
  return payload;
}

// One object serves as capturer and as image stream. Start launches a thread that runs PushFrames,
// and Stop ends it. Only the atomic members are meant to change while that thread runs; the others
// it reads are set beforehand.
class FakeCameraCapturer
    : public BaseObject::RefCountedObject<IOrviCameraCapturer, IOrviImageStream> {
 public:
  // Takes over the values of the script as they are now, so later edits of the script file don't
  // change an existing capturer.
  FakeCameraCapturer(std::string request, const FakeModuleScript& script)
      : request_(std::move(request)),
        image_stream_(script.image_stream),
        frames_(script.frames),
        frame_rate_(script.frame_rate),
        frame_interval_ms_(script.frame_interval_ms),
        width_(script.frame_width),
        height_(script.frame_height),
        faces_(script.faces),
        textured_(script.textured),
        frame_count_(script.frame_count),
        payload_(MakeFakeSeiPayload(script)) {}
  // The thread uses this object's members and must end before they do. Destroying a std::thread
  // that is still joinable would also terminate the process.
  ~FakeCameraCapturer() override { Stop(); }
  bool QueryInterface(const uint32_t& id, void** out) override {
    // Interface 2 is offered only when the script says so. The cast selects the image-stream base,
    // whose address within the object can differ from that of the capturer base.
    if (id == 2 && image_stream_) return HandOut(static_cast<IOrviImageStream*>(this), out);
    return RefCountedObject::QueryInterface(id, out);
  }
  int32_t Start(const FR_CaptureConfig*, IOrviVideoStreamHandler* handler) override {
    // Without "frames" in the script, starting succeeds and does nothing. A second Start also
    // returns 0 but keeps the first handler. The thread stays joinable after its last frame, so a
    // new run needs a Stop first.
    if (!frames_ || pusher_.joinable()) return 0;
    // Frames need an allocator, so it has to be set through SetProperty before Start.
    if (!allocator_ || handler == nullptr) return -8;
    handler_ = handler;
    // Must be set before the thread exists, because the push loop tests it first and would
    // otherwise end without a frame.
    pushing_ = true;
    pusher_ = std::thread([this] { PushFrames(); });
    return 0;
  }
  // Waits for the thread, so no handler call is running or follows once this returns. It can be
  // called repeatedly, but not from within a handler call, since that would make the thread join
  // itself.
  int32_t Stop() override {
    pushing_ = false;
    if (pusher_.joinable()) pusher_.join();
    return 0;
  }
  int32_t SetProperty(const char* key, void* value, void* extra) override {
    if (std::strcmp(key, FR_CAMERA_SETTING_FRAME_ALLOCATOR) == 0) {
      allocator_ = static_cast<IOrviVideoFrameAllocator*>(value);
    } else if (std::strcmp(key, FR_CAMERA_SETTING_ENABLE_SEI_FACE_PARSE) == 0 && value != nullptr) {
      // The handler is stored before the flag that turns it on. Both are atomic because the push
      // thread reads them for each frame, so parsing can be switched during a run.
      sei_handler_ = static_cast<IOrviFrameDataHandler*>(extra);
      sei_ = *static_cast<bool*>(value);
    }
    // Unknown keys, and an enable request with a null value, are accepted without effect.
    return 0;
  }
  // The type behind the output pointer depends on the key: a float for the frame rate, a char[256]
  // for the two fake keys. Longer text is cut to 255 characters and a terminator.
  int32_t GetProperty(const char* key, void* out, void*) override {
    if (out == nullptr) return -4;
    if (std::strcmp(key, FR_CAMERA_SETTING_FRAME_RATE) == 0) {
      *static_cast<float*>(out) = frame_rate_;
      return 0;
    }
    if (std::strcmp(key, "FakeCamera::LastImagePath") == 0) {
      std::snprintf(static_cast<char*>(out), 256, "%s", last_image_path_.c_str());
      return 0;
    }
    if (std::strcmp(key, "FakeCamera::Request") != 0) return -4;
    std::snprintf(static_cast<char*>(out), 256, "%s", request_.c_str());
    return 0;
  }
  // The two overloads answer different ids, 41 here and 42 for a path, so a caller can tell which
  // one was reached.
  int32_t AddImage(const FR_Image*, int64_t* out) override {
    *out = 41;
    return 0;
  }
  int32_t AddImage(const char* path, int64_t* out) override {
    // A null path is remembered as empty text, because a std::string can't be made from a null
    // pointer.
    last_image_path_ = path == nullptr ? "" : path;
    *out = 42;
    return 0;
  }

 private:
  std::string last_image_path_;
  // Body of the push thread. The picture is painted once, and the same pixels are given to the
  // allocator for each frame.
  void PushFrames() {
    std::vector<uint8_t> pixels(static_cast<size_t>(width_) * height_ * 3, 128);
    if (faces_ >= 0) {
      fake_camera::PaintFaces(width_, height_, static_cast<uint32_t>(faces_), pixels.data(),
                              textured_);
    }
    // The number counts attempts, not delivered frames: with a frame count of 3 and a failed
    // second allocation, the handler receives frames 1 and 3.
    for (uint64_t number = 1; pushing_ && (frame_count_ == 0 || number <= frame_count_); ++number) {
      // Rows are packed at three bytes per pixel, so the default width of 64 gives a row length of
      // 192 bytes.
      FR_VideoFrameAllocateConfig config{sizeof(config), width_, height_, width_ * 3, 1, 1, 0, 0};
      // This reference ends with the loop pass, while the image below carries only the bare
      // pointer. A handler that wants the frame for longer must take its own reference.
      BaseObject::scoped_refptr<IOrviVideoFrame> frame;
      if (allocator_->AllocateFrame(&config, pixels.data(), frame.put()) == 0) {
        // Read after the allocation and right before delivery, so a delay measured from it doesn't
        // include the time spent making the frame.
        const uint64_t pushed =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
        FR_VideoFrameInfo info{sizeof(info), 0, number, number * 33, pushed};
        FR_Image image{sizeof(image), frame.get(), width_, height_, width_ * 3, 3, 1000};
        // Loaded once, so that the null check and the call below use the same pointer even if
        // SetProperty stores another in between.
        IOrviFrameDataHandler* sei_handler = sei_handler_.load();
        if (sei_ && sei_handler != nullptr) {
          FR_VideoFrameData data{sizeof(data), 0, payload_.data(),
                                 static_cast<uint32_t>(payload_.size()), 0};
          // With parsing on, the frame goes to this handler instead of the stream handler, never
          // to both. If parsing was enabled without a handler, the stream handler still gets the
          // frame.
          sei_handler->OnVideoFrameAndData(&info, &image, &data);
        } else {
          handler_->OnVideoFrame(&info, &image, nullptr);
        }
      }
      // The pause comes on top of the time the handler takes, so it is a gap between frames and
      // not a fixed period.
      if (frame_interval_ms_ > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(frame_interval_ms_));
      } else {
        std::this_thread::yield();
      }
    }
  }

  std::string request_;
  bool image_stream_;
  bool frames_;
  float frame_rate_;
  int32_t frame_interval_ms_;
  uint32_t width_;
  uint32_t height_;
  int32_t faces_;
  bool textured_;
  uint64_t frame_count_;
  std::vector<uint8_t> payload_;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator_;
  // A bare pointer, so the handler must stay alive until Stop has returned.
  IOrviVideoStreamHandler* handler_ = nullptr;
  std::atomic<IOrviFrameDataHandler*> sei_handler_{nullptr};
  std::atomic<bool> sei_{false};
  std::atomic<bool> pushing_{false};
  std::thread pusher_;
};

// Keeps the script as it was when the instance was created. Its result codes therefore stay fixed,
// while enumerators read the file again on Reset and can list new cameras.
class FakeCamera : public BaseObject::RefCountedObject<IOrviCamera> {
 public:
  explicit FakeCamera(FakeModuleScript script) : script_(std::move(script)) {}
  int32_t Initialize(const FR_CameraModuleConfig* config) override {
    // A config whose stated size is smaller than this build's structure is refused, before the
    // scripted result is considered.
    if (config == nullptr || config->size < sizeof(FR_CameraModuleConfig)) return -7;
    // Passed on as written, positive values included. The create, enumerator and capturer codes
    // count only when negative.
    return script_.initialize;
  }
  int32_t Reserved1() override { return -3; }
  int32_t Reserved2() override { return -3; }
  int32_t Reserved3() override { return -3; }
  int32_t CreateCameraEnumerator(const FR_CameraEnumeratorConfig*,
                                 IOrviCameraEnumerator** out) override {
    if (script_.enumerator < 0) return script_.enumerator;
    // The new enumerator is still empty; the caller has to Reset it before the first Next.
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
  // Both overloads end here, with an index already turned into text. Module "Foo", camera type 1
  // and index 0 give the request "Foo 1 0", so the caller can see how it was addressed.
  int32_t MakeCapturer(const FR_CameraCapturerConfig* config, const std::string& what,
                       IOrviCameraCapturer** out) {
    if (script_.capturer < 0) return script_.capturer;
    const std::string request =
        script_.module + " " + std::to_string(config->cameraType) + " " + what;
    return BaseObject::CreateRefCounted<FakeCameraCapturer>(out, request, script_)
               ? 0
               : -2;
  }

  FakeModuleScript script_;
};

}  // namespace

extern "C" {

#ifndef FAKE_CAMERA_WITHOUT_ENTRY
// Reads the script on each call, so a test can change the results between two instances. A build
// with FAKE_CAMERA_WITHOUT_ENTRY lacks this symbol, which lets a test load a library that has no
// entry point.
__attribute__((visibility("default"))) int32_t OVCamCreateInstance(int32_t version,
                                                                   IOrviCamera** out) {
  if (version != kOrviCameraModuleVersion || out == nullptr) return -7;
  FakeModuleScript script = ReadFakeModuleScript();
  if (script.create < 0) return script.create;
  return BaseObject::CreateRefCounted<FakeCamera>(out, std::move(script)) ? 0 : -2;
}
#endif

// Sends the script's log lines during the call itself and doesn't keep the sink. Each further call
// reads the script again and repeats them.
__attribute__((visibility("default"))) void OrviSetFRLogSink(hv_utility::LogSink* sink) {
  if (sink == nullptr) return;
  for (const std::string& text : ReadFakeModuleScript().logs) {
    sink->OnLogMessage(text.c_str(), hv_utility::LS_INFO);
  }
}

}  // extern "C"
