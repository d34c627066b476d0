// Start-up registration of the engine factories.
#pragma once

namespace marlo {

// Announces the registry on standard output and registers the factories of
// engines 1 and 2.
void InitFaceSDKRepo();

}  // namespace marlo
