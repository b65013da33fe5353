#pragma once
#include "Q2Part.h"
#include "zelOwnedText.h"

#include <cstdint>

namespace Zel::Q2 {

namespace MasterGrooveParameters {

constexpr int32_t kPublicCount = 2;
constexpr int32_t kCount = 8;
enum Index : int32_t {
    AccentDepth = 0,
    GrooveDepth,
    Dummy1,
    Dummy2,
    AccentPattern,
    GroovePattern,
    AccentName,
    GrooveName,
};

const qxParameterDescriptor* table();

} // namespace MasterGrooveParameters

// The instrument's master groove: a timing offset in quarter notes for each
// of the 16 sixteenths of a 4/4 bar (positive = late), scaled by the groove
// depth. The editor sets it through properties; every change republishes
// the scaled offsets and tells the owner of the engine instance ('nwgr').
//
// Threads: everything on the UI thread (editor, patch loading). The scaled
// offsets are written word by word through atomic references so that pattern
// players may read them ('mgrv' of the instance) from the audio thread.
class BaskelMasterGroove : public Q2Part {
public:
    static constexpr int32_t kSteps = 16;
    static constexpr uint32_t kTableBytes = kSteps * sizeof(float);

    enum Property : uint32_t {
        kTableId = 5,          // set: 16 floats; get: a copy of the table
        kAccentNameId = 6,
        kGrooveNameId = 7,
        kTableLiveId = 9,      // get: the table itself
        kScaledId = 10,        // get: the scaled offsets
        kTemplateId = 11,      // set: a raw groove template
        kPresetId = 12,        // set: int32 preset 0..4
        kCurrentStepId = 13,   // get: int32 step while the owner reports 'carp'
        kStepEditId = 14,      // set: one step-edit record
    };

    // The 20-byte step-edit record of kStepEditId (native byte order).
    struct StepEdit {
        int32_t mode = 0; // 0 absolute, 1 relative
        int32_t step = 0;
        uint32_t flags = 0;
        float value = 0.0f;
        uint32_t unused = 0;
    };
    static_assert(sizeof(StepEdit) == 20, "a step edit is 20 bytes");
    enum StepEditFlag : uint32_t { kAllSteps = 1, kFine = 2, kReset = 4 };

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    BaskelMasterGroove(qxDSP* owner, qxStreamInfo* streamInfo);

    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    // Read by tests.
    const float* table() const { return grooveTable; }
    const float* scaled() const { return scaledGroove; }
    const char* grooveName() const { return grooveNameText.get(); }
    bool isModified() const { return modified; }

private:
    // The object that owns the engine instance of this part's patch, or null.
    qxDSP* instanceOwner() const;
    void reapplyDepth();
    void notifyUpdated();
    bool setTable(const void* data, uint32_t size);
    bool setTemplate(const void* data, uint32_t size);
    bool setPreset(const void* data, uint32_t size);
    bool editStep(const void* data, uint32_t size);
    void markModified();
    int32_t currentStep(bool* valid) const;

    float grooveTable[kSteps] = {};
    alignas(16) float scaledGroove[kSteps] = {};
    float editBase[kSteps] = {};
    float readOut[kSteps] = {};
    zel::OwnedText grooveNameText;
    zel::OwnedText accentNameText;
    bool modified = false;
    float depth = 0.5f;
    int32_t stepAnswer = 0;
};

} // namespace Zel::Q2
