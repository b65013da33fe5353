#pragma once
// An engine instance with one patch holding one instrument part, built from
// patch XML, with a folder for the fixture files the instrument loads and
// helpers that render the part and measure what it played.

#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "FileFixtures.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace instrumentrig {

using namespace Zel::Q2;

struct InstrumentRig {
    // register_ gives the factory the creators (before the instance exists).
    InstrumentRig(void (*register_)(), const char* type, float rate = 44100.0f, int32_t block = 512)
        : blockSize(block)
    {
        Q2Factory::registerAll();
        register_();
        info.setSampleRate(rate);
        info.setBlockSize(block);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        const std::string xml = std::string("<Q2Patch><Q2Part Type=\"") + type + "\"/></Q2Patch>";
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        if (patch) {
            instance->addPatch(patch);
            part = patch->getPart(0);
        }
        for (auto& c : out)
            c.assign(size_t(block), 0.0f);
        for (auto& c : in)
            c.assign(size_t(block), 0.0f);
    }

    bool midi(uint8_t b0, uint8_t b1, uint8_t b2)
    {
        const uint8_t bytes[3] = {b0, b1, b2};
        return part->midiEvent(bytes, 0, 0);
    }
    bool note(int key, int velocity = 100) { return midi(0x90, uint8_t(key), uint8_t(velocity)); }
    bool off(int key, int velocity = 64) { return midi(0x80, uint8_t(key), uint8_t(velocity)); }

    // One block of frames (at most the block size) added to cleared outputs,
    // with `in` as the channels' input.
    void render(int32_t frames = 0)
    {
        if (frames <= 0)
            frames = blockSize;
        for (int c = 0; c < 2; ++c)
            std::memcpy(out[c].data(), in[c].data(), sizeof(float) * size_t(blockSize));
        float* channels[2] = {out[0].data(), out[1].data()};
        flags = zelPlugin::kProcessOutputSilent | extraFlags;
        part->process(nullptr, channels, frames, &flags, 0);
    }
    // frames rendered in blocks, the left (or right) channel collected.
    std::vector<float> collect(int32_t frames, int channel = 0)
    {
        std::vector<float> all;
        while (frames > 0) {
            const int32_t n = frames < blockSize ? frames : blockSize;
            render(n);
            all.insert(all.end(), out[channel].begin(), out[channel].begin() + n);
            frames -= n;
        }
        return all;
    }

    bool setText(int32_t index, const std::string& text)
    {
        return part->setProperty(uint32_t(index), text.c_str(), uint32_t(text.size() + 1));
    }
    std::string getText(int32_t index)
    {
        int32_t size = 0;
        const char* data = static_cast<const char*>(part->getProperty(uint32_t(index), &size));
        return data && size > 0 ? std::string(data, strnlen(data, size_t(size))) : std::string();
    }
    // The part's XML element as the patch writes it.
    std::string partState(bool all = false)
    {
        int32_t length = 0;
        char* text = patch->getPartState(0, &length, all);
        std::string s = text ? std::string(text, size_t(length)) : std::string();
        delete[] text;
        return s;
    }

    int32_t blockSize;
    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    qxDSP* part = nullptr;
    std::vector<float> out[2];
    std::vector<float> in[2];
    uint32_t flags = 0;
    uint32_t extraFlags = 0; // e.g. kProcessClearOutputs: the part clears the inputs first
    fixtures::TempFolder folder;
};

// A parameter type's option list joined by "|", or else the text it shows for x.
inline std::string shownText(const qxParameterType* type, float x)
{
    int32_t count = 0;
    if (const char* const* options = type->getStrings(&count); options && count > 0) {
        std::string joined;
        for (int32_t k = 0; k < count; ++k)
            joined += (k ? "|" : "") + std::string(options[k]);
        return joined;
    }
    char shown[64];
    type->getValueText(shown, sizeof shown, x);
    return shown;
}

// A mono WAV of float frames, written into the folder; answers its path.
inline std::string writeFloatWav(const fixtures::TempFolder& folder, const std::string& name,
                                 const std::vector<float>& frames, int rate = 44100, int loopStart = -1,
                                 int loopEnd = -1, int channels = 1)
{
    using namespace fixtures;
    Bytes data;
    for (float f : frames) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put(data, le32(bits));
    }
    std::vector<Chunk> chunks = {{"fmt ", fmt(3, channels, rate, 32)}, {"data", data}};
    if (loopEnd >= 0)
        chunks.push_back({"smpl", smpl(60, 0, loopStart, loopEnd)});
    return folder.write(name, riff(chunks));
}

inline std::vector<float> sine(double frequency, double rate, int32_t frames, float amplitude = 0.5f)
{
    std::vector<float> v(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i)
        v[size_t(i)] = amplitude * float(std::sin(2.0 * M_PI * frequency * i / rate));
    return v;
}

// Frequency from the rising zero crossings of a signal (linearly placed).
inline double zeroCrossingFrequency(const std::vector<float>& s, double rate, size_t from = 0)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < s.size(); ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            const double at = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
            if (first < 0.0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    }
    return crossings > 0 ? rate * crossings / (last - first) : 0.0;
}

// Magnitude of the signal's component at a frequency (Hann-windowed).
inline double componentAt(const std::vector<float>& s, double frequency, double rate, size_t from = 0)
{
    double re = 0.0, im = 0.0, wsum = 0.0;
    const size_t n = s.size() - from;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        const double ph = 2.0 * M_PI * frequency * double(i) / rate;
        re += w * s[from + i] * std::cos(ph);
        im += w * s[from + i] * std::sin(ph);
        wsum += w;
    }
    return 2.0 * std::sqrt(re * re + im * im) / wsum;
}

} // namespace instrumentrig
