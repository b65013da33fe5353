/*
 * Implements a scratch instrument. A note picks the curve pair of its key: a position curve whose
 * changes move the read point through the loaded sample, and a fade curve that scales the level.
 * Curves arrive as text in per-key rows or as a pointer handed over through a property. A replaced
 * curve is retired and deleted only after the block count has moved on and neither active slot
 * points at it. process advances beat time by tempo and speed, turns position changes into sample
 * frames, and interpolates the sample. It then smooths the result through a two-state filter whose
 * coefficient follows the read speed, followed by a DC blocker and a level glide.
 */
#include "Scratcher.h"

#include "Q2ContentPool.h"
#include "Q2Patch.h"
#include "Sampler.h"
#include "q2Sample.h"
#include "qxSharedTypes.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelMonoNoteStack.h"
#include "zelNumberText.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr float kScratchSemitone = 0.057762265f;
constexpr float kScratchVelocityScale = 0.02166085f; // ln 2 / 32
// Each key has three rows, position curve, fade curve and name, and their ids carry the key
// number.
const char* const kRowFormats[3] = {"Pos_%.3d", "Fade%.3d", "Name%.3d"};

// Our own gestures: the given points, then `count` points in all up to the
// end time, their values swinging between the record's pull and push.
std::string gestureText(std::vector<ScratchCurve::Point> points, int32_t count, float end, ScratchCurve::Point last)
{
    const float from = points.back().time;
    // middle is the number of evenly spaced points placed between the last given point and `last`,
    // so the curve has exactly count points. Two given points and count 22 give 19, for 2 + 19 + 1
    // = 22.
    const auto middle = int32_t(count - int32_t(points.size()) - 1);
    for (int32_t i = 1; i <= middle; ++i) {
        // For i = 1..middle, points fall at from + (end - from)·i/(middle + 1), so they never
        // reach end itself.
        const float t = from + (end - from) * float(i) / float(middle + 1);
        const float swing = 0.5f * (1.0f + std::sin(float(i) * 1.7f));
        // Values swing between 0 and 0.4 and are rounded to four decimals like the text form.
        // Bends alternate between +0.02 and -0.02.
        points.push_back({std::round(t * 10000.0f) / 10000.0f, std::round(swing * 0.4f * 10000.0f) / 10000.0f,
                          (i & 1) ? 0.02f : -0.02f});
    }
    points.push_back(last);
    ScratchCurve c;
    c.points = std::move(points);
    return c.toText();
}

// Fade steps: on/off (or the given levels) from the given points to the end.
std::string fadeText(std::vector<ScratchCurve::Point> points, int32_t rows, float end, float lastValue,
                     const std::vector<float>& levels)
{
    const float from = points.back().time;
    const auto middle = int32_t(rows - int32_t(points.size()) - 1);
    for (int32_t i = 1; i <= middle; ++i) {
        const float t = from + (end - from) * float(i) / float(middle + 1);
        // Levels repeat by index: with {1, 0}, odd rows get 0 and even rows get 1.
        points.push_back({std::round(t * 10000.0f) / 10000.0f, levels[size_t(i) % levels.size()], 0.0f});
    }
    // The last row lands exactly on end, with lastValue.
    points.push_back({end, lastValue, 0.0f});
    ScratchCurve c;
    c.points = std::move(points);
    return c.toText();
}

} // namespace

