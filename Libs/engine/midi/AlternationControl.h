#pragma once
#include "MidiRecords.h"
#include "Q2MidiPart.h"
#include "zelRandom.h"

#include <cstdint>

namespace Zel::Q2 {

namespace AlternationControlParameters {

constexpr int32_t kCount = 10;
enum Index : int32_t { MinTime = 0, MaxTime, FirstAlt, NumAlt, Reset, Dest, LoKey, HiKey, SyncMinTime, SyncMaxTime };
constexpr int32_t kRandomFirst = 8;

// Rows with the free time types, and the same rows with the tempo list in
// place of MinTime and MaxTime.
const qxParameterDescriptor* table();
const qxParameterDescriptor* syncedTable();
// Quarter notes of each option of the tempo list.
double noteQuarters(int32_t index);

} // namespace AlternationControlParameters

// Steps an alternation number on successive notes in a key range (round
// robin with a minimum and a maximum time) and writes it into the note
// records ("Zones") or sends each note to the direct child it names ("Parts").
//
// Threads: midiEvent and process on the audio thread, allocating nothing;
// setParameter from the parameter paths (a reset it asks for happens at the
// next event or block); properties from the UI.
class AlternationControl : public Q2MidiPart {
public:
    static constexpr uint32_t kNumberProperty = 11;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    AlternationControl(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    int64_t minSamples() const { return minTime; }
    int64_t maxSamples() const { return maxTime; }
    int64_t samplesSinceChange() const { return sinceChange; }
    zel::Random15& random() { return rng; }

private:
    int64_t timeSamples(int32_t index, float x, bool synced) const;
    void reset();
    void takeResetRequest();

    Relaxed<int64_t> minTime{0};
    Relaxed<int64_t> maxTime{0};
    Relaxed<int32_t> first{0};
    Relaxed<int32_t> resetAfter{0};
    Relaxed<bool> toParts{false};
    Relaxed<int32_t> lowBound{-1};  // exclusive
    Relaxed<int32_t> highBound{128}; // exclusive
    Relaxed<bool> syncMin{false};
    Relaxed<bool> syncMax{false};
    Relaxed<bool> resetRequested{false};
    Relaxed<int32_t> number{0};
    Relaxed<int32_t> children{-1}; // -1: not counted yet

    // Audio thread.
    int64_t sinceChange = 0; // saturates
    zel::Random15 rng;
    int32_t reply = 0;
};

} // namespace Zel::Q2
