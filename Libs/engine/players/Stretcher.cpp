#include "Stretcher.h"

#include "PitchCurve.h"
#include "Q2ContentPool.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "Q2VoiceManager.h"
#include "SampleData.h"
#include "Sampler.h"
#include "WaveformOverview.h"
#include "q2Sample.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Zel::Q2 {

using namespace StretcherParameters;

namespace {

constexpr float kLn2 = 0.69314718f;

// min(steps, trunc(steps x + 0.5)).
int32_t stepsOf(float x, int32_t steps)
{
    const int32_t n = int32_t(float(steps) * x + 0.5f);
    return n > steps ? steps : n;
}

// Limits to 0..1; NaN becomes the fallback.
double clampUnit(double v, double fallback)
{
    if (std::isnan(v))
        return fallback;
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

double swappedDouble(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    bits = __builtin_bswap64(bits);
    std::memcpy(&v, &bits, 8);
    return v;
}

} // namespace

Stretcher::Stretcher(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    bindParameterTable(table(), kPublicCount, Count);
    if (Q2Factory::attachVoiceUser(this, parent))
        pool = contentPoolOf(static_cast<Q2Patch*>(patch));
    contentItems.setPool(pool);
    levelCurve.reset();
    panCurve.reset();
    grooveTable.steps = GrooveOffset::kSteps;
    prepare(nullptr);
}

Stretcher::~Stretcher()
{
    Q2VoiceUser::releaseAllVoices();
    contentItems.releaseAll();
    std::free(contentInfo);
}

qxDSP* Stretcher::create(qxDSP* parent, qxStreamInfo* info) { return new Stretcher(parent, info); }

Sample* Stretcher::currentSample() const { return static_cast<Sample*>(contentItems.current()); }

bool Stretcher::prepare(qxStreamInfo* info)
{
    Q2VoiceUser::releaseAllVoices();
    qxDSP::prepare(info);
    nrpnSelector = -1;
    playPosition = -1.0;
    pedal = false;
    for (uint8_t& b : nrpnValues)
        b = 255;
    nrpnChanged = 0;
    engineRate = sampleRateOf(streamInfo);
    const int32_t block = streamInfo && streamInfo->getBlockSize() > 0 ? streamInfo->getBlockSize() : 4096;
    if (streamInfo) {
        grooveTable.setBarLength(streamInfo->getBarLength());
        hostTempo = streamInfo->getTempo();
    }
    for (auto& s : scratch)
        s.assign(size_t(block), 0.0f);
    filterEnvelope._tickRate = engineRate / 32.0f;
    ampEnvelope._tickRate = engineRate / 32.0f;
    filterEnvelope._velCurve = EnvelopeParams::VelNormal;
    ampEnvelope._velCurve = EnvelopeParams::VelSquared;
    ampEnvelope._stages[EnvelopeParams::Fadeout].time = 0.05f;
    ++ampEnvelope._changeCount;
    bendAmount = 0.0f;
    alternatePan = 0.5f;
    for (int32_t i = 0; i < kPublicCount; ++i)
        setParameter(i, values[i]);
    smoothedCutoff = cutoffTarget;
    setMaxVoices(algorithmValue == Varispeed ? 8 : 1);
    return true;
}

void Stretcher::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= Count)
        return;
    if (std::isnan(value))
        value = values[index];
    value = zel::clamp01(value);
    const float before = values[index];
    qxDSP::setParameter(index, value);
    if (index == UserMode) {
        // Only a new choice moves the grain size, so restoring a patch keeps its own.
        const int32_t choice = stepsOf(value, 5);
        if (choice != stepsOf(before, 5) && owner && (choice == 1 || choice == 2))
            owner->childParameterChanged(this, Window, choice == 1 ? 0.78f : 0.33f);
    } else {
        apply(index, value);
    }
    changed();
}

