/*
 * Implements the tonewheel organ. parseWheelSet checks a content blob: a 112-byte header with a
 * log rate and twelve group offsets and lengths, all measured in int16 units. Drawbar settings and
 * held notes are turned into a 12×8 integer gain table. The control thread's setParameter bumps
 * settingsVersion, and the audio thread rebuilds the gains when that version or the held-note
 * change count has moved. process fills a ring with mixed wheel samples at the content rate and
 * reads it out with two interpolated half steps per output frame at the bent pitch.
 */
#include "TonewheelOrgan.h"

#include "Q2ContentPool.h"
#include "Q2Patch.h"
#include "Sampler.h"
#include "SynthTypes.h"
#include "zelByteOrder.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// Header layout as read below: the float log rate at byte 4, twelve 32-bit starts from byte 16 and
// twelve 32-bit lengths from byte 64, so the header ends at 64 + 48 = 112.
constexpr int32_t kHeaderBytes = 112;
constexpr float kMaxLogRate = 1.3862944f; // content rates within 1/4 .. 4 of 44100 Hz
// Wheel intervals of the drawbars, in semitones from the key: 16', 5 1/3',
// 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1'.
constexpr int32_t kIntervals[TonewheelOrgan::kDrawbars] = {-12, 7, 0, 12, 19, 24, 28, 31, 36};
constexpr int32_t kLowestKey = 24; // tone 0 of group 0
constexpr float kClickLevel = 0.05f;
constexpr float kClickDecay = 0.997f;

} // namespace

bool TonewheelOrgan::parseWheelSet(const void* data, int32_t size, WheelSet& out)
{
    if (!data || size < kHeaderBytes)
        return false;
    const auto* b = static_cast<const uint8_t*>(data);
    uint32_t bits = zel::loadLE32(b + 4);
    float logRate;
    std::memcpy(&logRate, &bits, 4);
    // Written as a negated <= so that a NaN log rate is rejected as well.
    if (!(std::fabs(logRate) <= kMaxLogRate))
        return false;
    // Starts and lengths count int16 units, not bytes, so the data size is halved.
    const int64_t units = size / 2;
    WheelSet set;
    set.data = static_cast<const int16_t*>(data);
    set.logRate = logRate;
    for (int32_t g = 0; g < kGroups; ++g) {
        const int64_t start = int32_t(zel::loadLE32(b + 16 + 4 * g));
        const int64_t length = int32_t(zel::loadLE32(b + 64 + 4 * g));
        // Each group is a run of frames, each frame holding eight interleaved tones. Example:
        // start 56 (just past the header), length 800 (100 frames) is valid when the blob has at
        // least 856 units.
        if (start < kHeaderBytes / 2 || length < kTones || length % kTones != 0 || start + length > units)
            return false;
        set.start[g] = int32_t(start);
        set.length[g] = int32_t(length);
    }
    out = set;
    return true;
}

const qxParameterDescriptor* TonewheelOrgan::table()
{
    using namespace SynthTypes;
    static const qxParameterDescriptor rows[kParameterCount] = {
        {0, "Drawbar1", 0, 0.0f, "16'", &drawbar(), nullptr, 0},
        {1, "Drawbar2", 0, 0.0f, "5 1/3'", &drawbar(), nullptr, 0},
        {2, "Drawbar3", 0, 1.0f, "8'", &drawbar(), nullptr, 0},
        {3, "Drawbar4", 0, 0.0f, "4'", &drawbar(), nullptr, 0},
        {4, "Drawbar5", 0, 0.0f, "2 2/3'", &drawbar(), nullptr, 0},
        {5, "Drawbar6", 0, 0.0f, "2'", &drawbar(), nullptr, 0},
        {6, "Drawbar7", 0, 0.0f, "1 3/5'", &drawbar(), nullptr, 0},
        {7, "Drawbar8", 0, 0.0f, "1 1/3'", &drawbar(), nullptr, 0},
        {8, "Drawbar9", 0, 0.0f, "1'", &drawbar(), nullptr, 0},
        {9, "Leakage", 0, 0.0f, "Leakage", &leakage(), nullptr, 0},
        {10, "KeyClick", 0, 0.0f, "Key Click", &onOff(), nullptr, 0},
        {11, "Content", int32_t(zel::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0},
    };
    return rows;
}

TonewheelOrgan::TonewheelOrgan(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    bindParameterTable(table(), kParameterCount - 1, kParameterCount);
    contentItems.setPool(poolOf(parent));
    // prepare(nullptr) sets up the ring, the state and the derived values from the stored
    // parameter values.
    prepare(nullptr);
}

TonewheelOrgan::~TonewheelOrgan() { contentItems.releaseAll(); }

qxDSP* TonewheelOrgan::create(qxDSP* parent, qxStreamInfo* info) { return new TonewheelOrgan(parent, info); }

bool TonewheelOrgan::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    sampleRate = sampleRateOf(streamInfo);
    // With no stream info, blockSize falls back to 4096, so the ring is 4096 × 8 + 16 = 32784
    // floats.
    blockSize = streamInfo && streamInfo->getBlockSize() > 0 ? streamInfo->getBlockSize() : 4096;
    ring.assign(size_t(float(blockSize) * kMaxRate) + 16, 0.0f);
    writePosition = readPosition = 0;
    fraction = 0.0f;
    held = 0.0f;
    click = 0.0f;
    heldNotes.clear();
    std::memset(gains, 0, sizeof gains);
    std::memset(positions, 0, sizeof positions);
    // Re-applies every stored value except the content row, recomputing drawbars, leakage and key
    // click.
    for (int32_t i = 0; i < kParameterCount - 1; ++i)
        setParameter(i, values[i]);
    return true;
}

