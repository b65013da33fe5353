/*
 * Holds the host's stream state and derives two tempo factors from the tempo and the sample rate.
 * setTempo and setSampleRate keep quarters-per-sample and samples-per-quarter in step.
 * setTempoValue and the two factor setters store raw values and leave the other fields untouched.
 * advance moves the position by frames times quarters-per-sample.
 */
#include "zelStreamInfo.h"

#include <cstdlib>

qxStreamInfo::qxStreamInfo() : zel::CInterfaceComponent(zel::kStreamInfoInterfaceId) {}

qxStreamInfo::~qxStreamInfo()
{
    // The buffers are released with free, so anything stored in them has to come from the malloc
    // family.
    std::free(_buffer1);
    std::free(_buffer2);
}

bool qxStreamInfo::setTempo(const double& bpm)
{
    // A NaN bpm compares false both ways, so it reports no change but is still stored.
    const bool changed = bpm < _tempo || bpm > _tempo;
    _tempo = bpm;
    // At 44100 Hz and 120 bpm: (1/60)/44100*120 ≈ 4.535e-5 quarters per sample, which gives 22050
    // samples per quarter.
    _quartersPerSample = (1.0 / 60.0) / double(_sampleRate) * bpm;
    _samplesPerQuarter = 1.0 / _quartersPerSample;
    return changed;
}

double qxStreamInfo::advance(int32_t frames)
{
    // Example: 512 frames at 22050 samples per quarter move the position by about 0.0232 quarters.
    // There is no wrap at the bar length.
    _position = _position + double(frames) * _quartersPerSample;
    return _position;
}

float qxStreamInfo::getSampleRate() const { return _sampleRate; }

float qxStreamInfo::setSampleRate(const float& rate)
{
    _sampleRate = rate;
    // Re-applies the stored tempo so that both factors follow the new rate. The change result is
    // dropped because the tempo itself is unchanged.
    const double tempo = _tempo;
    setTempo(tempo);
    return _sampleRate;
}

int32_t qxStreamInfo::getBlockSize() const { return _blockSize; }
int32_t qxStreamInfo::setBlockSize(const int32_t& size) { return _blockSize = size; }
int32_t qxStreamInfo::getNumInputs() const { return _numInputs; }
int32_t qxStreamInfo::setNumInputs(const int32_t& n) { return _numInputs = n; }
int32_t qxStreamInfo::getNumOutputs() const { return _numOutputs; }
int32_t qxStreamInfo::setNumOutputs(const int32_t& n) { return _numOutputs = n; }
double qxStreamInfo::getPosition() const { return _position; }
double qxStreamInfo::setPosition(const double& quarters) { return _position = quarters; }
double qxStreamInfo::getBarStart() const { return _barStart; }
double qxStreamInfo::setBarStart(const double& quarters) { return _barStart = quarters; }
double qxStreamInfo::getBarLength() const { return _barLength; }
double qxStreamInfo::setBarLength(const double& quarters) { return _barLength = quarters; }
double qxStreamInfo::getTempo() const { return _tempo; }
double qxStreamInfo::setTempoValue(const double& bpm) { return _tempo = bpm; }
double qxStreamInfo::getQuartersPerSample() const { return _quartersPerSample; }
double qxStreamInfo::setQuartersPerSample(const double& value) { return _quartersPerSample = value; }
double qxStreamInfo::getSamplesPerQuarter() const { return _samplesPerQuarter; }
double qxStreamInfo::setSamplesPerQuarter(const double& value) { return _samplesPerQuarter = value; }
bool qxStreamInfo::isPlaying() const { return _playing != 0; }

bool qxStreamInfo::setPlaying(const bool& playing)
{
    _playing = playing ? 1 : 0;
    return _playing != 0;
}

void* qxStreamInfo::getBuffer1() const { return _buffer1; }
void* qxStreamInfo::getBuffer2() const { return _buffer2; }
bool qxStreamInfo::isOffline() const { return _offline != 0; }

bool qxStreamInfo::setOffline(const bool& offline)
{
    _offline = offline ? 1 : 0;
    return _offline != 0;
}
