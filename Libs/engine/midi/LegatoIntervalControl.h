#pragma once
#include "MidiRecords.h"
#include "Q2MidiPart.h"
#include "zelMonoNoteStack.h"

#include <cstdint>

namespace Zel::Q2 {

namespace LegatoIntervalParameters {

constexpr int32_t kCount = 5;
enum Index : int32_t { NoteChokeTime = 0, HasExtraLowPart, HasExtraHighPart, DownIntervals, UpIntervals };

const qxParameterDescriptor* table();

} // namespace LegatoIntervalParameters

// For legato playing: sends each note to the direct child that holds the
// transition samples for its interval from the previous note, and ends the
// previous note after a wait time. Children in list order: "Normal", the
// extra down part, one part per downward interval (biggest first), one per
// upward interval, the extra up part; any other child count sends every
// note to child 0.
//
// Threads: midiEvent and process on the audio thread, allocating nothing;
// setParameter from the parameter paths; properties from the UI.
class LegatoIntervalControl : public Q2MidiPart {
public:
    static constexpr uint32_t kChildNameProperty = 6;
    static constexpr uint32_t kLayoutProperty = 7;
    static constexpr int32_t kNameSize = 100;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    LegatoIntervalControl(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    // The child for note n after note p (0 with an invalid layout or n = p).
    int32_t childFor(int32_t n, int32_t p) const;
    bool layoutIsValid() const { return layoutValid; }
    int32_t currentChildIndex() const { return currentChild; }

private:
    struct PendingOff {
        int32_t child = 0;
        int64_t samplesLeft = 0;
        bool active = false;
    };
    void forward(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }
    void send(int32_t child, const uint8_t* bytes);
    void scheduleOff(int32_t note, int32_t child);
    void cancelOff(int32_t note);
    void takeOver(int32_t n, int32_t p, const uint8_t* record);
    void updateLayout();

    Relaxed<int32_t> chokeMs{0};
    Relaxed<bool> extraDown{true};
    Relaxed<bool> extraUp{true};
    Relaxed<int32_t> downIntervals{-5};
    Relaxed<int32_t> upIntervals{5};
    Relaxed<bool> layoutValid{false};
    Relaxed<int32_t> children{0};
    Relaxed<int32_t> currentChild{-1};

    // Audio thread.
    MonoNoteStack stack;
    int32_t current = -1;
    int32_t childOf[MidiRecord::kKeys];
    PendingOff pending[MidiRecord::kKeys];
    uint8_t pendingList[MidiRecord::kKeys] = {};
    int32_t pendingCount = 0;
    double sampleRate = 44100.0;

    char name[kNameSize] = {};
    uint8_t flagReply = 0;
};

} // namespace Zel::Q2