Scratcher::Scratcher(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    using namespace ModuleTypes;
    // The public parameters and their defaults. Content is a text property that carries the sample
    // path loaded in setProperty.
    const qxParameterDescriptor own[kFirstKeyRow] = {
        {Level, "Level", 0, 0.5f, "Level", &scratcherLevel(), nullptr, 0},
        {Start, "Start", 0, 0.0f, "Start", &scratcherPercent(), nullptr, 0},
        {Speed, "Speed", 0, 0.5f, "Speed", &scratcherSpeed(), nullptr, 0},
        {Pitch, "Pitch", 0, 0.5f, "Pitch", &scratcherPitch(), nullptr, 0},
        {VelPitch, "VelPitch", 0, 0.5f, "Velocity To Pitch", &scratcherPercent(), nullptr, 0},
        {Content, "Content", int32_t(zel::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0},
    };
    // Each instance keeps its own rows and their ids.
    rowIds.resize(size_t(kTotalCount));
    rows.assign(own, own + kFirstKeyRow);
    for (int32_t index = kFirstKeyRow; index < kTotalCount; ++index) {
        // Key rows follow the public ones, three per key, with offset = 3·key + which. For
        // example, key 60's fade row is kFirstKeyRow + 181.
        const int32_t k = (index - kFirstKeyRow) / 3;
        rowIds[size_t(index)] = zel::formatC(kRowFormats[(index - kFirstKeyRow) % 3], k);
        rows.push_back({index, nullptr, int32_t(zel::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0});
    }
    // Ids are taken only after every rowIds string has been assigned, so the stored c_str pointers
    // do not change afterwards.
    for (int32_t index = kFirstKeyRow; index < kTotalCount; ++index)
        rows[size_t(index)].id = rowIds[size_t(index)].c_str();
    bindParameterTable(rows.data(), kPublicCount, kTotalCount);
    sampleItems.setPool(poolOf(parent));
    retired.reserve(64);
    // Sets the rate-dependent fields and pushes each public value through setParameter, so the
    // derived fields are valid before the first note.
    prepare(nullptr);
    loadDefaultScratches();
}

Scratcher::~Scratcher()
{
    sampleItems.releaseAll();
    // Curves still installed are deleted here. Then every retired curve goes, regardless of the
    // block count.
    for (auto& key : curves)
        for (auto& c : key)
            delete c.exchange(nullptr);
    freeRetiredCurves(true);
}

qxDSP* Scratcher::create(qxDSP* parent, qxStreamInfo* info) { return new Scratcher(parent, info); }

void Scratcher::updateTempo()
{
    double tempo = streamInfo ? streamInfo->getTempo() : 0.0;
    // A missing stream info, or a tempo that is not positive (NaN included), falls back to 120
    // BPM: 2 beats per second, 0.5 seconds per beat.
    if (!(tempo > 0.0))
        tempo = 120.0;
    beatsPerSecond = float(tempo / 60.0);
    secondsPerBeat = float(60.0 / tempo);
}

bool Scratcher::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    const float rate = sampleRateOf(streamInfo);
    inverseRate = 1.0f / rate;
    // Both one-pole smoothers move 100/rate of the way per frame, which is about 0.0021 at 48 kHz.
    levelCoefficient = dcCoefficient = 100.0f / rate;
    updateTempo();
    beatTime = level = gate = 0.0f;
    band[0] = band[1] = low[0] = low[1] = dc[0] = dc[1] = 0.0f;
    bendRatio = 1.0f;
    // Stored values are applied again, so the derived fields follow the new rate.
    for (int32_t i = 0; i < kPublicCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void Scratcher::transportChanged(uint32_t flags, double amount)
{
    qxDSP::transportChanged(flags, amount);
    updateTempo();
}

void Scratcher::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    // Values are clamped to 0..1 before they are stored or derived from.
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    switch (index) {
    // Level is squared and scaled: 0.5 gives gain 1, and 1 gives gain 4.
    case Level: gain = 4.0f * value * value; break;
    case Start: start = value; break;
    case Speed:
    case Pitch: {
        // Speed and Pitch are recomputed together because both depend on each value. At 0.5 each
        // factor is 1, so pitchOverSpeed is 1 and advanceFactor is 1/rate.
        const float s = std::exp((values[Speed] - 0.5f) * 2.07944f);
        const float p = std::exp((values[Pitch] - 0.5f) * 2.77259f);
        pitchOverSpeed = p / s;
        advanceFactor = s * inverseRate;
        break;
    }
    // With VelPitch at 1, velocity 96 (32 above 64) doubles the rate, since exp(32·ln 2/32) = 2.
    case VelPitch: velocityFactor = value * kScratchVelocityScale; break;
    default: break;
    }
}

void Scratcher::replaceCurve(int32_t key, int32_t which, ScratchCurve* curve)
{
    // The exchange publishes the new curve to the audio thread. The old curve is filed with the
    // current block count rather than deleted, because a note may still be reading it.
    ScratchCurve* old = curves[key][which].exchange(curve, std::memory_order_acq_rel);
    if (old)
        retired.push_back({old, blocks.count()});
    freeRetiredCurves(false);
}

void Scratcher::freeRetiredCurves(bool all)
{
    const uint32_t now = blocks.count();
    // Curves that either active slot plays are kept, as are curves retired while the count was
    // unchanged.
    const ScratchCurve* playing[2] = {active[0].load(std::memory_order_acquire), active[1].load(std::memory_order_acquire)};
    for (size_t i = 0; i < retired.size();) {
        const Retired& r = retired[i];
        const bool free = all || (now != r.block && r.curve != playing[0] && r.curve != playing[1]);
        if (free) {
            delete r.curve;
            // The last entry is moved into the freed place and i stays, so the moved entry is
            // checked next.
            retired[i] = retired.back();
            retired.pop_back();
        } else {
            ++i;
        }
    }
}

void Scratcher::idle()
{
    qxDSP::idle();
    freeRetiredCurves(false);
}

bool Scratcher::setProperty(uint32_t id, const void* data, uint32_t size)
{
    const auto* text = static_cast<const char*>(data);
    if (id == uint32_t(Content)) {
        return sampleItems.loadPath(poolOf(owner), data, size, [](const Q2ContentItem* item) {
            const auto* sample = dynamic_cast<const Sample*>(item);
            // Only samples with data, at least two frames, and format 16 (read as 16-bit integers)
            // or 32 (read as floats) are accepted. process interpolates between a frame and the
            // next on that basis.
            return sample && sample->data && sample->frames >= 2 &&
                   (sample->dataFormat == 16 || sample->dataFormat == 32);
        });
    }
    if (id == kCurveExchangeId) {
        if (!data || size < sizeof(CurveExchange))
            return false;
        CurveExchange x;
        std::memcpy(&x, data, sizeof x);
        // An out-of-range key or slot returns false. Otherwise the curve table takes the pointer
        // and later deletes it through the retired list.
        if (x.key < 0 || x.key >= kKeys || x.which < 0 || x.which > 1)
            return false;
        replaceCurve(x.key, x.which, x.curve);
        return true;
    }
    if (id < uint32_t(kFirstKeyRow) || id >= uint32_t(kTotalCount))
        return false;
    const int32_t key = int32_t(id - kFirstKeyRow) / 3;
    // which 0 is the position curve, 1 the fade curve and 2 the name.
    const int32_t which = int32_t(id - kFirstKeyRow) % 3;
    if (which == 2)
        return data && names[key].assign(data, int32_t(size));
    if (!text)
        return false;
    // With size 0 the text must be null-terminated. Otherwise it ends at the first null within
    // size bytes.
    std::unique_ptr<ScratchCurve> curve = ScratchCurve::fromText(text, size ? strnlen(text, size) : std::strlen(text));
    if (!curve)
        return false;
    replaceCurve(key, which, curve.release());
    return true;
}

void* Scratcher::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    // n refers to the caller's size or to a local, so every path can write it.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id == uint32_t(Content))
        return sampleItems.pathProperty(size);
    if (id == kCurveTableId) {
        // Fills the member table with both curve pointers of each key, position first, so the
        // returned pointer stays valid after the call.
        for (int32_t k = 0; k < kKeys; ++k)
            for (int32_t w = 0; w < 2; ++w)
                curveTable[2 * k + w] = curves[k][w].load(std::memory_order_acquire);
        n = int32_t(sizeof curveTable);
        return curveTable;
    }
    if (id < uint32_t(kFirstKeyRow) || id >= uint32_t(kTotalCount))
        return nullptr;
    const int32_t key = int32_t(id - kFirstKeyRow) / 3;
    const int32_t which = int32_t(id - kFirstKeyRow) % 3;
    if (which == 2) {
        if (names[key].empty())
            return nullptr;
        n = names[key].length();
        return const_cast<uint8_t*>(names[key].data());
    }
    const ScratchCurve* curve = curves[key][which].load(std::memory_order_acquire);
    if (!curve)
        return nullptr; // a key without this curve has no text
    // The text lives in a member buffer that is rewritten on the next such call.
    textBuffer = curve->toText();
    n = int32_t(textBuffer.size());
    return textBuffer.data();
}

bool Scratcher::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    const uint8_t status = bytes[0];
    const uint8_t kind = status & 0xF0;
    // A channel note-on, or a record with status 0x10 or 0x60, starts a note. With zero velocity
    // it acts as a release instead.
    const bool start_ = kind == 0x90 || status == 0x10 || status == 0x60;
    if (start_ && bytes[2] > 0) {
        const int32_t key = bytes[1];
        const auto* sample = static_cast<const Sample*>(sampleItems.current());
        const ScratchCurve* pos = key < kKeys ? curves[key][0].load(std::memory_order_acquire) : nullptr;
        const ScratchCurve* fade = key < kKeys ? curves[key][1].load(std::memory_order_acquire) : nullptr;
        // Keys at or above kKeys, and keys lacking either curve, start nothing but still count as
        // handled.
        if (!sample || !pos || !fade)
            return true;
        active[0].store(pos, std::memory_order_release);
        active[1].store(fade, std::memory_order_release);
        // A new note restarts both curves at their first segment and at beat 0, so the first
        // position change is measured from 0.
        cursors[0] = cursors[1] = 0;
        previousPosition = 0.0f;
        beatTime = 0.0f;
        float offset = 0.0f;
        float noteLevel = 1.0f;
        // Engine note records add key and fine pitch offsets and a gain. A plain note-on plays at
        // offset 0 and level 1.
        if (kind != 0x90) {
            MonoNoteStack::Note record;
            std::memcpy(&record, bytes, sizeof record);
            offset = float(record.keyOffset) + record.pitchOffset;
            noteLevel = record.gain;
        }
        noteRate =
            std::exp(float(int32_t(bytes[2]) - 64) * velocityFactor + offset * kScratchSemitone) * sample->sampleRate;
        // Reading starts at Start times the sample length: 0.25 on a 40000-frame sample starts at
        // frame 10000.
        readPosition = double(sample->frames) * double(start.load());
        gate = noteLevel * 0.5f;
        return true;
    }
    if (start_ || kind == 0x80) {
        gate = 0.0f;
        return true;
    }
    if (status == 0x30) {
        float bend, semitones;
        std::memcpy(&bend, bytes + 4, 4);
        std::memcpy(&semitones, bytes + 8, 4);
        // The record's semitone value and its bend in octaves.
        bendRatio = std::exp(semitones * kScratchSemitone + bend * 0.6931472f);
        return true;
    }
    if (kind == 0xB0) {
        // Controllers 120 and 123 close the gate. Other controllers are accepted and change
        // nothing.
        if (bytes[1] == 120 || bytes[1] == 123)
            gate = 0.0f;
        return true;
    }
    return false;
}

