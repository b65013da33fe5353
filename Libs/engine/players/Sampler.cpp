/*
 * Implements the general sample instrument on top of DetuneSynth. The Content property loads a
 * path through the instance's content pool into a ContentHandOver and accepts only sample maps.
 * Each note-on binds a voice to the current item, picks the zone for key and velocity, and starts
 * its playhead. Process first hands the pool any replaced items that no voice still plays, then
 * renders each voice through two ladder filters and kills the voices that have ended.
 */
#include "Sampler.h"

#include "Q2ContentPool.h"
#include "Q2Instance.h"
#include "Q2Patch.h"
#include "q2Sample.h"
#include "q2SampleMaps.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"

#include <cmath>
#include <cstring>
#include <string>

namespace Zel::Q2 {

namespace {

constexpr uint32_t kPatchStateId = zel::fourCC("Q2ps");

} // namespace

content* contentPoolOf(const Q2Patch* patch)
{
    // A null patch, an owner that is no Q2Instance, or an instance without a pool gives null.
    auto* instance = dynamic_cast<Q2Instance*>(patch ? patch->getOwner() : nullptr);
    return instance ? instance->getContentPool() : nullptr;
}

content* poolOf(qxDSP* owner)
{
    Q2Patch* patch = Q2Patch::fromParent(owner);
    return patch ? contentPoolOf(patch) : nullptr;
}

const qxParameterDescriptor* Sampler::ownTable()
{
    using namespace EngineTypes;
    static const qxParameterDescriptor rows[4] = {
        {0, "Detune", 0, 0.5f, "Detune", &percent(), "Oscillator detune", 0},
        {1, "Shape", 0, 0.0f, "Shape", &percent(), "Saw to Square wave", 0},
        {2, "Sub", 0, 0.0f, "Sub", &percent(), "Sub-oscillator mix", 0},
        {3, "Content", int32_t(zel::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0},
    };
    return rows;
}

Sampler::Sampler(qxDSP* parent, qxStreamInfo* info) : DetuneSynth(parent, info, ownTable())
{
    // Replaced items go back to this pool, or wait for releaseAll when it is null.
    contentItems.setPool(contentPoolOf(patch));
}

Sampler::~Sampler()
{
    // Voices are released first, so none still refers to an item when the hand-over releases them.
    releaseAllVoices();
    contentItems.releaseAll();
}

qxDSP* Sampler::create(qxDSP* parent, qxStreamInfo* info) { return new Sampler(parent, info); }

bool Sampler::setProperty(uint32_t id, const void* data, uint32_t size)
{
    // Patch state goes to Q2Synth, and every id other than the content index is refused.
    if (id == kPatchStateId)
        return Q2Synth::setProperty(id, data, size);
    if (id != uint32_t(kContentIndex))
        return false;
    // Only sample maps are accepted; any other item is released and the old content stays.
    return contentItems.loadPath(contentPoolOf(patch), data, size,
                                 [](const Q2ContentItem* item) { return dynamic_cast<const SampleMap*>(item) != nullptr; });
}

void* Sampler::getProperty(uint32_t id, int32_t* size)
{
    if (id == uint32_t(kContentIndex))
        return contentItems.pathProperty(size);
    if (size)
        *size = 0;
    return nullptr;
}

void Sampler::noteOn(const NoteEvent& e, bool glide)
{
    Q2ContentItem* item = contentItems.current();
    if (!item)
        return;
    SamplerVoice* v = allocateVoiceAs<SamplerVoice>(0);
    if (!v)
        return;
    startVoice(*v, e, glide);
    v->item = item;
    startDetune(*v);
    // The key plus its offset is clamped to 0..127, so key 120 with offset +12 gives 127.
    int32_t key = int32_t(e.key) + e.keyOffset;
    key = key < 0 ? 0 : (key > 127 ? 127 : key);
    const SampleZone* zone = static_cast<SampleMap*>(item)->findZone(key, e.velocity);
    // With no zone or no sample, the voice keeps a null item and renderVoice ends it on its first
    // block.
    if (!zone || !zone->sample) {
        v->item = nullptr;
        return;
    }
    // A rootKey of 0 or below counts as 60: key 64 then gives 4 semitones plus the pitch offset
    // and the zone's tune.
    const int32_t root = zone->rootKey > 0 ? zone->rootKey : 60;
    const float semitones = float(key - root) + e.pitchOffset + zone->tune;
    // A failed start also leaves the voice with a null item, so it ends at once.
    if (!startSampleOscillator(v->playhead, zone->sample, semitones, inverseSampleRate)) {
        v->item = nullptr;
        return;
    }
    // The zone's gain scales the voice from its first frame.
    v->gain *= zone->gain;
    v->leftGain *= zone->gain;
    v->rightGain *= zone->gain;
    // Both filters start empty, so no state carries over from the slot's previous note.
    for (LadderFilter& f : v->filters)
        f.clear();
}

int64_t Sampler::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // A queued item goes to the pool only when no voice's item matches it; the first queued item
    // still played stops the drain.
    contentItems.releaseUnused([this](const Q2ContentItem* item) {
        for (SamplerVoice* v = static_cast<SamplerVoice*>(firstVoice()); v;
             v = static_cast<SamplerVoice*>(nextVoice(v)))
            if (v->item == item)
                return true;
        return false;
    });
    Q2Synth::process(context, channels, frames, flags, offset);
    bool sounded = false;
    // The next voice is read before v can be killed.
    for (SamplerVoice* v = static_cast<SamplerVoice*>(firstVoice()); v;) {
        auto* after = static_cast<SamplerVoice*>(nextVoice(v));
        if (renderVoice(*v, channels, frames, offset))
            Q2VoiceUser::killVoice(v, nullptr);
        else
            sounded = true;
        v = after;
    }
    // The silent flag is cleared only when some voice kept sounding.
    if (sounded && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return 0;
}

bool Sampler::renderVoice(SamplerVoice& v, float** channels, int32_t frames, int32_t offset)
{
    // A null item marks a voice that found no zone or failed to start, and it ends here.
    if (!v.item)
        return true;
    float left = 0.0f;
    float right = 0.0f;
    // The first callback retunes both filters from the voice's cutoff and resonance; the second
    // renders count frames starting at index at.
    renderSpans(
        v, frames, offset,
        [](SamplerVoice& voice) {
            for (LadderFilter& f : voice.filters)
                f.setCutoff(voice.cutoff, voice.resonance);
        },
        [&](SamplerVoice& voice, int32_t at, int32_t count) {
            for (int32_t i = at; i < at + count; ++i) {
                advanceSamplePlayhead(voice.playhead, left, right);
                // Output is added into the channels, and each side's gain ramps by its step on
                // every frame.
                channels[0][i] += voice.filters[0].process(left) * voice.leftGain;
                channels[1][i] += voice.filters[1].process(right) * voice.rightGain;
                voice.leftGain += voice.leftGainStep;
                voice.rightGain += voice.rightGainStep;
            }
        });
    // A stopped playhead whose last output is below 1e-6 ends the voice whatever its envelope is
    // doing.
    if (v.playhead.increment == 0.0f && std::fabs(left) + std::fabs(right) < 1e-6f)
        return true;
    // level is the summed magnitude of both gains after the block, and it is set before finished()
    // is asked.
    v.level = std::fabs(v.leftGain) + std::fabs(v.rightGain);
    return v.finished();
}

} // namespace Zel::Q2
