#pragma once
// "Sampler": the general sample instrument. Plays one content item (a
// sample, a sample map, a REX loop or a rendered region) chosen by the text
// parameter "Content"; everything else comes from the synthesizer base.

#include "DetuneSynth.h"
#include "SamplePlayback.h"

namespace Zel::Q2 {

class content;

class SamplerVoice : public DetuneVoice {
public:
    Q2ContentItem* item = nullptr; // the content it started with; null: silent, ends at once
    SamplePlayhead playhead;
    LadderFilter filters[2];
};

class Sampler : public DetuneSynth {
public:
    static constexpr int32_t kContentIndex = 195;

    // Control thread.
    Sampler(qxDSP* parent, qxStreamInfo* streamInfo);
    ~Sampler() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* ownTable();

    // Only the content path (195) and the patch's own wiring.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    // Audio thread.
    void noteOn(const NoteEvent& event, bool glide) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;

    Q2ContentItem* getContent() const { return contentItems.held(); }

private:
    // Renders a voice into the outputs; true when it has finished.
    bool renderVoice(SamplerVoice& voice, float** channels, int32_t frames, int32_t offset);

    ContentHandOver contentItems;
};

// The content pool of the instance that owns the patch, or null.
content* contentPoolOf(const Q2Patch* patch);
// The content pool of the patch that a module's owner answers ('Q2pp'), or null.
content* poolOf(qxDSP* owner);

} // namespace Zel::Q2