int64_t Scratcher::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Counts this block while it runs; freeRetiredCurves compares retired curves against this
    // count.
    zel::BlockCounter::Scope counted(blocks);
    sampleItems.releaseUnused([](const Q2ContentItem*) { return false; });
    qxDSP::process(context, channels, frames, flags, offset);
    const auto* sample = static_cast<const Sample*>(sampleItems.current());
    const ScratchCurve* pos = active[0].load(std::memory_order_relaxed);
    const ScratchCurve* fade = active[1].load(std::memory_order_relaxed);
    // Returns silent once gate and level have both decayed, or when a sample or a curve is
    // missing. Output is flagged silent only if the input was silent too.
    if (gate + level < 1e-6f || !sample || !pos || !fade) {
        if (flags && !(*flags & zelPlugin::kProcessInputSilent))
            *flags |= zelPlugin::kProcessOutputSilent;
        return 0;
    }
    if (flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);

    // Beats per output frame: with Speed 0.5 at 120 BPM and 48 kHz, that is 2/48000.
    const float step = advanceFactor * beatsPerSecond;
    // Sample frames per unit of position value: with neutral pitch, velocity and bend, a 44.1 kHz
    // sample at 120 BPM moves 22050 frames per unit.
    const float scale = pitchOverSpeed * noteRate * bendRatio * secondsPerBeat;
    const float g = gain;
    const float rateRatio = sample->sampleRate * inverseRate;
    const bool stereo = sample->channels == 2;
    const int32_t channelCount = sample->channels > 0 ? sample->channels : 1;
    // Once the fade curve has ended, its last value holds.
    const float lastFade = fade->points.back().value;
    for (int32_t i = 0; i < frames; ++i) {
        beatTime += step;
        float delta = 0.0f;
        float value;
        // Only changes of position move the read point, so a scratch starts wherever Start put it.
        // Outside the curve, the read point stays put.
        if (pos->valueAt(beatTime, cursors[0], value)) {
            delta = value - previousPosition;
            previousPosition = value;
        }
        float f = lastFade;
        if (fade->valueAt(beatTime, cursors[1], value))
            f = value;

        const double next = readPosition + double(scale * delta);
        // The filter coefficient grows with how far the read point moved this frame, capped at 1.
        // Slow moves sound dull, and a still record stops the filter output from changing.
        const float s = std::min(1.0f, float(std::fabs(next - readPosition)) * rateRatio);
        readPosition = next;
        float x[2] = {0.0f, 0.0f};
        // Reads only where this frame and the next both exist; elsewhere the input is silence.
        if (readPosition >= 0.0 && readPosition < double(sample->frames - 1)) {
            const auto at = int32_t(readPosition);
            const float u = float(readPosition - double(at));
            for (int c = 0; c < (stereo ? 2 : 1); ++c) {
                // The data is interleaved: frame `at`, channel c, with the next frame channelCount
                // values further on.
                const int32_t a = at * channelCount + c;
                float v0, v1;
                if (sample->dataFormat == 16) {
                    const auto* d = static_cast<const int16_t*>(sample->data);
                    v0 = float(d[a]) * (1.0f / 32768.0f);
                    v1 = float(d[a + channelCount]) * (1.0f / 32768.0f);
                } else {
                    const auto* d = static_cast<const float*>(sample->data);
                    v0 = d[a];
                    v1 = d[a + channelCount];
                }
                x[c] = v0 + (v1 - v0) * u;
            }
            if (!stereo)
                x[1] = x[0];
        }
        // The level glides toward gate × gain × fade, so gate changes ramp rather than jump.
        level += levelCoefficient * (gate * g * f - level);
        for (int c = 0; c < 2; ++c) {
            // The tiny constant keeps the filter states off exact zero. The DC blocker below
            // removes the offset it adds.
            band[c] += s * (x[c] + 1e-8f - band[c] - low[c]);
            low[c] += s * band[c];
            // Output is the low-pass state minus its slow average, which also removes any constant
            // offset in the sample.
            const float out = low[c] - dc[c];
            dc[c] += dcCoefficient * (low[c] - dc[c]);
            channels[c][offset + i] += level * out;
        }
    }
    return 0;
}

