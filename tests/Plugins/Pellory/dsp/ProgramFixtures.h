#pragma once
// Programs built through the document API for a "ProSampler" part of the
// voice rig: cells of a short in-memory sample over the dimensions "Key"
// (the key), "Layer" (the velocity) and "Folder" (no playback dimension),
// played through the part's own MIDI entry.
#include "SamplerVoiceRig.h"

#include "DeferredDeletionQueue.h"
#include "ProgramDimensionMap.h"

#include <vector>

namespace Pellory::test {

inline DimensionRange dimRange(const char* name, int32_t min, int32_t max, int32_t fadeMin = 0, int32_t fadeMax = 0)
{
    return {min, max, fadeMin, fadeMax, name};
}

// The normalised value whose index under parameter index's type is n.
inline float valueForIndex(int32_t index, int32_t n)
{
    const qxParameterType* type = SamplerParameters::table()[index].type;
    for (int i = 0; i <= 100000; ++i)
        if (type->getIndex(float(i) / 100000.0f) == n)
            return float(i) / 100000.0f;
    return -1.0f;
}

struct NoteRig {
    // block: the part's prepared block size.
    explicit NoteRig(bool dimensions = true, int32_t block = 1024) : rig(48000.0f, block)
    {
        if (dimensions)
            rig.program->addDefaultDimensions();
    }
    // Voices first, while the rig's streams and cache still exist.
    ~NoteRig()
    {
        part().initialise(nullptr);
        StreamingThread::instance().drainBetweenPasses(deferredDeletionQueue());
        StreamingThread::instance().drainBetweenPasses(samplerDeletionQueue());
    }

    ProSamplerPart& part() { return rig.part(); }
    const ref_ptr<QeltProgramDoc>& program() { return rig.program; }

    // A cell on keys keyLo..keyHi and velocities velLo..velHi with a
    // variation option (0 Always .. 5 Never), appended to the program.
    ref_ptr<CellDoc> addCell(int32_t keyLo = 0, int32_t keyHi = 127, int32_t velLo = 0, int32_t velHi = 127,
                             int32_t variation = 0)
    {
        return addCellOf(1, channelDC(1, 4000), keyLo, keyHi, velLo, velHi, variation);
    }
    // The same with a sample of its own (interleaved frames of `channels`).
    ref_ptr<CellDoc> addCellOf(int channels, const std::vector<float>& interleaved, int32_t keyLo = 0,
                               int32_t keyHi = 127, int32_t velLo = 0, int32_t velHi = 127, int32_t variation = 0)
    {
        ref_ptr<CellDoc> c = rig.cell(channels, interleaved);
        c->insertDimensionRange(0, dimRange("Key", keyLo, keyHi));
        c->insertDimensionRange(1, dimRange("Layer", velLo, velHi));
        c->setParam(SamplerParameters::VariationMode, float(variation) / 5.0f);
        rig.program->insertCell(c, -1);
        return c;
    }
    // The program's map, taken by the next note.
    void publish() { part()._buildDimensionMap(); }

    bool midi(uint8_t status, int32_t d1, int32_t d2)
    {
        const uint8_t m[3] = {status, uint8_t(d1), uint8_t(d2)};
        return part().midiEvent(m, 0, 0);
    }
    bool note(int32_t key, int32_t velocity = 100) { return midi(0x90, key, velocity); }
    bool off(int32_t key) { return midi(0x80, key, 64); }
    bool cc(int32_t n, int32_t x) { return midi(0xB0, n, x); }
    void set(int32_t index, int32_t n) { part().setParameter(index, valueForIndex(index, n)); }

    // The part's voices, newest first.
    std::vector<ProSamplerVoice*> voices()
    {
        std::vector<ProSamplerVoice*> out;
        for (Zel::Q2::Q2Voice* v = part().head; v; v = v->nextInUser)
            out.push_back(static_cast<ProSamplerVoice*>(v));
        return out;
    }
    // Index of the voice's cell in the program, -1 when none.
    int32_t cellOf(const ProSamplerVoice* v)
    {
        const auto& cells = rig.program->Cells();
        for (size_t i = 0; i < cells.size(); ++i)
            if (cells[i].get() == v->_osc.cell())
                return int32_t(i);
        return -1;
    }
    // Cells of the voices the latest note started.
    std::vector<int32_t> newestCells()
    {
        std::vector<int32_t> out;
        const auto all = voices();
        for (ProSamplerVoice* v : all)
            if (v->_serial == part()._noteCounter)
                out.push_back(cellOf(v));
        return out;
    }

    SamplerVoiceRig rig;
};

} // namespace Pellory::test
