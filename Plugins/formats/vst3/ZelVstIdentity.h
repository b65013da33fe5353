#pragma once
#include <QString>

#include <array>
#include <cstdint>

// The plug-in's identity from the section "VST_IDS" of the plug-in
// configuration: class ids, VST 2 unique id, name, category, version.
namespace zelVst {

using ClassId = std::array<uint8_t, 16>;

// ":/PluginConfig.xml" unless a test named another file. UI thread.
QString pluginConfigPath();
void setPluginConfigPath(const QString& path);

// The text of the key's element in "VST_IDS", read afresh; empty when the
// file, the section or the key is missing.
QString readVstIdValue(const char* key);
// 32 hexadecimal characters in the GUID layout (three little-endian fields,
// then eight bytes in order); anything else gives the all-zero id.
ClassId parseClassId(const QString& text);
ClassId readClassId(const char* key);
// The first four bytes as a little-endian int32; shorter texts are padded with zeros.
int32_t vst2UniqueId(const QString& text);

struct PluginIdentity {
    ClassId processorId{};
    ClassId controllerId{};
    int32_t vst2Id = 0;
    QString name;
    QString category;
    QString version;
};

// "1.4.0." followed by the build number.
QString versionText();
// Refreshes the process-wide identity from the configuration.
void loadPluginIdentity();
const PluginIdentity& pluginIdentity();

} // namespace zelVst
