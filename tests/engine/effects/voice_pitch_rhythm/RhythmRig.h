#pragma once
// A rhythm effect on its own stream information at a tempo, run over a
// signal in blocks whose song position follows the samples, and an owner
// module that answers 'grve' with a groove table.

#include "qxDSP.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace rhythmtest {

template <class E>
struct TempoRig {
    explicit TempoRig(float rate = 44100.0f, int32_t block = 512, double bpm = 120.0, qxDSP* owner = nullptr)
    {
        info.setSampleRate(rate);
        info.setBlockSize(block);
        info.setTempo(bpm);
        fx = std::make_unique<E>(owner, &info);
        fx->prepare(&info);
    }
    // Processes left and right in place in blocks of `block` frames, the
    // first starting at song position `start` (quarters); answers the
    // position after the last block.
    double run(std::vector<float>& left, std::vector<float>& right, double start, int32_t block,
               uint32_t flags = 0, uint32_t* flagsOut = nullptr)
    {
        const int32_t frames = int32_t(left.size());
        for (int32_t at = 0; at < frames; at += block) {
            const int32_t n = std::min(block, frames - at);
            info.setPosition(start + double(at) * info.getQuartersPerSample());
            float* channels[2] = {left.data() + at, right.data() + at};
            uint32_t f = flags;
            fx->process(channels, channels, n, &f, 0);
            if (flagsOut)
                *flagsOut = f;
        }
        return start + double(frames) * info.getQuartersPerSample();
    }
    qxStreamInfo info;
    std::unique_ptr<E> fx;
};

// An owner module that answers 'grve' with its table.
class GrooveOwner : public qxDSP {
public:
    GrooveOwner() : qxDSP(nullptr, nullptr) {}
    void* getProperty(uint32_t id, int32_t* size) override
    {
        if (id != zel::fourCC("grve")) {
            *size = 0;
            return nullptr;
        }
        *size = int32_t(sizeof table);
        return table;
    }
    float table[16] = {};
};

} // namespace rhythmtest
