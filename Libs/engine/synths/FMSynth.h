/*
 * Settings pass from the control thread to the audio thread through atomic fields. FMSynth pairs
 * its atomics with a version counter, and each voice compares that counter with its own
 * seenVersion before rendering. The voice classes carry only per-note oscillator, envelope and
 * note state, which midiEvent sets and process advances.
 */
#pragma once
// "FMSynth", a carrier with two modulators, and "TestSynth", a one-parameter
// test tone: small voice instruments on the instance's voice pool.

#include "Q2VoiceUser.h"
#include "qxDSP.h"

#include <atomic>

namespace Zel::Q2 {

class FMSynthVoice : public Q2Voice {
public:
    // Stored as a double and narrowed to float when the modulator increments are derived and in
    // every render block.
    double carrierIncrement = 0.0;
    float carrierPhase = 0.0f; // -1..1
    float phase1 = 0.0f, increment1 = 0.0f, amount1 = 0.0f;
    float phase2 = 0.0f, increment2 = 0.0f, amount2 = 0.0f;
    float level1 = 0.0f, level2 = 0.0f; // velocity and key scaled
    // envelopeFactor is envelope's per-sample decay, and the envelope scales only modulator 2's
    // depth.
    float envelope = 0.0f, envelopeFactor = 0.999f; // modulator 2
    // amplitudeFactor stays 1 while the note is held and becomes 0.99 per sample on release.
    float amplitude = 0.0f, amplitudeFactor = 1.0f;
    int32_t note = 0;
    // This is the version whose settings the voice last loaded; a mismatch with FMSynth::version
    // makes renderVoice reload them.
    int32_t seenVersion = 0;
};

class FMSynth : public qxDSP, public Q2VoiceUser {
public:
    // Control thread.
    FMSynth(qxDSP* parent, qxStreamInfo* streamInfo);
    ~FMSynth() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;

    // Audio thread.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    float ratio1() const { return ratios[0]; }
    float ratio2() const { return ratios[1]; }

private:
    bool renderVoice(FMSynthVoice& voice, float** channels, int32_t frames, int32_t offset);

    float sampleRate = 44100.0f;
    std::atomic<float> ratios[2] = {0.0f, 0.0f};
    std::atomic<float> depths[2] = {0.0f, 0.0f};
    std::atomic<float> velocitySensitivity[2] = {0.0f, 0.0f};
    // setParameter bumps this on every call.
    std::atomic<int32_t> version{1};
};

class TestSynthVoice : public Q2Voice {
public:
    float phase = 0.0f;
    float increment = 0.0f;
    float amplitude = 0.0f;
    float factor = 1.0f;
    int32_t note = 0;
};

class TestSynth : public qxDSP, public Q2VoiceUser {
public:
    static constexpr uint32_t kRenderCountId = 0x6e52656e; // 'nRen'

    // Control thread.
    TestSynth(qxDSP* parent, qxStreamInfo* streamInfo);
    ~TestSynth() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    // 'nRen': the process calls so far (4 bytes).
    void* getProperty(uint32_t id, int32_t* size) override;

    // Audio thread.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void killVoice(Q2Voice* voice, float* out) override;

    float getGain() const { return gain; }

private:
    void releaseNote(int32_t note, int32_t state);

    float sampleRate = 44100.0f;
    // This is the squared level, 0..4, read at note start and again in every block.
    std::atomic<float> gain{1.0f};
    std::atomic<int32_t> renders{0};
    // A copy of renders that getProperty returns by pointer, so it must live beyond the call.
    int32_t renderAnswer = 0;
};

} // namespace Zel::Q2
