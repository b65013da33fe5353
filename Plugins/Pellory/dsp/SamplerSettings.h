#pragma once
#include <QString>
#include <QVariant>
#include <cstdint>

namespace Pellory {

// The sampler's user preferences, kept under "Setup/" keys in the
// product's settings store (user scope, native format) and one key,
// "content", of the engine product's store ("Brisvale", "Pellory"), which is
// only read. Loaded when the product's DSP is made, saved when changed, on
// that thread; plain data afterwards.
struct SamplerSettings {
    static constexpr const char* kOrganisation = "Brisvale";
    static constexpr const char* kProductStore = "Brevando";
    static constexpr const char* kEngineStore = "Pellory";

    int32_t midiNoteDisplayOctave = 1;
    bool showNoteNumeric = false;
    int32_t smartKnobCC[6] = {91, 93, 74, 71, 73, 72};
    int32_t defaultKeySwitchPos = 24;
    int32_t defaultKeySwitchPosDrums = 84;
    bool showTooltips = true;
    bool importAudioFromCD = true;
    bool importAudioFromNetwork = true;
    bool importToSessionFolder = true;
    QString importFolder;
    QString content;
    QString searchFolder[4];
    bool useDiskStreaming = true;
    int32_t streamCacheSize = 50;       // megabytes
    int32_t maxPreloadMemory64 = 4000;  // megabytes
    float globalPreloadFactor = 1.0f;   // never read from the store
    int32_t resamplingQuality = 0;
    bool usePSM = false;
    float diskPriority = 1.0f;
    int32_t maxPolyphony = 512;
    bool editorTakesKeyboard = true;
    bool autoOpenPartList = true;
    bool allowLogoEdit = false;          // read, never written

    // Every field from the stores (missing keys: the defaults above). With
    // importToSessionFolder off and no import folder, the default import
    // folder under the user data folder is made and used.
    void load();
    // Every saved field, and the engine's current global preload factor.
    void save();
    // Only the saved values that differ from what the last load or save
    // saw (every one when there was neither); true when it wrote. With
    // nothing changed the store is not opened, so it is safe at process
    // exit after Qt's statics are gone.
    bool saveChanges();

    // What the product hands on: the stream cache in bytes and the preload
    // budget in the stream layer's units (kilobytes).
    int64_t streamCacheBytes() const { return int64_t(streamCacheSize) << 20; }
    int64_t preloadBudget() const { return int64_t(maxPreloadMemory64) << 10; }

private:
    bool write(bool onlyChanged);

    QVariantList stored; // what save writes, as the last load or save saw it
};

// The folder new imported audio goes to by default (user data folder +
// "/Brisvale/Pellory/Imported Audio"); empty when there is no data folder.
QString defaultImportFolder();

} // namespace Pellory