void Stretcher::apply(int32_t index, float x)
{
    switch (index) {
    case Pitch:
    case Fine:
        semitones = float(stepsOf(values[Pitch], 48) - 24) + 2.0f * values[Fine] - 1.0f;
        break;
    case BendRange: bendRange = stepsOf(x, 12); break;
    case Mode:
        algorithmValue = stepsOf(x, 4);
        if (algorithmValue < Cyclic)
            analysisRequest.store(true, std::memory_order_release);
        break;
    case TempoSync:
        tempoSync = x >= 0.5f;
        recomputeSpeed();
        break;
    case SelfSync: selfSync = x >= 0.5f; break;
    case Speed: recomputeSpeed(); break;
    case Window: grainRate = 1.0f / ((1.0f + 96.0f * x * x) * 0.001f * engineRate); break;
    case Transients:
        transientAmount = 0.1f * x;
        transientLimit = 1.0f - x;
        break;
    case Random: randomAmount = 0.3465736f * x * x; break;
    case Formant: formantOffset = (2.0f * x - 1.0f) * kLn2; break;
    case KeyFormant: formantKeyscale = (2.0f * x - 1.0f) * kLn2 / 12.0f; break;
    case Start: startValue = x; break;
    case FiltOn: filterOn = x >= 0.5f; break;
    case FiltMode:
        filterMode = stepsOf(x, 3);
        recomputeDamping();
        break;
    case Cutoff: cutoffTarget = std::log(125.66371f / engineRate) + 7.6009f * x; break;
    case Reso: recomputeDamping(); break;
    case FiltAttack:
    case FiltHold:
    case FiltDecay:
    case FiltSustain:
    case FiltRelease:
    case FiltEnvVel:
    case Attack:
    case Hold:
    case Decay:
    case Sustain:
    case Release:
    case VelSens: {
        const bool filter = index <= FiltEnvVel;
        EnvelopeParams& p = filter ? filterEnvelope : ampEnvelope;
        const int32_t k = filter ? index - FiltAttack : index - Attack;
        if (k == 0) {
            p._stages[EnvelopeParams::Attack].time = x;
            if (!filter) {
                p._stages[EnvelopeParams::Attack].curve = 0.4f + 0.2f * x;
                ++p._changeCount;
            }
        } else if (k == 1) {
            p._stages[EnvelopeParams::Hold].time = 0.35356f * x;
        } else if (k == 2) {
            p._stages[EnvelopeParams::Decay].time = x;
        } else if (k == 3) {
            p._sustainLevel = x;
        } else if (k == 4) {
            p._stages[EnvelopeParams::Release].time = x;
        } else {
            p._velRangeLog = -11.0524f * x * x;
            p._velMinGain = std::exp(p._velRangeLog);
        }
        ++p._changeCount;
        break;
    }
    case FiltEnvDepth: {
        const float d = x - 0.5f;
        filterEnvDepth = 24.15f * d * std::fabs(d) + 6.9f * d;
        break;
    }
    case FiltKey: keytrack = 0.057762265f * x; break;
    case Level: level = 4.0f * x * x; break;
    case KeyPan: keyPanChoice = stepsOf(x, 12); break;
    case LoopMode: loopMode = stepsOf(x, 1); break;
    case Tempo: applyTempo(x); break;
    default: break; // Polyphony, GrooveDepth and Test are stored only
    }
}

void Stretcher::applyTempo(float x)
{
    if (x > 0.001f) {
        tempoReciprocal = 0.001f / x;
        if (Sample* s = currentSample(); s && s->sampleRate > 0.0f)
            beats = float(s->frames) * (x * 16.666666f) / s->sampleRate;
        tempoCounter.fetch_add(1, std::memory_order_relaxed);
    }
    recomputeSpeed();
}

void Stretcher::recomputeSpeed()
{
    speedRatio = tempoSync ? float(hostTempo.load()) * tempoReciprocal.load() : 2.0f * values[Speed];
}

void Stretcher::recomputeDamping()
{
    const float reso = values[Reso];
    const float r = filterMode == EQ ? 0.8f - 0.45f * reso : 1.0f - reso;
    damping = 1.5f * r * r + 0.003f;
}

void Stretcher::transportChanged(uint32_t flags, double amount)
{
    qxDSP::transportChanged(flags, amount);
    if ((flags & zelPlugin::kTransportTempoChanged) && streamInfo) {
        hostTempo = streamInfo->getTempo();
        recomputeSpeed();
        changed();
    }
    if ((flags & zelPlugin::kTransportBarLengthChanged) && streamInfo)
        grooveTable.setBarLength(streamInfo->getBarLength());
}

