#pragma once
#include "MidiRecords.h"
#include "Q2MidiPart.h"

#include <cstdint>

namespace Zel::Q2 {

namespace TuningScalesParameters {

constexpr int32_t kPublicCount = 5;
constexpr int32_t kCount = 9;
enum Index : int32_t { Length = 0, Root, Depth, Mode, Select, ScaleA, ScaleB, CommentA, CommentB };
enum RetuneMode : int32_t { Transpose = 0, RepitchOnly };
enum Selection : int32_t { UseA = 0, UseB, ByDirection };

const qxParameterDescriptor* table();

} // namespace TuningScalesParameters

// Retunes notes by one of two scale tables, or by playing direction (B
// downwards, A upwards). A table is a byte-order marker 1.0 and 128 per-degree
// deviations in semitones; tables come as data (properties 5, 6) or from
// tuning files (10, 11) read through the patch's content pool. Only the
// pitch offsets of a note change, never its key.
//
// Threads: midiEvent on the audio thread, allocating nothing; properties and
// setParameter from the UI and parameter paths.
class TuningScales : public Q2MidiPart {
public:
    static constexpr int32_t kTableFloats = 129;
    static constexpr int32_t kCommentSize = 256;
    enum Property : uint32_t {
        TableA = 5, TableB = 6, TextA = 7, TextB = 8, LoadA = 10, LoadB = 11, LoadedLength = 12, CurrentDegree = 13,
        RotateDown = 14, RotateUp = 15
    };

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    TuningScales(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    float deviation(int32_t table, int32_t degree) const { return tables[table][1 + degree]; }

private:
    bool setTable(int32_t t, const void* data, uint32_t size);
    bool loadFile(int32_t t, const char* path, uint32_t size);
    void rotate(bool down);

    Relaxed<float> tables[2][kTableFloats];
    Relaxed<int32_t> length{12};
    Relaxed<int32_t> root{0};
    Relaxed<float> depth{1.0f}; // 0..2
    Relaxed<int32_t> mode{TuningScalesParameters::Transpose};
    Relaxed<int32_t> selection{TuningScalesParameters::UseA};
    Relaxed<int32_t> degreeShown{0};
    Relaxed<float> loadedLength{0.0f};

    // Audio thread.
    int32_t currentTable = 0;
    int32_t lastKey = -1;

    // UI thread.
    char comments[2][kCommentSize] = {};
    float reply[kTableFloats] = {};
    int32_t replyInt = 0;
};

} // namespace Zel::Q2
