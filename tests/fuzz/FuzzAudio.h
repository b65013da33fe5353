#pragma once
// Reading what a sampler file delivers: up to limit frames of every
// channel, from the start and from the middle.
#include "AudioFile.h"

#include <algorithm>
#include <vector>

namespace fuzz {

inline void readFrames(AudioFile& file, int limit)
{
    const int channels = file.Channels();
    const int frames = std::min(file.Length(), limit);
    if (channels <= 0 || channels > 256 || frames <= 0)
        return;
    std::vector<std::vector<float>> data(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
    std::vector<float*> pointers;
    for (auto& d : data)
        pointers.push_back(d.data());
    file.read(0, frames, pointers.data(), 0);
    file.read(frames / 2, frames, pointers.data(), 0);
}

} // namespace fuzz