// Properties

void Stretcher::setContentInfo(const char* text, size_t size)
{
    std::free(contentInfo);
    contentInfo = nullptr;
    if (!text || size < 2)
        return;
    contentInfo = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(contentInfo, text, size);
    contentInfo[size] = 0;
}

void Stretcher::setRegion(const double* d, bool swap)
{
    double v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = swap ? swappedDouble(d[i]) : d[i];
    double start = clampUnit(v[0], 0.0);
    double end = clampUnit(v[1], 1.0);
    if (start > end)
        std::swap(start, end);
    regionStart = start;
    regionEnd = end;
    loopFraction = clampUnit(v[2], 0.0);
    endPoint = clampUnit(v[3], 1.0);
}

bool Stretcher::setProperty(uint32_t id, const void* data, uint32_t size)
{
    switch (id) {
    case ContentInfo: setContentInfo(static_cast<const char*>(data), data ? size : 0); return true;
    case Content: {
        const char* path = static_cast<const char*>(data);
        if (!path || size == 0 || !*path) {
            removeContent();
            return true;
        }
        const std::string text(path, strnlen(path, size));
        return loadContent(text.c_str());
    }
    case ViewData: {
        if (!data || size <= 40)
            return true;
        double d[5];
        std::memcpy(d, data, sizeof d);
        bool swap = false;
        if (d[0] != 1.0) {
            if (swappedDouble(d[0]) != 1.0)
                return false;
            swap = true;
        }
        setRegion(d + 1, swap);
        changed();
        return true;
    }
    case LevelCurve: return levelCurve.setData(data, int32_t(size));
    case PanCurve: return panCurve.setData(data, int32_t(size));
    case 48:
        viewBlock.rangeStart = 0.0;
        viewBlock.rangeEnd = 1.0;
        return true;
    case zel::fourCC("Q2sr"):
    case zel::fourCC("Q2sd"): {
        if (!data || size < sizeof(char*))
            return false;
        const char* paths[2] = {nullptr, nullptr};
        std::memcpy(paths, data, size >= 2 * sizeof(char*) ? 2 * sizeof(char*) : sizeof(char*));
        const char* oldPath = paths[0];
        const char* newPath = id == zel::fourCC("Q2sr") ? paths[1] : nullptr;
        const Sample* s = currentSample();
        const bool current = oldPath && s && s->path && std::strcmp(oldPath, s->path) == 0;
        if (!oldPath || (!current && pending != oldPath))
            return false;
        const double keep[4] = {regionStart, regionEnd, loopFraction, endPoint};
        if (newPath && *newPath) {
            const std::string copy(newPath);
            if (!loadContent(copy.c_str()))
                pending = copy;
        } else {
            removeContent();
        }
        setRegion(keep, false);
        changed();
        return true;
    }
    default: return false;
    }
}

const StretcherView& Stretcher::view()
{
    viewBlock.regionStart = regionStart;
    viewBlock.regionEnd = regionEnd;
    viewBlock.loopLength = loopFraction;
    viewBlock.endPoint = endPoint;
    viewBlock.position = playPosition;
    const Sample* s = currentSample();
    viewBlock.frames = s ? s->frames : 0;
    int32_t unused = 0;
    viewBlock.levelPoints = levelCurve.data(&unused);
    viewBlock.panPoints = panCurve.data(&unused);
    viewBlock.tempoCounter = tempoCounter.load(std::memory_order_relaxed);
    return viewBlock;
}