void Scratcher::loadDefaultScratches()
{
    struct Default {
        int32_t key;
        std::string position;
        std::string fade;
        const char* name;
    };
    const Default defaults[] = {
        {60, gestureText({{0.0f, 0.0011f, 0.0f}, {0.1575f, 0.1383f, 0.0074f}}, 22, 1.9592f, {1.9592f, 0.0f, -0.1683f}),
         "2\n0.0000, 1.0, 0.0000\n1.9592, 1.0, 0.0000", "Scratch 1"},
        {62, gestureText({{0.0f, 0.0003f, 0.0f}, {0.1596f, 0.0609f, -0.027f}}, 16, 3.1466f, {3.1466f, 0.0f, 0.0f}),
         fadeText({{0.0f, 1.0f, 0.0f}, {0.086f, 1.0f, 0.0f}, {0.1153f, 0.0f, 0.0f}}, 43, 2.8925f, 0.0f, {1.0f, 0.0f}),
         "Scratch 2"},
        {64, gestureText({{0.0f, 0.0022f, 0.0f}, {0.0496f, 0.0904f, 0.0049f}}, 19, 1.8163f, {1.8163f, 0.0f, 0.0f}),
         // 51 rows ending on 0.9, then the 52nd point (0, 0, 0) that the count announces.
         fadeText({{0.0f, 1.0f, 0.0f}}, 51, 1.8163f, 0.9f, {1.0f, 0.0f, 0.8f, 0.0f, 0.9f}) + "\r\n0.0, 0.0, 0.0",
         "Scratch 1"},
    };
    for (const Default& d : defaults) {
        // The key's position row is kFirstKeyRow + 3·key; its fade and name rows follow.
        const uint32_t row = uint32_t(kFirstKeyRow + 3 * d.key);
        std::string position = d.position;
        std::string fade = d.fade;
        // Key 64's fade text was built with 51 rows. Its count is rewritten to 52 so the appended
        // point is read too.
        if (d.key == 64)
            fade.replace(0, fade.find('\n'), "52");
        // The size passed includes the terminator; setProperty stops the text at the first null.
        setProperty(row, position.c_str(), uint32_t(position.size() + 1));
        setProperty(row + 1, fade.c_str(), uint32_t(fade.size() + 1));
        setProperty(row + 2, d.name, 0);
    }
}

} // namespace Zel::Q2
