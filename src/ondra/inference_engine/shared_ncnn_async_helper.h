// The process-wide inference thread shared by the inference engines: the first
// engine to be constructed creates it, the last one to go destroys it, and one
// still alive at process exit is destroyed then.
#pragma once

namespace HVF {

class NcnnAsyncHelper;

// Called by an engine on construction; the helper stays alive until the
// matching release.
NcnnAsyncHelper* AcquireSharedNcnnAsyncHelper();
// Called by an engine on destruction, once for every acquire.
void ReleaseSharedNcnnAsyncHelper();

}  // namespace HVF