void* Stretcher::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    Sample* s = currentSample();
    switch (id) {
    case ContentInfo:
        if (!contentInfo)
            return nullptr;
        n = int32_t(std::strlen(contentInfo)) + 1;
        return contentInfo;
    case Content: {
        char* path = !pending.empty() ? pending.data() : (s ? s->path : nullptr);
        if (!path)
            return nullptr;
        n = int32_t(std::strlen(path)) + 1;
        return path;
    }
    case ViewData:
        view();
        n = int32_t(sizeof viewBlock);
        return &viewBlock;
    case LevelCurve:
    case PanCurve: return const_cast<WarpMap::Record*>((id == LevelCurve ? levelCurve : panCurve).data(&n));
    case 45:
    case 46:
        beatValues[0] = beats;
        beatValues[1] = 4.0f * beatValues[0];
        n = 4;
        return &beatValues[id - 45];
    case 47:
        if (!s)
            return nullptr;
        n = 8;
        return findOrMakeWaveformOverview(*s);
    case zel::fourCC("CADi"): n = int32_t(sizeof displayInfo); return displayInfo;
    case zel::fourCC("CADs"): {
        const double p = playPosition;
        displayPosition = p < 0.0 ? 0 : 1 + int32_t(31.9 * p);
        n = 4;
        return &displayPosition;
    }
    case zel::fourCC("Q2ls"):
        if (!s || !s->path)
            return nullptr;
        n = int32_t(sizeof(ContentEntry));
        return new ContentEntry(s->path, contentInfo);
    case zel::fourCC("Q2ms"):
        if (pending.empty())
            return nullptr;
        n = int32_t(sizeof(ContentEntry));
        return new ContentEntry(pending.c_str(), contentInfo);
    default: return nullptr;
    }
}

// Content

void Stretcher::analyse(Sample& sample, bool fromLoad)
{
    const bool needBeats = !sample.findMetadata(int32_t(zel::fourCC("B3ta")));
    const bool needPitch = algorithmValue < Cyclic && !sample.findMetadata(int32_t(zel::fourCC("PitA")));
    if (!needBeats && !needPitch)
        return;
    const int32_t frames = storedFrames(sample);
    if (frames <= 0)
        return;
    std::unique_ptr<float[]> made;
    const float* signal = static_cast<const float*>(sample.data);
    if (!(sample.channels == 1 && sample.dataFormat == 32)) {
        made = reduceWaveform(sample.data, sample.dataFormat, sample.channels, frames);
        signal = made.get();
    }
    if (needBeats)
        sample.addMetadata(fromLoad ? new BeatAnalysis(signal, sample, sample.metadataHead())
                                    : new BeatAnalysis(signal, frames, sample.sampleRate, sample.metadataHead()));
    if (needPitch)
        sample.addMetadata(computePitchAnalysis(signal, frames, sample.sampleRate, sample.metadataHead()));
}

bool Stretcher::loadContent(const char* path)
{
    Q2ContentItem* item = pool ? pool->load(path, share, preview, false) : nullptr;
    auto* sample = dynamic_cast<Sample*>(item);
    if (!sample || storedFrames(*sample) < 1) {
        if (item)
            item->release();
        if (pending.empty())
            pending = path;
        return false;
    }
    pending.clear();
    if ((!sample->findMetadata(int32_t(zel::fourCC("B3ta"))) || !sample->findMetadata(int32_t(zel::fourCC("PitA")))) &&
        (!preview || algorithmValue != Varispeed))
        analyse(*sample, true);
    const int32_t r = sample->rootKey;
    root = r < 1 ? 60 : r < 52 ? 64 - (52 - r) % 12 : r > 67 ? 56 + (r - 68) % 12 : r;
    if (!contentItems.replace(sample)) {
        sample->release();
        return false;
    }
    sample->getInfoText(&contentInfo);

    const auto* beat = static_cast<const BeatAnalysis*>(sample->findMetadata(int32_t(zel::fourCC("B3ta"))));
    float tempo = beat ? beat->tempo : 0.0f;
    if (!(tempo > 0.0f))
        tempo = sample->tempo > 0.0f ? sample->tempo : 120.0f;
    setParameter(Tempo, tempo * 0.001f);

    const int32_t frames = sample->frames;
    const bool hasLoop = sample->loopLength >= 1 && frames > 0;
    if (hasLoop) {
        endPoint = sample->loopEnd == 0 ? 1.0 : clampUnit(double(sample->loopEnd) / frames, 1.0);
        loopFraction = clampUnit(double(sample->loopLength) / frames, 0.0);
    } else {
        endPoint = 1.0;
        loopFraction = 1.0;
    }
    const int32_t d = hasLoop ? 1 : 0;
    if (stepsOf(values[LoopMode], 1) != d && owner)
        owner->childParameterChanged(this, LoopMode, float(d));
    regionStart = 0.0;
    regionEnd = 1.0;
    viewBlock.rangeStart = 0.0;
    viewBlock.rangeEnd = 1.0;
    playPosition = -1.0;
    levelCurve.reset();
    panCurve.reset();
    changed();
    return true;
}

