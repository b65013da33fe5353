/*
 * Reads the plug-in information from the compiled-in XML configuration and supplies it to the host
 * through the info interface. defaultInfo fills the record first. readPluginConfig then overwrites
 * it from the "RTAS" section and names the QSettings store that CTessalineLoggerRegistry reads to
 * decide which loggers get a console stream. For that reason the constructor reads the
 * configuration before it replaces the streams. copyUtf8 fills the fixed char fields without
 * splitting a character.
 */
#include "TessalineInitObject.h"

#include "SignalInit.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QSettings>

#include <algorithm>
#include <cstring>

namespace {

// The character data of the element's first child node (an entity
// reference stands for its own first child).
QString elementText(const QDomElement& e)
{
    // Follows nested entity references down to their first children. A non-text first child, or no
    // child at all, gives an empty string.
    QDomNode n = e.firstChild();
    while (n.isEntityReference())
        n = n.firstChild();
    return n.isCharacterData() ? n.toCharacterData().data() : QString();
}

QString childText(const QDomElement& parent, const char* name)
{
    return elementText(parent.firstChildElement(QLatin1String(name)));
}

int32_t fourCharCode(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    uint32_t code = 0;
    // Packs up to four Latin-1 bytes, first byte highest, and pads short text with zero bytes; for
    // example, "AB" gives 0x41420000. Characters after the fourth are ignored.
    for (int i = 0; i < 4; ++i)
        code = code << 8 | (i < bytes.size() ? uint8_t(bytes[i]) : 0u);
    return int32_t(code);
}

// QString::toInt answers 0 for text that is not a number, so missing elements read as 0.
int32_t number(const QString& text) { return text.toInt(); }

int32_t orOfChildren(const QDomElement& parent, const char* name)
{
    int32_t bits = 0;
    // ORs every same-named child; two feature elements holding 1 and 4 give 5.
    for (QDomElement e = parent.firstChildElement(QLatin1String(name)); !e.isNull();
         e = e.nextSiblingElement(QLatin1String(name)))
        bits |= number(elementText(e));
    return bits;
}

} // namespace

void copyUtf8(char* buffer, size_t size, const QByteArray& text)
{
    // Keeps one byte for the terminator. For example, the bytes a, b, C3, A9 with size 4 give n =
    // 3. Byte 3 (A9) is a continuation byte, so n falls to 2 and only "ab" is copied.
    size_t n = std::min(size_t(text.size()), size - 1);
    if (n < size_t(text.size())) {
        // Step back over continuation bytes so no character is split.
        while (n > 0 && (uint8_t(text[int(n)]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(buffer, text.constData(), n);
    buffer[n] = '\0';
}

// Resource initialisers live outside any namespace.
static void initFamilyResources()
{
    Q_INIT_RESOURCE(tessaline);
    Q_INIT_RESOURCE(tessaline2x);
}

void registerTessalineResources() { initFamilyResources(); }

zel::IDebugStream* CTessalineLoggerRegistry::createStream(int64_t key)
{
    // Uses the organisation and application names that readPluginConfig set, so the settings store
    // follows the configuration.
    QSettings settings(QSettings::UserScope, QCoreApplication::organizationName(),
                       QCoreApplication::applicationName());
    const QString name = QString::fromLatin1(keyName(key).c_str());
    const QString value = settings.value(QStringLiteral("log/") + name).toString();
    if (value.isEmpty())
        return nullptr;
    // The settings value becomes the stream's prefix in brackets, followed by a space.
    return new zel::ConsoleOutputStream("[" + value.toStdString() + "] ");
}

CTessalineInitObject::PluginInfo CTessalineInitObject::defaultInfo()
{
    PluginInfo d{};
    d.productId = int32_t(zel::LoggerRegistry::makeKey("TLpl"));
    d.vendorId = int32_t(zel::LoggerRegistry::makeKey("Qxmo"));
    d.productVersion = 1;
    d.productCategory = 2048;
    d.inputStemFormat = 1;
    d.outputStemFormat = 1;
    d.sidechainStemFormat = -100;
    d.numMidiChannels = 0;
    copyUtf8(d.productNames, sizeof d.productNames, "TL unknown\nUnkn");
    copyUtf8(d.vendorNames, sizeof d.vendorNames, "Brisvale\nZEL");
    d.features = 0;
    return d;
}

CTessalineInitObject::CTessalineInitObject() : zelPlugin::CInitObject(zel::kPluginInfoInterfaceId), info(defaultInfo())
{
    registerTessalineResources();
    zel::signal::initSignalKit();
    // Must come before the loop below, because createStream reads settings under the names this
    // call sets.
    readPluginConfig(QStringLiteral(":/") + QStringLiteral("PluginConfig.xml"));
    auto* registry = new CTessalineLoggerRegistry;
    // Each existing slot's stream is deleted and replaced. Loggers the settings do not name end up
    // with a null stream.
    for (const auto& [key, slot] : registry->getStreams()) {
        delete slot->stream;
        slot->stream = registry->createStream(key);
    }
}

CTessalineInitObject::~CTessalineInitObject()
{
    // Deletes the global logger registry before the interfaces are cleared.
    delete zel::LoggerRegistry::global();
    clearInterfaces();
}

bool CTessalineInitObject::readPluginConfig(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument doc;
    if (!doc.setContent(&file))
        return false;
    const QDomElement infoElement = doc.documentElement().firstChildElement(QStringLiteral("Info"));
    if (infoElement.isNull())
        return false;
    // SettingsProductName, or Name when that is empty, later becomes the application name.
    QString name = childText(infoElement, "SettingsProductName");
    if (name.isEmpty())
        name = childText(infoElement, "Name");
    const QDomElement rtas = infoElement.firstChildElement(QStringLiteral("RTAS"));
    // Every return before this point leaves info untouched; all the writes below happen only once
    // the section exists.
    if (rtas.isNull())
        return false;

    info.productId = fourCharCode(childText(rtas, "productID"));
    info.vendorId = fourCharCode(childText(rtas, "vendorID"));
    info.productVersion = number(childText(rtas, "productVersion"));
    info.inputStemFormat = number(childText(rtas, "inputStemFormat"));
    info.outputStemFormat = number(childText(rtas, "outputStemFormat"));
    info.sidechainStemFormat = number(childText(rtas, "sidechainStemFormat"));
    info.numMidiChannels = number(childText(rtas, "numMidiChannels"));
    // auxOutputs is always emptied, and no element fills it.
    info.auxOutputs[0] = '\0';
    // Repeated elements are ORed together, and a missing element gives 0.
    info.features = orOfChildren(rtas, "feature");
    info.productCategory = orOfChildren(rtas, "productCategory");
    copyUtf8(info.productNames, sizeof info.productNames, childText(rtas, "productNames").toUtf8());
    copyUtf8(info.vendorNames, sizeof info.vendorNames, childText(rtas, "vendorNames").toUtf8());
    copyUtf8(info.auxOutputNames, sizeof info.auxOutputNames, childText(rtas, "auxOutputNames").toUtf8());

    // The settings names change only on success, so a failed read keeps the previous store.
    file.close();
    QCoreApplication::setOrganizationName(QStringLiteral("Brisvale"));
    QCoreApplication::setApplicationName(name);
    return true;
}
