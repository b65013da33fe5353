#pragma once
#include "zelInterfaceComponent.h"
#include "zelPluginInterfaces.h"
#include "zelCurves.h"

#include <cstdint>

// The host's stream information: the one object through which the host
// adapter tells the engine rate, block size, channels, position, bar, tempo
// and play state. Interface component with id 1. No lock: the adapter
// writes it at the start of a block, modules read it during the same call.
class qxStreamInfo : public zel::CInterfaceComponent, public zelPlugin::IStreamInfoInterface {
public:
    qxStreamInfo();
    ~qxStreamInfo() override;
    qxStreamInfo(const qxStreamInfo&) = delete;
    qxStreamInfo& operator=(const qxStreamInfo&) = delete;

    // quartersPerSample = (1/60) / sampleRate * bpm, samplesPerQuarter its
    // reciprocal. True when bpm differs from the stored tempo.
    bool setTempo(const double& bpm) override;
    double advance(int32_t frames) override;
    float getSampleRate() const override;
    // Also recomputes both tempo factors for the stored tempo.
    float setSampleRate(const float& rate) override;
    int32_t getBlockSize() const override;
    int32_t setBlockSize(const int32_t& size) override;
    int32_t getNumInputs() const override;
    int32_t setNumInputs(const int32_t& n) override;
    int32_t getNumOutputs() const override;
    int32_t setNumOutputs(const int32_t& n) override;
    double getPosition() const override;
    double setPosition(const double& quarters) override;
    double getBarStart() const override;
    double setBarStart(const double& quarters) override;
    double getBarLength() const override;
    double setBarLength(const double& quarters) override;
    double getTempo() const override;
    double setTempoValue(const double& bpm) override;
    double getQuartersPerSample() const override;
    double setQuartersPerSample(const double& value) override;
    double getSamplesPerQuarter() const override;
    double setSamplesPerQuarter(const double& value) override;
    bool isPlaying() const override;
    bool setPlaying(const bool& playing) override;
    void* getBuffer1() const override;
    void* getBuffer2() const override;
    bool isOffline() const override;
    bool setOffline(const bool& offline) override;

private:
    float _sampleRate = zel::kDefaultSampleRate;
    int32_t _blockSize = 8192;
    int32_t _numInputs = 2;
    int32_t _numOutputs = 2;
    double _position = 0.0;
    double _barStart = 0.0;
    double _barLength = 4.0;
    double _tempo = 120.0;
    double _quartersPerSample = 2.0 / double(zel::kDefaultSampleRate);
    double _samplesPerQuarter = 22050.0;
    uint8_t _playing = 0;
    uint8_t _offline = 0;
    void* _buffer1 = nullptr; // owned; nothing fills them
    void* _buffer2 = nullptr;
};