void Stretcher::removeContent()
{
    contentItems.replace(nullptr);
    pending.clear();
    std::free(contentInfo);
    contentInfo = nullptr;
    changed();
}

void Stretcher::idle()
{
    qxDSP::idle();
    if (analysisRequest.exchange(false, std::memory_order_acq_rel))
        if (Sample* s = currentSample())
            analyse(*s, false);
    grooveTable.pollGroove(owner);
}

// Audio thread

Stretcher::Voice* Stretcher::soundingVoice() const
{
    for (Q2Voice* v = head; v; v = v->nextInUser)
        if (v->state > 1)
            return static_cast<Voice*>(v);
    return nullptr;
}

void Stretcher::startNote(const uint8_t* bytes, bool step)
{
    Note record;
    std::memcpy(&record, bytes, sizeof record);
    StretcherStepExtras extras;
    if (step)
        std::memcpy(&extras, bytes + sizeof record, sizeof extras);
    Sample* sample = currentSample();
    const int32_t frames = sample ? storedFrames(*sample) : 0;
    if (record.velocity == 0 || frames <= 0)
        return;
    const double rs = regionStart, re = regionEnd;
    const double L = (rs + (re - rs) * double(startValue.load())) * frames;
    double h = 0.0;
    const int32_t alg = algorithmValue;
    const bool offset = step && extras.length < 0.0f;
    if (offset) {
        const double quarter = streamInfo ? streamInfo->getSamplesPerQuarter() : engineRate / 2.0;
        h = double(speedRatio.load()) * sample->sampleRate / engineRate * (-double(extras.length) * quarter);
        if (alg == Varispeed)
            h *= std::exp2((float(int32_t(record.key) + record.keyOffset - root.load()) + record.pitchOffset +
                            sample->fineTune + totalPitch()) /
                           12.0f);
    }
    h += L;
    if (!(h < double(frames)))
        return;
    const bool inside = h > 0.0;
    const int32_t limit = alg == Varispeed ? 8 : 1;
    if (maxVoices != limit)
        setMaxVoices(limit);

    Voice* sounding = soundingVoice();
    if (alg != Varispeed && !record.choke) {
        notes.push(record);
        if (sounding) {
            const int32_t old = sounding->key;
            sounding->key = record.key;
            sounding->notePitch += float(int32_t(record.key) - old) + sounding->pitchChangeSum;
            sounding->pitchChangeSum = 0.0f;
            return;
        }
    }
    if (record.choke)
        for (Q2Voice* v = head; v; v = v->nextInUser) {
            auto* s = static_cast<Voice*>(v);
            if (s->state > 1 && s->chokeable)
                s->release(false);
        }
    if (!offset && selfSync && sounding)
        h = sounding->position();
    Q2Voice* raw = allocateVoice(0, nullptr);
    Voice* v = raw ? voiceManager->emplace<Voice>(raw) : nullptr;
    if (!v) {
        if (raw)
            Q2VoiceUser::killVoice(raw, nullptr);
        return;
    }
    v->start(*this, record, step ? &extras : nullptr, h, inside);
}

void Stretcher::endNote(const uint8_t* bytes)
{
    const int32_t key = bytes[1];
    const Note* back = notes.release(key);
    const bool fast = bytes[0] == 0x80 && bytes[2] == 0x80;
    const bool mono = algorithmValue != Varispeed;
    for (Q2Voice* raw = head; raw; raw = raw->nextInUser) {
        auto* v = static_cast<Voice*>(raw);
        if (v->key != key || v->state <= 1)
            continue;
        if (fast) {
            v->release(true);
        } else if (pedal) {
            v->state = 2;
        } else if (mono && back) {
            v->key = back->key;
            v->notePitch += float(int32_t(back->key) - key) + v->pitchChangeSum;
            v->pitchChangeSum = 0.0f;
        } else {
            v->release(false);
        }
    }
}

