/*
 * A saw-tooth test instrument on Q2Synth and a rig that runs it inside a PatchRig. ProbeSynth
 * allocates one ProbeVoice per note and lets the base class deliver events and control spans. It
 * then adds each voice's saw, scaled by per-frame gain ramps, into the output, and returns
 * finished voices to the pool. Voice slots must be sized for ProbeVoice before any voice manager
 * exists, which SynthRig ensures through member order. SynthRig drives the synth directly with
 * MIDI bytes, engine note events and render calls that bypass the patch's own process.
 */
#pragma once
// A small instrument on the synthesizer base for tests and benchmarks: one
// saw-tooth voice per note, rendered in control blocks, and a rig that
// builds it inside a patch.

#include "PatchTestParts.h"
#include "Q2Synth.h"
#include "Q2VoiceManager.h"
#include "qxSharedTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace synthprobe {

using namespace Zel::Q2;
namespace SP = Zel::Q2::SynthParameters;

class ProbeVoice : public Q2SynthVoice {
public:
    // Fraction of a cycle, kept in [0, 1) by the render loop.
    double phase = 0.0;
    float extra = 0.0f; // the probe's own modulation destination (number 19)
    int32_t ticks = 0;  // control steps run
};

// Voice slots must hold the probe's voice before any voice manager exists.
inline bool raiseVoiceSize()
{
    // Returns a bool so it can initialise a member declared ahead of the rig's voice manager.
    Q2VoiceManager::raiseVoiceSizeFor<ProbeVoice>();
    return true;
}

class ProbeSynth : public Q2Synth {
public:
    static constexpr float kBaseFrequency = 261.6256f; // note 60