void TonewheelOrgan::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    if (index < kDrawbars)
        drawbars[index] = SynthTypes::drawbar().getIndex(value);
    else if (index == kLeakage)
        leakageGain = int32_t(50.0f * value * value + 0.95f);
    else if (index == kKeyClick)
        keyClick = value >= 0.5f;
    // The release increment pairs with process's acquire load, so a newer version makes the audio
    // thread see the drawbar values stored before it.
    settingsVersion.fetch_add(1, std::memory_order_release);
}

bool TonewheelOrgan::setProperty(uint32_t id, const void* data, uint32_t size)
{
    if (id != uint32_t(kContentIndex))
        return false;
    // The loader is given a check that accepts only items that parse as a wheel set.
    return contentItems.loadPath(poolOf(owner), data, size, [](const Q2ContentItem* item) {
        WheelSet set;
        return parseWheelSet(item->data, item->size, set);
    });
}

void* TonewheelOrgan::getProperty(uint32_t id, int32_t* size)
{
    if (id == uint32_t(kContentIndex))
        return contentItems.pathProperty(size);
    if (size)
        *size = 0;
    return nullptr;
}

bool TonewheelOrgan::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    const uint8_t status = bytes[0];
    const uint8_t kind = status & 0xF0;
    // Statuses 0x10 and 0x60 and any 0x9n start a note; a start with velocity 0 falls through to
    // the removal below.
    const bool start = status == 0x10 || status == 0x60 || kind == 0x90;
    if (start && bytes[2] > 0) {
        // A key of 128 or above is consumed without being added.
        if (bytes[1] < 128) {
            heldNotes.addNote(bytes[1]);
            if (keyClick)
                click = kClickLevel;
        }
        return true;
    }
    if (start || kind == 0x80) {
        heldNotes.removeNote(bytes[1]);
        return true;
    }
    // Status 0x30 carries two floats, at bytes 4 and 8. A negative bend also scales the factor by
    // 0.99 × bend + 1, so a bend of -1 multiplies it by 0.01.
    if (status == 0x30) {
        float bend, semitones;
        std::memcpy(&bend, bytes + 4, 4);
        std::memcpy(&semitones, bytes + 8, 4);
        float factor = std::exp(semitones * 0.057762265f + bend * 0.11552453f);
        if (bend < 0.0f)
            factor *= 0.99f * bend + 1.0f;
        pitchFactor = factor;
        return true;
    }
    if (kind == 0xB0) {
        if (bytes[1] == 120 || bytes[1] == 123) {
            heldNotes.clear();
            std::memset(gains, 0, sizeof gains);
            // The gains are already zeroed here, so marking the note change as seen spares process
            // a rebuild.
            seenNotes = heldNotes.changeCount;
        }
        return true;
    }
    return false;
}

void TonewheelOrgan::rebuildGains()
{
    std::memset(gains, 0, sizeof gains);
    for (int32_t d = 0; d < kDrawbars; ++d) {
        const int32_t setting = drawbars[d];
        if (setting <= 0)
            continue;
        // Setting 8 gives kFullGain, and each step below it is -3 dB. Setting 5 → 3815 ×
        // 10^(-9/20) ≈ 1354.
        const auto gain = int32_t(std::lround(float(kFullGain) * std::pow(10.0f, -3.0f * float(8 - setting) / 20.0f)));
        for (int32_t i = 0; i < heldNotes.count; ++i) {
            // Group is the pitch class of key plus interval, and tone is the octave counted from
            // kLowestKey, clamped to 0..7. Key 60 at 8' → group 0, tone 3; at 16' → n 48, group 0,
            // tone 2; key 61 at 2 2/3' → n 80, group 8, tone 4.
            const int32_t n = heldNotes.notes[i] + kIntervals[d];
            const int32_t group = ((n % 12) + 12) % 12;
            int32_t tone = (n - kLowestKey - group) / 12;
            tone = tone < 0 ? 0 : (tone >= kTones ? kTones - 1 : tone);
            // Gains add, so several keys or drawbars on the same wheel sum.
            gains[group][tone] += gain;
        }
    }
}

