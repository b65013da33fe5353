#pragma once
#include "Q2Instance.h"
#include "zelInterfaceComponent.h"

#include <QString>

#include <memory>

namespace Zel::Q2 {
class Q2Patch;
}
class InstanceAssignments;

// Told the current preset name when 'plfi' is set.
class PresetListener {
public:
    virtual ~PresetListener() = default;
    virtual void presetNameChanged(const char* name) = 0;
};

// The family's engine instance: a preset identity (name 3000, path 3001,
// stored by the host as 'prst'), the configured patches, and MIDI posted
// from other threads delivered at the start of every block.
//
// Audio thread: process (and flushMidi in it). UI thread: properties.
class CTessalineDSP : public Zel::Q2::Q2Instance,
                      public zel::CInterfaceComponent,
                      public zelPlugin::IDSPAsyncMidiInterface {
public:
    static constexpr uint32_t kPresetName = 3000;
    static constexpr uint32_t kPresetPath = 3001;

    CTessalineDSP(zelPlugin::IDSPParentInterface* parent, zelPlugin::IStreamInfoInterface* streamInfo);
    ~CTessalineDSP() override;

    // Empty here; products install their default controller assignments.
    virtual void installDefaultAssignments(InstanceAssignments* assignments);

    zelPlugin::IDSPParentInterface* getHostParent() const { return parent; }
    Zel::Q2::Q2Patch* getMasterPatch() const { return masterPatch; }
    void setPresetListener(PresetListener* l) { presetListener = l; }
    // Null when not set.
    const char* getPresetName() const { return presetName.get(); }
    const char* getPresetPath() const { return presetPath.get(); }

    // qxDSP. Every value from outside (host state and automation, presets,
    // learned controllers) ends here: NaN keeps the stored value, anything
    // else is limited to 0..1. Any thread; no lock, no allocation.
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    uint32_t getPropertyId(int32_t n) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;

    // zelPlugin::IDSPAsyncMidiInterface: dropped here.
    bool postMidi(const uint8_t* bytes) override;
    void flushMidi(float** context, float** channels, int32_t frames) override;

protected:
    // Builds the patches of the configuration's "ConfigureQ2Instance"
    // section in one createPatch call.
    void configureFromFile(const QString& path);

    Zel::Q2::Q2Patch* masterPatch = nullptr;

private:
    // False when id is not a preset property.
    bool setPresetProperty(uint32_t id, const void* data, uint32_t size);
    void releaseUnlistedMaster();
    static void storeText(std::unique_ptr<char[]>& field, const void* data, uint32_t size);

    zelPlugin::IDSPParentInterface* parent;
    PresetListener* presetListener = nullptr;
    std::unique_ptr<char[]> presetName;
    std::unique_ptr<char[]> presetPath;
};