    static const qxParameterDescriptor* ownTable()
    {
        using namespace Zel::Q2::EngineTypes;
        // The fourth row is a private text parameter, with a fourCC type code and no type object.
        static const qxParameterDescriptor rows[4] = {
            {0, "Detune", 0, 0.5f, "Detune", &percent(), "Oscillator detune", 0},
            {1, "Shape", 0, 0.0f, "Shape", &percent(), "Saw to Square wave", 0},
            {2, "Sub", 0, 0.0f, "Sub", &percent(), "Sub-oscillator mix", 0},
            {3, "PrivateParameterPlaceholder", int32_t(zel::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0},
        };
        return rows;
    }

    ProbeSynth(qxDSP* parent, qxStreamInfo* info) : Q2Synth(parent, info)
    {
        bindSynthParameterTable(ownTable());
        // Called from the constructor, so it resolves to this class's prepare, not to a further
        // override.
        prepare(info);
    }

    static qxDSP* create(qxDSP* parent, qxStreamInfo* info) { return new ProbeSynth(parent, info); }

    bool prepare(qxStreamInfo* info) override
    {
        Q2Synth::prepare(info);
        if (info) {
            // After the base prepare, every public value is pushed back through setParameter, but
            // only when info is not null.
            for (int32_t i = 0; i < publicCount; ++i)
                setParameter(i, values[i]);
        }
        return true;
    }

    void setParameter(int32_t index, float value) override
    {
        // Indices below kOwnLeadingCount, and OwnText, go to plain qxDSP storage and skip
        // Q2Synth's handling.
        if (index < SP::kOwnLeadingCount || index == SP::OwnText) {
            qxDSP::setParameter(index, value);
            return;
        }
        Q2Synth::setParameter(index, value);
    }

    float* getExtraModDestination(Q2SynthVoice* voice, int32_t destination) override
    {
        // Every voice this synth allocates is a ProbeVoice, which is what the cast assumes.
        return destination == 19 ? &static_cast<ProbeVoice*>(voice)->extra : nullptr;
    }

    void noteOn(const NoteEvent& event, bool glide) override
    {
        ProbeVoice* voice = allocateVoiceAs<ProbeVoice>(0);
        // When no voice comes back the note is dropped and none of the counters below change.
        if (!voice)
            return;
        startVoice(*voice, event, glide);
        ++notesStarted;
        lastGlide = glide;
        lastStarted = voice;
    }

    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        // The base runs first; voices then add into channels, so whatever the buffer already held
        // is kept and summed.
        Q2Synth::process(context, channels, frames, flags, offset);
        // Cycles per frame at pitch 1: 261.6256 / 48000 ≈ 0.00545, so pitch 2 gives about 0.0109,
        // or roughly 523 Hz.
        const double base = double(kBaseFrequency) / double(sampleRate);
        bool sounded = false;
        for (ProbeVoice* v = first(); v;) {
            // Taken before killVoice can return v to the pool.
            ProbeVoice* after = next(v);
            int32_t at = offset;
            int32_t left = frames;
            while (left > 0) {
                // Read before nextControlSpan runs, so a tick counts only when a control step was
                // due and the span also renders.
                const bool steps = v->delaySamples <= 0 && v->controlCountdown <= 0;
                const ControlSpan span = nextControlSpan(*v, left);
                if (steps && span.render > 0)
                    ++v->ticks;
                // Skipped frames, such as a start delay, advance the position without sound.
                at += span.skip;
                left -= span.skip;
                // Recomputed per span so a pitch change at a control step applies from the next
                // frame.
                const double increment = base * double(v->pitch);
                for (int32_t i = 0; i < span.render; ++i) {
                    // Phase 0 gives -1, 0.5 gives 0, and just below 1 gives nearly +1.
                    const float saw = float(2.0 * v->phase - 1.0);
                    v->phase += increment;
                    v->phase -= std::floor(v->phase);
                    channels[0][at + i] += saw * v->leftGain;
                    channels[1][at + i] += saw * v->rightGain;
                    // The gains ramp by one step per rendered frame, not once per span.
                    v->leftGain += v->leftGainStep;
                    v->rightGain += v->rightGainStep;
                }
                at += span.render;
                left -= span.render;
                sounded = sounded || span.render > 0;
            }
            // The sum of both gains after the block, refreshed for every voice, finished or not.
            v->level = std::fabs(v->leftGain) + std::fabs(v->rightGain);
            if (v->finished()) {
                Q2VoiceUser::killVoice(v, nullptr); // back to the pool
                ++voicesFreed;
            }
            v = after;
        }
        // Silence is cleared only when some span rendered, and flags may be null.
        if (sounded && flags)
            *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
        // Measured over the whole left range, so it includes earlier buffer contents and other
        // parts' sound.
        peak = 0.0f;
        for (int32_t i = 0; i < frames; ++i)
            peak = std::max(peak, std::fabs(channels[0][offset + i]));
        return 0;
    }

    ProbeVoice* first() const { return static_cast<ProbeVoice*>(head); }
    // Voices form a list through head and nextInUser.
    static ProbeVoice* next(const ProbeVoice* v) { return static_cast<ProbeVoice*>(v->nextInUser); }
    int32_t voiceCount() const
    {
        int32_t n = 0;
        for (ProbeVoice* v = first(); v; v = next(v))
            ++n;
        return n;
    }
    // The newest voice playing the note, or null.
    ProbeVoice* voiceFor(int note) const
    {
        // The first match in list order wins.
        for (ProbeVoice* v = first(); v; v = next(v))
            if (v->note == note)
                return v;
        return nullptr;
    }

    int notesStarted = 0;
    int voicesFreed = 0;
    float peak = 0.0f; // of the left channel in the last block
    bool lastGlide = false;
    ProbeVoice* lastStarted = nullptr;
};

inline void registerProbeSynth()
{
    patchtest::registerTestParts();
    // Registers the probe parts first, so ProbeSynth is added alongside them.
    Q2Factory::registerClass("ProbeSynth", &ProbeSynth::create, Q2Factory::Instrument);
}

