#include "SamplerSettings.h"

#include "Folders.h"
#include "StreamSettings.h"

#include <QDir>
#include <QSettings>

namespace Pellory {

namespace {

QString setupKey(const char* name) { return QStringLiteral("Setup/") + QLatin1String(name); }
QString setupKey(const char* name, int index) { return setupKey(name) + QString::number(index); }

// Converted from whatever the store holds; unconvertible values read as 0.
int32_t readInt(const QSettings& s, const QString& key, int32_t fallback)
{
    const QVariant v = s.value(key, fallback);
    bool ok = false;
    const int32_t n = v.toInt(&ok);
    return ok ? n : 0;
}

// A text counts when it is "true", "false" or a number; any other is false.
bool readBool(const QSettings& s, const QString& key, bool fallback)
{
    const QVariant v = s.value(key, fallback);
    if (v.userType() != QMetaType::QString && v.userType() != QMetaType::QByteArray)
        return v.toBool();
    const QString text = v.toString().trimmed().toLower();
    bool ok = false;
    const double n = text.toDouble(&ok);
    return text == QLatin1String("true") || (ok && n != 0.0);
}

QSettings productStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, SamplerSettings::kOrganisation,
                     SamplerSettings::kProductStore);
}

} // namespace

QString defaultImportFolder()
{
    const std::string data = zel::platform::userDataFolder();
    if (data.empty())
        return QString();
    QString folder = QString::fromStdString(data) + QStringLiteral("/Brisvale/Pellory/Imported Audio");
    folder.replace('\\', '/');
    return folder;
}

void SamplerSettings::load()
{
    {
        const QSettings engine(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kEngineStore);
        content = engine.value(QStringLiteral("content"), QString()).toString();
    }
    const QSettings s = productStore();
    midiNoteDisplayOctave = readInt(s, setupKey("midiNoteDisplayOctave"), 1);
    showNoteNumeric = readBool(s, setupKey("showNoteNumeric"), false);
    showTooltips = readBool(s, setupKey("showTooltips"), true);
    allowLogoEdit = readBool(s, setupKey("allowLogoEdit"), false);
    const int32_t knobs[6] = {91, 93, 74, 71, 73, 72};
    for (int i = 0; i < 6; ++i)
        smartKnobCC[i] = readInt(s, setupKey("smartKnobCC", i), knobs[i]);
    defaultKeySwitchPos = readInt(s, setupKey("defaultKeySwitchPos"), 24);
    defaultKeySwitchPosDrums = readInt(s, setupKey("defaultKeySwitchPosDrums"), 84);
    for (int i = 0; i < 4; ++i)
        searchFolder[i] = s.value(setupKey("searchFolder", i), QString()).toString();
    useDiskStreaming = readBool(s, setupKey("useDiskStreaming"), true);
    streamCacheSize = readInt(s, setupKey("streamCacheSize"), 50);
    maxPreloadMemory64 = readInt(s, setupKey("maxPreloadMemory64"), 4000);
    globalPreloadFactor = 1.0f;
    resamplingQuality = readInt(s, setupKey("resamplingQuality"), 0);
    usePSM = readBool(s, setupKey("usePSM"), false);
    importAudioFromCD = readBool(s, setupKey("importAudioFromCD"), true);
    importAudioFromNetwork = readBool(s, setupKey("importAudioFromNetwork"), true);
    importToSessionFolder = readBool(s, setupKey("importToSessionFolder"), true);
    diskPriority = float(s.value(setupKey("diskPriority"), 1.0).toDouble());
    if (!(diskPriority >= 0.001f))
        diskPriority = 1.0f;
    importFolder = s.value(setupKey("importFolder"), QString()).toString();
    if (!importToSessionFolder && importFolder.isEmpty()) {
        const QString folder = defaultImportFolder();
        if (!folder.isEmpty()) {
            QDir().mkpath(folder); // kept even when it cannot be made
            importFolder = folder;
        }
    }
    maxPolyphony = readInt(s, setupKey("maxPolyphony"), 512);
    editorTakesKeyboard = readBool(s, setupKey("editorTakesKeyboard"), true);
    autoOpenPartList = readBool(s, setupKey("autoOpenPartList"), true);
}

void SamplerSettings::save() const
{
    QSettings s = productStore();
    s.setValue(setupKey("midiNoteDisplayOctave"), midiNoteDisplayOctave);
    s.setValue(setupKey("showNoteNumeric"), showNoteNumeric);
    s.setValue(setupKey("showTooltips"), showTooltips);
    for (int i = 0; i < 6; ++i)
        s.setValue(setupKey("smartKnobCC", i), smartKnobCC[i]);
    s.setValue(setupKey("defaultKeySwitchPos"), defaultKeySwitchPos);
    s.setValue(setupKey("defaultKeySwitchPosDrums"), defaultKeySwitchPosDrums);
    s.setValue(setupKey("importAudioFromCD"), importAudioFromCD);
    s.setValue(setupKey("importAudioFromNetwork"), importAudioFromNetwork);
    s.setValue(setupKey("importToSessionFolder"), importToSessionFolder);
    s.setValue(setupKey("importFolder"), importFolder);
    for (int i = 0; i < 4; ++i)
        s.setValue(setupKey("searchFolder", i), searchFolder[i]);
    s.setValue(setupKey("useDiskStreaming"), useDiskStreaming);
    s.setValue(setupKey("streamCacheSize"), streamCacheSize);
    s.setValue(setupKey("maxPreloadMemory64"), maxPreloadMemory64);
    s.setValue(setupKey("GlobalPreloadFactor"), streamSettings().globalPreloadFactor.load());
    s.setValue(setupKey("resamplingQuality"), resamplingQuality);
    s.setValue(setupKey("usePSM"), usePSM);
    s.setValue(setupKey("diskPriority"), diskPriority);
    s.setValue(setupKey("maxPolyphony"), maxPolyphony);
    s.setValue(setupKey("editorTakesKeyboard"), editorTakesKeyboard);
    s.setValue(setupKey("autoOpenPartList"), autoOpenPartList);
    s.sync();
}

} // namespace Pellory
