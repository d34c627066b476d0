// Ends the process at once with a status, as the service's exit paths do:
// nothing is cleaned up and running calls are cut off.
#pragma once

namespace marlo {

[[noreturn]] void ExitProcess(int status);

}  // namespace marlo