void Stretcher::controller(int32_t number, int32_t value)
{
    switch (number) {
    case 64: {
        const bool down = value > 63;
        if (down == pedal)
            return;
        pedal = down;
        if (!down)
            for (Q2Voice* v = head; v; v = v->nextInUser)
                if (v->state == 2)
                    static_cast<Voice*>(v)->release(false);
        return;
    }
    case 98: nrpnSelector = value; return;
    case 100:
    case 101: nrpnSelector = -1; return;
    case 6:
        if (nrpnSelector >= 12 && nrpnSelector / 12 <= 5) {
            nrpnValues[nrpnSelector / 12 - 1] = uint8_t(value);
            nrpnChanged = 1;
        }
        return;
    case 120:
    case 123:
        for (Q2Voice* v = head; v; v = v->nextInUser) {
            auto* s = static_cast<Voice*>(v);
            if (number == 123 && pedal) {
                if (s->state > 1)
                    s->state = 2;
            } else {
                s->release(number == 120);
            }
        }
        notes.clear();
        return;
    case 121: {
        bendAmount = 0.0f;
        changed();
        const uint8_t off[3] = {0xB0, 64, 0};
        midiEvent(off, 0, 0);
        return;
    }
    default: return;
    }
}

bool Stretcher::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    const uint8_t status = bytes[0];
    const uint8_t kind = status & 0xF0;
    switch (kind) {
    case 0x10:
    case 0x60:
        if (bytes[2] != 0 && currentSample())
            startNote(bytes, kind == 0x60);
        return true;
    case 0x20: {
        float amount = 0.0f;
        std::memcpy(&amount, bytes + 4, 4);
        const bool all = bytes[8] != 0;
        const bool pitchClass = bytes[9] != 0;
        for (Q2Voice* raw = head; raw; raw = raw->nextInUser) {
            auto* v = static_cast<Voice*>(raw);
            const bool match = all || (pitchClass ? v->key % 12 == bytes[1] % 12 : (v->key & 255) == bytes[1]);
            if (match) {
                v->notePitch += amount;
                v->pitchChangeSum -= amount;
            }
        }
        return true;
    }
    case 0x30:
        std::memcpy(&bendAmount, bytes + 4, 4);
        std::memcpy(&bendOffset, bytes + 8, 4);
        if (!std::isfinite(bendAmount))
            bendAmount = 0.0f;
        if (!std::isfinite(bendOffset))
            bendOffset = 0.0f;
        changed();
        return true;
    case 0x80:
    case 0x90: endNote(bytes); return true;
    case 0xB0: controller(bytes[1], bytes[2]); return true;
    default: return false;
    }
}

void Stretcher::killVoice(Q2Voice* voice, float* out)
{
    if (out) {
        out[0] = voice->getReportedValue1();
        out[1] = voice->getReportedValue2();
    }
    static_cast<Voice*>(voice)->kill();
}

int64_t Stretcher::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);
    levelCurve.adopt();
    panCurve.adopt();
    const float step = float(frames) * 32.0f / engineRate;
    const float target = cutoffTarget;
    if (smoothedCutoff < target)
        smoothedCutoff = std::fmin(target, smoothedCutoff + step);
    else
        smoothedCutoff = std::fmax(target, smoothedCutoff - step);
    contentItems.releaseUnused([this](const Q2ContentItem* item) {
        for (Q2Voice* v = head; v; v = v->nextInUser)
            if (static_cast<Voice*>(v)->sample == item)
                return true;
        return false;
    });
    if (head && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    for (Q2Voice* raw = head; raw;) {
        Q2Voice* after = raw->nextInUser;
        auto* v = static_cast<Voice*>(raw);
        if (!v->render(channels[0] + offset, channels[1] + offset, frames))
            Q2VoiceUser::killVoice(v, nullptr);
        raw = after;
    }
    // The first voice's place for the editor.
    double position = -1.0;
    if (head) {
        const auto* v = static_cast<const Voice*>(head);
        if (v->sample && v->sample->frames > 0)
            position = v->position() / double(v->sample->frames);
    }
    playPosition = position;
    return 0;
}

} // namespace Zel::Q2
