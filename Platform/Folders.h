#pragma once
#include <string>

namespace zel::platform {

// System folders, Linux style. None ends in "/".
std::string programFilesFolder(); // $ProgramFiles, else /opt
std::string userDataFolder();     // $XDG_DATA_HOME, else ~/.local/share
std::string userConfigFolder();   // $XDG_CONFIG_HOME, else ~/.config
std::string userCacheFolder();    // $XDG_CACHE_HOME, else ~/.cache
std::string homeFolder();

// Creates the folder and its parents; true when it exists afterwards.
bool makeFolders(const std::string& path);

} // namespace zel::platform
