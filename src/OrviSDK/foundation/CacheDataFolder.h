// The engines' shared cache folder below an application data folder,
// "<appData>/Halvex/OrviSDK/CacheData", or the folder of one engine below it. Every object that
// keeps an engine cache makes it here; they differ only in which newly made folders are given the
// shared folder mode and in whether failing to give it fails the set-up.
#pragma once

#include <string>

class CacheDataFolder {
 public:
  enum class Mode {
    // Each folder of the chain made now gets the shared mode; failing to give it fails.
    kEveryMadeFolder,
    // Only the last folder, when it is made now, gets the shared mode; failing to give it fails.
    kMadeLeaf,
    // As kMadeLeaf, but a mode that cannot be given is no failure.
    kMadeLeafBestEffort,
  };

  // Makes the folder (`below` is an engine's own folder under CacheData, or null) with its
  // missing parents; folders that were there keep their mode. `*path` gets the folder without a
  // trailing separator, also for the message of a failure. False when a folder cannot be made
  // or, unless best effort, given its mode.
  static bool Make(const std::string& appDataPath, Mode mode, std::string* path,
                   const char* below = nullptr);
};
