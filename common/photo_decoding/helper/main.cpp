// qoral_photo_decoder: decodes photos for libqoral_face_sdk, which starts it
// from the folder it is installed in, with its socket on descriptor 3. Not
// meant to be started by hand.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <opencv2/core.hpp>

#include "photo_decoding/protocol/decode_protocol.h"
#include "photo_decoding/helper/decoding_helper.h"

namespace {

bool IsSocket(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// Nothing of the library's but the socket stays open here: a lock or file
// it holds must not outlive it in this process.
void CloseAllButTheSocket() {
  const int first = photo_decoding::kHelperSocketFd + 1;
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, first, ~0u, 0) == 0) return;
#endif
  const long most = ::sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (most > 0 ? most : 1024); ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

int main() {
  using namespace photo_decoding;
  if (!IsSocket(kHelperSocketFd)) {
    std::fprintf(stderr, "qoral_photo_decoder: started by libqoral_face_sdk only\n");
    return 2;
  }
  CloseAllButTheSocket();
  // A library gone away, or a picture above a file-size limit, ends a write
  // with an error here, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // A decoding process stopped at its limits leaves no image of its memory.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // Decoders run on the calling thread alone, so that a decoding process's
  // memory is its one thread's.
  cv::setNumThreads(0);
  return DecodingHelper(MessageSocket(UniqueFd(kHelperSocketFd))).Run();
}