void TonewheelOrgan::fill(const WheelSet& set, int32_t at, int32_t n, bool& sounded)
{
    // Leakage is added to every tone of every group, so with leakage set each wheel sounds even
    // with no key held.
    const int32_t leak = leakageGain;
    for (int32_t g = 0; g < kGroups; ++g) {
        int32_t G[kTones];
        bool any = false;
        for (int32_t k = 0; k < kTones; ++k) {
            G[k] = gains[g][k] + leak;
            any = any || G[k] != 0;
        }
        const int32_t length = set.length[g];
        int32_t& position = positions[g];
        if (!any) {
            // A silent group still advances its position, keeping its phase continuous. Example:
            // length 800, n 100 → (0 + 800) % 800 = 0.
            position = int32_t((int64_t(position) + int64_t(kTones) * n) % length);
            continue;
        }
        sounded = true;
        const int16_t* tones = set.data + set.start[g];
        for (int32_t i = 0; i < n; ++i) {
            const int16_t* v = tones + position;
            int64_t sum = 0;
            for (int32_t k = 0; k < kTones; ++k)
                sum += int64_t(G[k]) * v[k];
            // Adds into the ring rather than storing, because all twelve groups sum into the same
            // points; the reader clears each point after consuming it.
            ring[size_t(at + i)] += float(double(sum) * 1e-9);
            position += kTones;
            if (position >= length)
                position = 0;
        }
    }
}

int64_t TonewheelOrgan::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    contentItems.releaseUnused([](const Q2ContentItem*) { return false; });
    const Q2ContentItem* item = contentItems.current();
    WheelSet set;
    // Without a usable wheel set, the block returns before qxDSP::process and leaves the output
    // untouched.
    if (!item || !parseWheelSet(item->data, item->size, set))
        return 0;
    qxDSP::process(context, channels, frames, flags, offset);

    const int32_t settings = settingsVersion.load(std::memory_order_acquire);
    if (settings != seenSettings || heldNotes.changeCount != seenNotes) {
        seenSettings = settings;
        seenNotes = heldNotes.changeCount;
        rebuildGains();
    }
    // Wraps positions that a newly loaded, shorter group would put past its end.
    for (int32_t g = 0; g < kGroups; ++g)
        if (positions[g] >= set.length[g])
            positions[g] %= set.length[g];

    const auto capacity = int32_t(ring.size());
    // q is ring points per output sample. Example: logRate 0 at 48000 Hz with no bend → 44100 /
    // 48000 = 0.91875. It is capped at kMaxRate, which the ring was sized for.
    float q = std::exp(set.logRate) * 44100.0f / sampleRate * pitchFactor;
    q = q < kMaxRate ? q : kMaxRate;
    bool sounded = false;
    for (int32_t done = 0; done < frames;) {
        // Chunks of at most blockSize keep need within blockSize × 8 + 2, which fits the ring's 16
        // spare points.
        const int32_t chunk = frames - done < blockSize ? frames - done : blockSize;
        int32_t available = writePosition - readPosition;
        if (available < 0)
            available += capacity;
        // The points needed to cover the chunk, plus 2 for the interpolation neighbours, minus
        // those already written. Example: chunk 512, q 0.91875, 10 available → 470 − 10 + 2 = 462.
        const int32_t need = int32_t(float(chunk) * q) - available + 2;
        if (need > 0) {
            // A fill that would cross the ring's end is split into two parts.
            const int32_t first = capacity - writePosition < need ? capacity - writePosition : need;
            fill(set, writePosition, first, sounded);
            if (need > first)
                fill(set, 0, need - first, sounded);
            writePosition = (writePosition + need) % capacity;
        }
        for (int32_t i = 0; i < chunk; ++i) {
            float value = 0.0f;
            // Two half steps of 0.5q each add two interpolated readings per frame; kFullGain is
            // scaled for this sum.
            for (int half = 0; half < 2; ++half) {
                fraction += 0.5f * q;
                while (fraction > 1.0f) {
                    fraction -= 1.0f;
                    // held keeps the consumed point as the left neighbour, and the slot is zeroed
                    // so the next fill can accumulate into it.
                    held = ring[size_t(readPosition)];
                    ring[size_t(readPosition)] = 0.0f;
                    readPosition = readPosition + 1 == capacity ? 0 : readPosition + 1;
                }
                value += held + (ring[size_t(readPosition)] - held) * fraction;
            }
            // The click is bipolar noise that decays by 0.997 each frame; from 0.05 it falls below
            // 1e-5 after about 2835 frames.
            if (click > 1e-5f) {
                value += click * random.nextBipolar();
                click *= kClickDecay;
            }
            channels[0][offset + done + i] += value;
            channels[1][offset + done + i] += value;
        }
        done += chunk;
    }
    // Only wheel output clears the silent flag; a click on its own leaves it set.
    if (sounded && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return 0;
}

} // namespace Zel::Q2
