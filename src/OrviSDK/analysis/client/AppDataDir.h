// The user's data folder as a client program of the SDK finds it. Nothing is created.
#pragma once

#include <string>

namespace OrviSDKClient {

// XDG_DATA_HOME when it is an absolute path; otherwise "<home>/.local/share", where home is HOME
// for a user other than root and the password entry's home folder for root or without HOME.
// Empty when the home folder is empty.
std::string GetAppDataDir();

}  // namespace OrviSDKClient
