#pragma once
#include <string>

namespace zel::platform {

// Machine-wide settings in place of registry values: a value path
// "ROOT\SOFTWARE\<Vendor>\<Key>\<Value name>" is read as the line
// "<Value name>=<text>" of <system config folder>/<Vendor>/<Key>.conf.
std::string systemConfigFolder(); // first folder of $XDG_CONFIG_DIRS, else /etc/xdg
std::string machineSettingsFile(const std::string& valuePath);
// The value's text; empty when the file, the line or a proper path is missing.
std::string readMachineSetting(const std::string& valuePath);

} // namespace zel::platform
