#pragma once
#include "EffectSignals.h"
#include "Q2Effect.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace effecttest {

// Engine channel order: 0 L, 1 R, 2 Ls, 3 Rs, 4 C, 5 LFE.
enum : int32_t { kL = 0, kR, kLs, kRs, kC, kLfe, kChannels };

// Six channels of `frames`, run through an effect in place in blocks.
struct Six {
    std::vector<float> ch[kChannels];
    explicit Six(int32_t frames)
    {
        for (auto& c : ch)
            c.assign(size_t(frames), 0.0f);
    }
    uint32_t through(qxDSP& fx, int32_t block, int32_t from = 0, int32_t to = -1)
    {
        const int32_t frames = to < 0 ? int32_t(ch[0].size()) : to;
        uint32_t f = 0;
        for (int32_t at = from; at < frames; at += block) {
            float* p[kChannels];
            for (int32_t c = 0; c < kChannels; ++c)
                p[c] = ch[c].data();
            f = Zel::Q2::kProcessChannels4 | Zel::Q2::kProcessChannels5 | Zel::Q2::kProcessChannels6;
            fx.process(p, p, std::min(block, frames - at), &f, at);
        }
        return f;
    }
};

using Settings = std::vector<std::pair<int32_t, float>>;

// gains[input][output] after the matrix has settled, measured by feeding a
// constant 1 into one input at a time.
struct Measured {
    float gains[kChannels][kChannels] = {};
};

template <class E>
Measured measure(const Settings& settings)
{
    Measured m;
    for (int32_t in = 0; in < kChannels; ++in) {
        EffectRig<E> r;
        for (const auto& [index, value] : settings)
            r.fx->setParameter(index, value);
        Six s(2048);
        std::fill(s.ch[in].begin(), s.ch[in].end(), 1.0f);
        s.through(*r.fx, 256);
        for (int32_t out = 0; out < kChannels; ++out)
            m.gains[in][out] = s.ch[out].back();
    }
    return m;
}

} // namespace effecttest
