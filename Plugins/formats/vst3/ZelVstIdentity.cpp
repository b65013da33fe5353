/*
 * Reads the plug-in identity from an XML configuration, a resource path by default that tests may
 * replace. Each lookup opens and parses the file afresh and returns the text of one key under
 * "VST_IDS". loadPluginIdentity fills a single static PluginIdentity from these values: two parsed
 * class ids, a number built from four characters, the name, the category and a version text.
 */
#include "ZelVstIdentity.h"

#include <QDomDocument>
#include <QFile>

namespace zelVst {

namespace {

QString& configPath()
{
    static QString path = QStringLiteral(":/PluginConfig.xml");
    return path;
}

PluginIdentity& identity()
{
    static PluginIdentity id;
    return id;
}

constexpr int kBuildNumber = 1;

// Gives the value of one hexadecimal digit in either case, and -1 for any other character.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

QString pluginConfigPath() { return configPath(); }
void setPluginConfigPath(const QString& path) { configPath() = path; }

QString readVstIdValue(const char* key)
{
    QFile file(configPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QDomDocument doc;
    if (!doc.setContent(&file))
        return {};
    const QDomElement section = doc.documentElement().firstChildElement(QStringLiteral("VST_IDS"));
    const QDomElement element = section.firstChildElement(QLatin1String(key));
    if (section.isNull() || element.isNull())
        return {};
    // Only a text or CDATA first child counts; an element whose first child is another element
    // reads as empty.
    const QDomNode text = element.firstChild();
    return text.isCharacterData() ? text.toCharacterData().data() : QString();
}

ClassId parseClassId(const QString& text)
{
    ClassId id{};
    // Any length other than 32, or any non-hex character below, leaves the id all zero.
    if (text.size() != 32)
        return id;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        const int hi = hexDigit(text[2 * i]);
        const int lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return id;
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    // The first three fields are numbers stored little-endian.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i)
        id[size_t(i)] = bytes[kOrder[i]];
    return id;
}

ClassId readClassId(const char* key) { return parseClassId(readVstIdValue(key)); }

// Example: "ABCD" gives bytes 0x41 to 0x44, so v = 0x44434241; "AB" gives 0x4241.
int32_t vst2UniqueId(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    uint32_t v = 0;
    for (int i = 0; i < 4 && i < bytes.size(); ++i)
        v |= uint32_t(uint8_t(bytes[i])) << (8 * i);
    return int32_t(v);
}

QString versionText() { return QStringLiteral("1.4.0.%1").arg(kBuildNumber); }

// Every field is overwritten, so a missing key clears its earlier value. The file is opened and
// parsed once per key.
void loadPluginIdentity()
{
    PluginIdentity& id = identity();
    id.processorId = readClassId("ProcessorFUID");
    id.controllerId = readClassId("ControllerFUID");
    id.vst2Id = vst2UniqueId(readVstIdValue("VSTID2"));
    id.name = readVstIdValue("Name");
    id.version = versionText();
    id.category = readVstIdValue("Category");
}

const PluginIdentity& pluginIdentity() { return identity(); }

} // namespace zelVst