// A ProbeSynth inside a patch at 48 kHz, with MIDI and rendering helpers.
struct SynthRig {
    explicit SynthRig(float sampleRate = 48000.0f, int32_t blockSize = 512) : patch(blockSize, sampleRate)
    {
        registerProbeSynth();
        // The patch's glide time factor is 1 at its default setting.
        patch.patch->setParameter(PatchParameters::GlideTime, 0.5f);
        // synth stays null if insertion fails or part 0 is not a ProbeSynth; the helpers below use
        // it unchecked.
        const bool inserted = patch.insert(0, "ProbeSynth");
        synth = inserted ? dynamic_cast<ProbeSynth*>(patch.patch->getPart(0)) : nullptr;
        out[0].assign(size_t(blockSize), 0.0f);
        out[1].assign(size_t(blockSize), 0.0f);
    }

    bool midi(uint8_t b0, uint8_t b1, uint8_t b2)
    {
        const uint8_t bytes[3] = {b0, b1, b2};
        return synth->midiEvent(bytes, 0, 0);
    }
    bool note(int key, int velocity = 100) { return midi(0x90, uint8_t(key), uint8_t(velocity)); }
    bool off(int key, int velocity = 64) { return midi(0x80, uint8_t(key), uint8_t(velocity)); }
    bool cc(int number, int value) { return midi(0xB0, uint8_t(number), uint8_t(value)); }
    // An engine note event (0x10) with its own fields.
    bool event(int key, int velocity, int32_t keyOffset = 0, float gain = 1.0f, uint8_t choke = 0, int32_t slice = 0)
    {
        // Zero-initialised so fields not set here are 0; the whole struct is then passed as the
        // event bytes.
        Q2Synth::NoteEvent e = {};
        e.status = 0x10;
        e.key = uint8_t(key);
        e.velocity = uint8_t(velocity);
        e.keyOffset = keyOffset;
        e.gain = gain;
        e.choke = choke;
        e.slice = slice;
        return synth->midiEvent(reinterpret_cast<const uint8_t*>(&e), 0, 0);
    }
    void set(int32_t index, float value) { synth->setParameter(index, value); }

    // Renders frames (at most the block size) into out and answers the left channel.
    const std::vector<float>& render(int32_t frames)
    {
        // Clears the whole buffers, not just the frames rendered.
        for (auto& channel : out)
            std::fill(channel.begin(), channel.end(), 0.0f);
        float* channels[2] = {out[0].data(), out[1].data()};
        uint32_t flags = zelPlugin::kProcessOutputSilent;
        // Calls the synth directly, bypassing the patch and the stream manager.
        synth->process(nullptr, channels, frames, &flags, 0);
        return out[0];
    }
    void run(int32_t frames)
    {
        const int32_t block = int32_t(out[0].size());
        // The last block takes the rest, so 1200 frames at 512 renders 512, 512 and 176.
        for (; frames > 0; frames -= block)
            render(frames < block ? frames : block);
    }

    // Frames counted from the first one listen renders; -1: none.
    struct Heard {
        int64_t first = -1; // the first frame not 0 on either channel
        int64_t last = -1;  // the last such frame
    };
    // Renders frames in blocks of the block size and notes what was heard.
    Heard listen(int64_t frames)
    {
        Heard heard;
        const int64_t block = int64_t(out[0].size());
        for (int64_t done = 0; done < frames;) {
            // Blocks are at most the buffer size, with the last one shorter.
            const int32_t n = int32_t(std::min(block, frames - done));
            render(n);
            for (int32_t i = 0; i < n; ++i) {
                // Only exact zeros count as silence; any tiny residue counts as heard.
                if (out[0][size_t(i)] == 0.0f && out[1][size_t(i)] == 0.0f)
                    continue;
                if (heard.first < 0)
                    heard.first = done + i;
                heard.last = done + i;
            }
            done += n;
        }
        return heard;
    }

    // Declared before patch, so it runs before PatchRig creates its Q2VoiceManager.
    bool voiceSizeRaised = raiseVoiceSize(); // before the rig makes its voice manager
    patchtest::PatchRig patch;
    ProbeSynth* synth = nullptr;
    std::vector<float> out[2];
};

} // namespace synthprobe
