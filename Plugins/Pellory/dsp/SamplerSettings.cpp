/*
 * Loads and saves the sampler preferences through QSettings. The table kRows maps each plain
 * "Setup/" key to an int or bool member, and savedEntries turns a record into the ordered
 * key/value list that a save writes. load reads every field and then keeps a snapshot of that list
 * in stored. write compares a fresh list with the snapshot position by position, so the order of
 * savedEntries must stay the same between a load and a save. The engine store is opened only to
 * read "content"; every other key lives in the product store.
 */
#include "SamplerSettings.h"

#include "Folders.h"
#include "StreamSettings.h"

#include <QDir>
#include <QSettings>
#include <algorithm>
#include <type_traits>
#include <variant>
#include <vector>

namespace Pellory {

namespace {

// Keys are "Setup/" plus the name; the indexed form appends the decimal index, so smartKnobCC with
// index 3 becomes "Setup/smartKnobCC3".
QString setupKey(const char* name) { return QStringLiteral("Setup/") + QLatin1String(name); }
QString setupKey(const char* name, int index) { return setupKey(name) + QString::number(index); }

// Converted from whatever the store holds; unconvertible values read as 0.
int32_t readInt(const QSettings& s, const QString& key, int32_t fallback)
{
    // The fallback is used only when the key is absent, and it always converts, so a missing key
    // yields the fallback.
    const QVariant v = s.value(key, fallback);
    bool ok = false;
    const int32_t n = v.toInt(&ok);
    return ok ? n : 0;
}

// A text counts when it is "true", "false" or a number; any other is false.
bool readBool(const QSettings& s, const QString& key, bool fallback)
{
    const QVariant v = s.value(key, fallback);
    // Native stores can hand a bool back as text. Typed values use QVariant's own conversion; text
    // is trimmed and lower-cased first, so " TRUE " and "2" read true, while "yes" reads false.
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
// A row with saved false is read by load but left out of savedEntries, as allowLogoEdit is.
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

// What save writes, key by key, each value typed as the store keeps it.
struct SavedEntry {
    QString key;
    QVariant value;
};
// The order is fixed: rows in table order, then six knob CCs, four search folders, the import
// folder, the preload factor and the disk priority. The preload factor comes from the stream
// settings' current value, not from this record's field.
std::vector<SavedEntry> savedEntries(const SamplerSettings& settings)
{
    std::vector<SavedEntry> out;
    for (const Row& row : kRows)
        if (row.saved)
            std::visit([&](auto member) { out.push_back({setupKey(row.key), settings.*member}); }, row.field);
    for (int i = 0; i < 6; ++i)
        out.push_back({setupKey("smartKnobCC", i), settings.smartKnobCC[i]});
    for (int i = 0; i < 4; ++i)
        out.push_back({setupKey("searchFolder", i), settings.searchFolder[i]});
    out.push_back({setupKey("importFolder"), settings.importFolder});
    out.push_back({setupKey("GlobalPreloadFactor"), streamSettings().globalPreloadFactor.load()});
    out.push_back({setupKey("diskPriority"), settings.diskPriority});
    return out;
}

QVariantList valuesOf(const std::vector<SavedEntry>& entries)
{
    QVariantList values;
    values.reserve(int(entries.size()));
    for (const SavedEntry& e : entries)
        values.append(e.value);
    return values;
}

} // namespace

QString defaultImportFolder()
{
    const std::string data = zel::platform::userDataFolder();
    if (data.empty())
        return QString();
    QString folder = QString::fromStdString(data) + QStringLiteral("/Brisvale/Pellory/Imported Audio");
    // Backslashes become forward slashes, so the path uses one separator throughout for QDir and
    // for later comparisons.
    folder.replace('\\', '/');
    return folder;
}

void SamplerSettings::load()
{
    {
        // The engine store lives only inside this block and is destroyed before the product store
        // is opened.
        const QSettings engine(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kEngineStore);
        content = engine.value(QStringLiteral("content"), QString()).toString();
    }
    const QSettings s = productStore();
    // A default-constructed record supplies each key's fallback, so the in-class initialisers of
    // the header act as the defaults.
    const SamplerSettings defaults;
    for (const Row& row : kRows) {
        const QString key = setupKey(row.key);
        std::visit(
            [&](auto member) {
                // The member pointer's type chooses the reader: bool fields go through readBool
                // and every other field through readInt.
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
    // This applies only when imports do not go to the session folder and no folder is stored. For
    // example, an empty store keeps importToSessionFolder true and so leaves importFolder empty.
    if (!importToSessionFolder && importFolder.isEmpty()) {
        const QString folder = defaultImportFolder();
        if (!folder.isEmpty()) {
            QDir().mkpath(folder); // kept even when it cannot be made
            importFolder = folder;
        }
    }
    // The snapshot is taken after the defaults and any made folder are applied. A saveChanges
    // right after load therefore writes nothing, even for values that came from defaults rather
    // than from the store.
    stored = valuesOf(savedEntries(*this));
}

// Passes false, so every entry is written even when nothing differs; the result is not returned.
void SamplerSettings::save() { write(false); }

bool SamplerSettings::saveChanges() { return write(true); }

bool SamplerSettings::write(bool onlyChanged)
{
    const std::vector<SavedEntry> entries = savedEntries(*this);
    std::vector<bool> changed(entries.size(), true);
    // Equality is QVariant comparison of entries at the same index, which is why the length check
    // must hold before indexing stored.
    if (onlyChanged && stored.size() == int(entries.size()))
        for (size_t i = 0; i < entries.size(); ++i)
            changed[i] = stored.at(int(i)) != entries[i].value;
    if (std::find(changed.begin(), changed.end(), true) == changed.end())
        return false;
    QSettings s = productStore();
    for (size_t i = 0; i < entries.size(); ++i)
        if (changed[i])
            s.setValue(entries[i].key, entries[i].value);
    s.sync();
    // The snapshot is taken from the entries just written, so a second saveChanges with no edits
    // in between returns false.
    stored = valuesOf(entries);
    return true;
}

} // namespace Pellory
