#pragma once
// An instance with a patch of one sequencer part, driven block by block
// while the host plays: what the sequencer targets load their input into.
#include "EngineRig.h"
#include "SequencerRegistry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

class SequencerRig {
public:
    // A patch of the part type from the XML, or of a part of `type`.
    // One instance serves every input: each starts at position 0, 120 bpm.
    SequencerRig(const char* type, const std::string& xml = {}) : rig(shared())
    {
        rig.info.setTempo(120.0);
        rig.info.setPosition(0.0);
        rig.info.setPlaying(true);
        const std::string text = xml.empty() ? std::string("<Q2Patch><Q2Part Type=\"") + type + "\"/></Q2Patch>" : xml;
        patch = rig.instance->createPatch(text.data(), uint32_t(text.size()));
        if (patch)
            rig.instance->addPatch(patch);
        left.assign(kBlock, 0.0f);
        right.assign(kBlock, 0.0f);
    }
    // The patch leaves the list at the next block and is released at idle.
    ~SequencerRig()
    {
        if (!patch)
            return;
        rig.instance->removePatch(patch, true);
        run(1, 1);
        rig.instance->idle();
    }

    qxDSP* part() const { return patch ? patch->getPart(0) : nullptr; }
    void tempo(double bpm)
    {
        rig.info.setTempo(bpm);
        rig.instance->transportChanged(0x20, bpm);
    }
    void midi(uint8_t status, uint8_t key, uint8_t velocity)
    {
        const uint8_t m[3] = {status, key, velocity};
        rig.instance->midiEvent(m, 0, 0);
    }
    // Blocks of `frames` (at most kBlock) while the host plays.
    void run(int32_t blocks, int32_t frames)
    {
        frames = frames < 1 ? 1 : (frames > kBlock ? kBlock : frames);
        float* channels[2] = {left.data(), right.data()};
        for (int32_t b = 0; b < blocks; ++b) {
            uint32_t flags = 0;
            rig.instance->process(nullptr, channels, frames, &flags, 0);
            rig.info.advance(frames);
        }
    }

    // What every target does after loading: option picks the tempo (20 to
    // 170 bpm, or 999), the block size (all, or 1 to 64 frames) and the key
    // offset from 36; the key plays 24 blocks, then is released.
    void play(uint8_t option, int32_t keyBase = 36)
    {
        tempo(option & 0x80 ? 999.0 : 20.0 + double(option & 0x0F) * 10.0);
        const auto key = uint8_t(keyBase + ((option >> 4) & 7));
        midi(0x90, key, 100);
        run(24, (option & 0x40) ? 1 + option % 64 : kBlock);
        midi(0x80, key, 0);
        run(4, 64);
    }

    static constexpr int32_t kBlock = 256;

private:
    static EngineRig& shared()
    {
        static EngineRig* one = [] {
            auto* r = new EngineRig;
            Zel::Q2::registerSequencers();
            return r;
        }();
        return *one;
    }

    EngineRig& rig;
    Zel::Q2::Q2Patch* patch = nullptr;
    std::vector<float> left, right;
};

} // namespace fuzz
