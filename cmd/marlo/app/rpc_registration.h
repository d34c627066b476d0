// Serves the FaceAPI object on the Unix-domain socket in its working
// directory.
#pragma once

#include "api/face/face_api.h"
#include "rpc/server.h"

namespace marlo {

// Binds the two procedures of `api` to `server` under the service name
// "FaceAPI".
void RegisterFaceAPI(FaceAPI& api, rpc::Server& server);

// Creates the socket (exiting with status 1 when that fails) and serves it
// until accepting stops.
void RegisterRPC(FaceAPI& api);

}  // namespace marlo
