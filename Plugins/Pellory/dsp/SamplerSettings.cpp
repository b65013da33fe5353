#include "SamplerSettings.h"

#include "Folders.h"
#include "StreamSettings.h"

#include <QDir>
#include <QSettings>
#include <type_traits>
#include <variant>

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

// The plain "Setup/" keys, each with its field (defaults: a new record's).
using Field = std::variant<int32_t SamplerSettings::*, bool SamplerSettings::*>;
struct Row {
    const char* key;
    Field field;
    bool saved = true;
};
const Row kRows[] = {
    {"midiNoteDisplayOctave", &SamplerSettings::midiNoteDisplayOctave},
    {"showNoteNumeric", &SamplerSettings::showNoteNumeric},
    {"showTooltips", &SamplerSettings::showTooltips},
    {"allowLogoEdit", &SamplerSettings::allowLogoEdit, false},
    {"defaultKeySwitchPos", &SamplerSettings::defaultKeySwitchPos},
    {"defaultKeySwitchPosDrums", &SamplerSettings::defaultKeySwitchPosDrums},
    {"useDiskStreaming", &SamplerSettings::useDiskStreaming},
    {"streamCacheSize", &SamplerSettings::streamCacheSize},
    {"maxPreloadMemory64", &SamplerSettings::maxPreloadMemory64},
    {"resamplingQuality", &SamplerSettings::resamplingQuality},
    {"usePSM", &SamplerSettings::usePSM},
    {"importAudioFromCD", &SamplerSettings::importAudioFromCD},
    {"importAudioFromNetwork", &SamplerSettings::importAudioFromNetwork},
    {"importToSessionFolder", &SamplerSettings::importToSessionFolder},
    {"maxPolyphony", &SamplerSettings::maxPolyphony},
    {"editorTakesKeyboard", &SamplerSettings::editorTakesKeyboard},
    {"autoOpenPartList", &SamplerSettings::autoOpenPartList},
};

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
    const SamplerSettings defaults;
    for (const Row& row : kRows) {
        const QString key = setupKey(row.key);
        std::visit(
            [&](auto member) {
                if constexpr (std::is_same_v<decltype(member), bool SamplerSettings::*>)
                    this->*member = readBool(s, key, defaults.*member);
                else
                    this->*member = readInt(s, key, defaults.*member);
            },
            row.field);
    }
    for (int i = 0; i < 6; ++i)
        smartKnobCC[i] = readInt(s, setupKey("smartKnobCC", i), defaults.smartKnobCC[i]);
    for (int i = 0; i < 4; ++i)
        searchFolder[i] = s.value(setupKey("searchFolder", i), QString()).toString();
    globalPreloadFactor = 1.0f; // the stored factor is not read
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
}

void SamplerSettings::save() const
{
    QSettings s = productStore();
    for (const Row& row : kRows)
        if (row.saved)
            std::visit([&](auto member) { s.setValue(setupKey(row.key), this->*member); }, row.field);
    for (int i = 0; i < 6; ++i)
        s.setValue(setupKey("smartKnobCC", i), smartKnobCC[i]);
    for (int i = 0; i < 4; ++i)
        s.setValue(setupKey("searchFolder", i), searchFolder[i]);
    s.setValue(setupKey("importFolder"), importFolder);
    s.setValue(setupKey("GlobalPreloadFactor"), streamSettings().globalPreloadFactor.load());
    s.setValue(setupKey("diskPriority"), diskPriority);
    s.sync();
}

} // namespace Pellory
