#include "app/face_process.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include "api/face/face_api.h"
#include "app/command_line.h"
#include "app/process_exit.h"
#include "app/rpc_registration.h"
#include "app/signal_watcher.h"
#include "face_sdk/sdk/face_sdk_repo.h"
#include "face_sdk/sdk/memory_check.h"
#include "image_header/image_header.h"
#include "utils/files/files.h"
#include "utils/files/lock_file.h"
#include "utils/log/logger.h"
#include "utils/uuid/uuid_source.h"

namespace marlo {
namespace {
constexpr std::chrono::seconds kIdleTimeout{900};

// A call cut off by a signal or the idle exit can leave its template, which
// is biometric data, in the working directory.
void RemoveTemplatesLeftBehind(const std::string& work_dir) {
  for (const std::string& name : RemoveRegularFilesNamed(work_dir, IsUuidText)) {
    LogLine("Removed template file left by an earlier run: " + name);
  }
}

// The engines decode photos with OpenCV, which reads its own bound on an
// image's pixels once, as its library loads, and checks it against the size
// its decoder reads. Set before any engine library is loaded (this program
// links no OpenCV itself), it bounds every decode in the process to the
// photo bound, also where this process cannot check the photo first.
void BoundDecodedPixels() {
  ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(image_header::kMaxPhotoPixels).c_str(), 1);
}

}  // namespace

Error runFaceProcess(const std::vector<std::string>& args) {
  CommandLine command_line;
  if (Error error = ParseCommandLine(args, &command_line)) return error;
  if (command_line.help_shown) return nullptr;
  SetMemoryLimit(command_line.memory_limit);

  std::string work_dir;
  if (Error error = GetWorkingDirectory(&work_dir)) {
    return WrapError("get working directory failed", error);
  }
  bool acquired = false;
  if (Error error = TryLock(JoinPath(work_dir, "face.lock"), &acquired)) {
    return WrapError("try lock failed", error);
  }
  if (!acquired) return NewError("face process already running");
  // Only the lock holder may: a call of a running instance owns its files.
  RemoveTemplatesLeftBehind(work_dir);

  std::signal(SIGPIPE, SIG_IGN);
  BlockStopSignals();
  FaceAPIOptions options;
  options.on_idle_exit = [](std::chrono::nanoseconds) { ExitProcess(0); };
  // Lives until the process ends; every exit path ends the process directly.
  auto* api = new FaceAPI(work_dir, Repo(), options);
  api->StartIdleTimeoutMonitor(kIdleTimeout);
  StartSignalWatcher();
  RegisterRPC(*api);
  return nullptr;
}

int RunApp(int argc, char** argv) {
  BoundDecodedPixels();
  std::vector<std::string> args(argv, argv + argc);
  if (Error error = runFaceProcess(args)) {
    LogLine("Failed to run app: " + error->Text());
    ExitProcess(1);
  }
  ExitProcess(0);
}

}  // namespace marlo
