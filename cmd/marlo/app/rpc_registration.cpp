#include "app/rpc_registration.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/process_exit.h"
#include "rpc/record_fields.h"
#include "utils/files/files.h"
#include "utils/log/logger.h"

namespace marlo {
namespace {

std::string ListenError(const std::string& path, const char* operation, int error_number) {
  return "listen unix " + path + ": " + operation + ": " + std::strerror(error_number);
}

// Returns the listening descriptor, or -1 with `error` set.
int Listen(const std::string& path, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    error = ListenError(path, "bind", EINVAL);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = ListenError(path, "socket", errno);
    return -1;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = ListenError(path, "bind", errno);
    ::close(fd);
    return -1;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    error = ListenError(path, "listen", errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

namespace {

// The end of a call that answers through the server's responder.
template <typename Reply>
CallEnd<Reply> AnsweredBy(const rpc::Responder& responder) {
  return CallEnd<Reply>{[responder](Error error, Reply reply) {
                          if (error) return responder.Fail(error->Text());
                          responder.Succeed(reply);
                        },
                        [responder] { return responder.ClientGone(); }, responder.client()};
}

}  // namespace

// The procedures return at once, their calls waiting in the engines' queues:
// started in the order they came, a connection's calls keep it there.
void RegisterFaceAPI(FaceAPI& api, rpc::Server& server) {
  server.Register(
      "FaceAPI", "FetchFaceFeature",
      [&api](const rpc::gob::Value& args, const rpc::Responder& responder) {
        api.FetchFaceFeature(FetchFaceFeatureRequest::FromGob(args),
                             AnsweredBy<FetchFeatureReply>(responder));
      },
      [&api](const rpc::gob::Value& args) {
        return api.FetchReplyRoom(
            rpc::RecordFields(args, "FetchFaceFeatureRequest").IntList("TargetSDK"));
      },
      rpc::Dispatch::kInOrder);
  server.Register(
      "FaceAPI", "ImageQualityDetection",
      [&api](const rpc::gob::Value& args, const rpc::Responder& responder) {
        api.ImageQualityDetection(ImageQualityDetectionRequest::FromGob(args),
                                  AnsweredBy<ImageQualityDetectionReply>(responder));
      },
      [&api](const rpc::gob::Value&) { return api.QualityReplyRoom(); }, rpc::Dispatch::kInOrder);
}

void RegisterRPC(FaceAPI& api) {
  std::string path = JoinPath(api.work_dir(), "face_sdk.sock");
  ::unlink(path.c_str());
  std::string error;
  int listener = Listen(path, error);
  if (listener < 0) {
    LogLine("Failed to listen on socket: " + error);
    ExitProcess(1);
  }
  // Other programs on the device, under other users, are the clients.
  ::chmod(path.c_str(), 0777);
  LogLine("Listening on socket: " + path);
  // Lives until the process ends: calls may still be running when accepting
  // stops, and the process exits without waiting for them.
  auto* server = new rpc::Server(rpc::ServerLimits{}, LogLine);
  RegisterFaceAPI(api, *server);
  std::string failure = server->Accept(listener);
  LogLine("rpc.Serve: accept:accept unix " + path + ": " + failure);
  ::close(listener);
}

}  // namespace marlo
