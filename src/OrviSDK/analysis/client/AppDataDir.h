// The user's data folder as a client program of the SDK finds it, and the SDK's folders in it.
// Nothing is created.
#pragma once

#include <string>

#include "hv_utility/file/shared_folder.h"

namespace OrviSDKClient {

// XDG_DATA_HOME when it is an absolute path; otherwise "<home>/.local/share", where home is HOME
// for a user other than root and the password entry's home folder for root or without HOME.
// Empty when the home folder is empty.
std::string GetAppDataDir();

// Reaches "<data folder>/Halvex/OrviSDK/<leaf>" one folder at a time, following no link. A link or
// file in the way is refused with a line on standard error that ends in `consequence`.
hv_utility::fileutils::SharedFolderStatus OpenOrviFolder(
    const char* leaf, const char* consequence, hv_utility::fileutils::SharedFolder* folder);

}  // namespace OrviSDKClient
