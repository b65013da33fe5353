/*
 * Defines a part that maps one kind of MIDI event through a four-point curve. midiEvent first
 * records each event for display, then reduces it to a kind and a value f in 0..1. If the kind
 * matches Input, f runs through the piecewise-linear curve plus a random offset, and the Convert
 * mode decides what happens next: a new event of the Output kind is generated, or the event is
 * rewritten. Events of the Output kind can also be rewritten from the last curve value. process
 * glides the current value toward the curve's target when Smooth is set and regenerates bend,
 * pressure or controller events as it moves. getProperty hands the editor the last values and a
 * text for the last event.
 */
#include "MidiTransformer.h"

#include "MidiPartValues.h"
#include "qxSharedTypes.h"
#include "zelNumberText.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace MT = MidiTransformerParameters;
using MidiPartValues::indexOf;
using MidiPartValues::unit;

const qxParameterDescriptor* MT::table()
{
    // The labels follow ConvertMode order, so this type's index is compared directly with
    // ConvertOff, ConvertOn, Replace and Offset.
    static const qxParameterTypeString convertType("Off|On|Replace|Offset");
    const qxParameterTypePercent& percent = EngineTypes::percent();
    const qxParameterTypeString& source = ModuleTypes::midiTransformerSource();
    static const qxParameterDescriptor rows[kCount] = {
        {Input, "Input", 0, 0.125f, "Input", &source, "Type of event to transform", 0},
        {Random, "Random", 0, 0.0f, "Random", &percent, "Random offset added to each event", 0},
        {Smooth, "Smooth", 0, 0.0f, "Smooth", &ModuleTypes::midiTransformerSmooth(), "Smoothing of output values", 0},
        {Convert, "Convert", 0, 0.0f, "Convert", &convertType, "Output or modify a different event type", 0},
        {Output, "Output", 0, 0.5f, "Output", &source, "Output event type", 0},
        {X0, "X0", 0, 0.0f, "X0", &percent, nullptr, 0},
        {Y0, "Y0", 0, 0.0f, "Y0", &percent, nullptr, 0},
        {X1, "X1", 0, 0.3f, "X1", &percent, nullptr, 0},
        {Y1, "Y1", 0, 0.3f, "Y1", &percent, nullptr, 0},
        {X2, "X2", 0, 0.7f, "X2", &percent, nullptr, 0},
        {Y2, "Y2", 0, 0.7f, "Y2", &percent, nullptr, 0},
        {X3, "X3", 0, 1.0f, "X3", &percent, nullptr, 0},
        {Y3, "Y3", 0, 1.0f, "Y3", &percent, nullptr, 0},
    };
    return rows;
}

namespace {

[[maybe_unused]] const qxParameterDescriptor* const transformerTableAtLoad = MT::table();

// Controller number for each Kind, indexed by Kind: the NotePitch to Pressure entries are unused,
// and ModWheel to Soft give 1, 7, 64, 66 and 67.
constexpr uint8_t kControllerOf[9] = {0, 0, 0, 0, 1, 7, 64, 66, 67};

// Display kinds of the last event.
enum Shown : uint32_t { ShowNone = 0, ShowNote, ShowNoteOff, ShowBend, ShowController, ShowPressure };

// Maps 0..1 to a MIDI data byte with rounding: 0.5 gives 63.5 + 0.5, so 64.
uint8_t byteOf(float e) { return uint8_t(int32_t(127.0f * e + 0.5f)); }

float clampUnit(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

} // namespace

qxDSP* MidiTransformer::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    return new MidiTransformer(parent, streamInfo);
}

MidiTransformer::MidiTransformer(qxDSP* owner, qxStreamInfo* info) : Q2MidiPart(owner, info)
{
    bindParameterTable(MT::table(), MT::kCount, MT::kCount);
    MidiPartValues::applyStored(*this, publicCount);
}

bool MidiTransformer::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    MidiPartValues::applyStored(*this, publicCount);
    // The rate is taken only when it is positive; otherwise the previous one (44100 at first)
    // stays.
    if (streamInfo && streamInfo->getSampleRate() > 0.0f)
        sampleRate = streamInfo->getSampleRate();
    return true;
}

void MidiTransformer::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= totalCount)
        return;
    x = unit(x);
    qxDSP::setParameter(index, x);
    switch (index) {
    case MT::Input:
        input = indexOf(table, index, x);
        break;
    case MT::Output:
        output = indexOf(table, index, x);
        break;
    case MT::Convert:
        convert = indexOf(table, index, x);
        break;
    case MT::Random:
        // Random is halved, so the factor applied to the random term stays within 0..0.5.
        randomAmount = x * 0.5f;
        break;
    case MT::Smooth:
        smoothing = x;
        break;
    default:
        // X0..Y3 fill points[0..7] in row order, so points[2i] is an X and points[2i+1] its Y.
        points[index - MT::X0] = x;
        break;
    }
}

void MidiTransformer::remember(const uint8_t* bytes)
{
    // Reduces the event to a display kind and up to two numbers for the editor text; event types
    // not listed leave ShowNone.
    uint32_t shown = ShowNone;
    int32_t a = 0, b = 0;
    const uint8_t type = bytes[0];
    switch (type >> 4) {
    case 0x1:
    case 0x6: {
        const NoteRecord n = NoteRecord::from(bytes);
        shown = ShowNote;
        a = MidiPartValues::addSaturated(n.pitchOffset, n.key);
        b = n.velocity;
        break;
    }
    case 0x8:
        shown = ShowNoteOff;
        a = bytes[1];
        break;
    case 0x9:
        // A plain note-on with velocity 0 is shown as a note-off.
        shown = bytes[2] ? ShowNote : ShowNoteOff;
        a = bytes[1];
        b = bytes[2];
        break;
    case 0xB:
        shown = ShowController;
        a = bytes[1];
        b = bytes[2];
        break;
    case 0xD:
        shown = ShowPressure;
        a = bytes[1];
        break;
    case 0xE:
        shown = ShowBend;
        // Plain bend bytes carry 7 bits each: a = LSB + 128 * MSB, 0..16383, later shown minus
        // 8192.
        a = bytes[1] + 128 * bytes[2];
        break;
    default:
        if (type == MidiRecord::kPitch) {
            const float v = (PitchRecord::from(bytes).position + 1.0f) * 0.5f;
            shown = ShowBend;
            // Maps the record's -1..+1 position onto the same 0..16383 scale: position 0 gives v
            // 0.5, then 0 + 8192, shown as 0.
            a = int32_t(v * 16383.0f - 8191.5f) + 8192;
        }
        break;
    }
    // Packs the kind into the top byte, a into bits 16..47 and b into the low 16 bits, so the
    // editor reads one consistent value.
    lastEvent = uint64_t(shown) << 56 | uint64_t(uint32_t(a)) << 16 | uint64_t(uint16_t(b));
}

void MidiTransformer::generate(int32_t kind, float v)
{
    switch (kind) {
    case MT::NotePitch:
    case MT::NoteVelocity: {
        NoteRecord n;
        // For NotePitch the value picks the key at velocity 80; for NoteVelocity key 60 gets
        // velocity 1..127 (v 0 gives 1, v 1 gives 127).
        n.key = kind == MT::NotePitch ? byteOf(v) : 60;
        n.velocity = kind == MT::NotePitch ? 80 : uint8_t(int32_t(126.0f * v + 1.5f));
        n.level = 1.0f;
        // Marked one-shot because generate sends no note-off for it.
        n.oneShot = 1;
        forward(n.bytes());
        break;
    }
    case MT::PitchBend: {
        PitchRecord p;
        p.type = MidiRecord::kPitch;
        // Bend range and fine offset come from the last pitch record midiEvent saw (2, 2 and 0
        // before any).
        p.rangeUp = bendUp;
        p.rangeDown = bendDown;
        p.pitchOffset = bendFine;
        p.position = 2.0f * v - 1.0f;
        forward(p.bytes());
        break;
    }
    case MT::Pressure: {
        const uint8_t m[3] = {0xD0, byteOf(v), 0};
        forward(m);
        break;
    }
    default: {
        // Controller kinds send their number from kControllerOf under status 0xB0.
        const uint8_t m[3] = {MidiRecord::kController, kControllerOf[kind], byteOf(v)};
        forward(m);
        break;
    }
    }
}

void MidiTransformer::rewrite(const uint8_t* bytes, int32_t kind, float f)
{
    float e = current;
    // In Offset mode, current acts as a bias around 0.5: current 0.75 and f 0.4 give 0.9, while
    // current 0.5 leaves f unchanged.
    if (convert == MT::Offset)
        e = clampUnit(2.0f * current + f - 1.0f);
    // The event is copied at its own size (32 bytes for note records, 12 for pitch records, 3
    // otherwise) into a zeroed 32-byte buffer, so every kind can be patched in place.
    uint8_t out[MidiRecord::kNoteSize] = {};
    const uint8_t high = bytes[0] >> 4;
    const bool note = high == 0x1 || high == 0x6;
    std::memcpy(out, bytes, note ? size_t(MidiRecord::kNoteSize)
                                 : bytes[0] == MidiRecord::kPitch ? size_t(MidiRecord::kPitchSize) : 3);
    switch (kind) {
    case MT::NotePitch: {
        NoteRecord n = NoteRecord::from(out);
        // Sets pitchOffset so that key plus offset lands on round(127 * e): e 0.5 with key 60
        // gives 64 - 60 = 4.
        n.pitchOffset = int32_t(127.0f * e + 0.5f) - n.key;
        std::memcpy(out, &n, sizeof n);
        break;
    }
    case MT::PitchBend:
        if (bytes[0] == MidiRecord::kPitch) {
            const float position = 2.0f * e - 1.0f;
            // A pitch record keeps its position at byte 4, after the four header bytes.
            std::memcpy(out + 4, &position, 4);
        } else {
            // For plain bend, 0..1 becomes 0..16383 split into two 7-bit bytes; e 1 gives 127 and
            // 127.
            const int32_t v = int32_t(e * 16383.0f + 0.5f);
            out[1] = uint8_t(v & 127);
            out[2] = uint8_t(v >> 7);
        }
        break;
    case MT::Pressure:
        out[1] = byteOf(e);
        break;
    default:
        // Controller values and the velocity byte of a note record both sit at byte 2, so
        // NoteVelocity and the controller kinds share this branch.
        out[2] = byteOf(e);
        break;
    }
    forward(out);
}

bool MidiTransformer::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    if (!bytes)
        return true;
    // Every event is remembered for display, including those dropped below.
    remember(bytes);
    // Read once; every later use in this call sees the same Input and Output.
    const int32_t in = input;
    const int32_t out = output;
    float f = 0.0f;
    int32_t kind = -1; // the event's kind; the note kinds both match a note
    const uint8_t high = bytes[0] >> 4;
    if (high == 0x1 || high == 0x6) {
        const NoteRecord n = NoteRecord::from(bytes);
        // A note record yields either its pitch ((key + offset) / 127) or its velocity (1..127
        // onto 0..1), depending on Input; both set kind NoteVelocity, which isKind matches against
        // either note kind.
        f = in == MT::NotePitch ? float(int64_t(n.key) + n.pitchOffset) / 127.0f : float(n.velocity - 1) / 126.0f;
        kind = MT::NoteVelocity;
    } else if (bytes[0] == MidiRecord::kPitch) {
        const PitchRecord p = PitchRecord::from(bytes);
        f = (p.position + 1.0f) * 0.5f;
        // Bend ranges and fine offset are kept for the pitch records generate builds later.
        bendUp = p.rangeUp;
        bendDown = p.rangeDown;
        bendFine = p.pitchOffset;
        kind = MT::PitchBend;
    } else if (high == 0xB) {
        f = float(bytes[2]) / 127.0f;
        // Only the five controller numbers in kControllerOf get a kind; other controllers, plain
        // note-ons and note-offs keep -1 and pass through untouched.
        for (int32_t k = MT::ModWheel; k <= MT::Soft; ++k)
            if (kControllerOf[k] == bytes[1])
                kind = k;
    } else if (high == 0xD) {
        f = float(bytes[1]) / 127.0f;
        kind = MT::Pressure;
    } else if (high == 0xE) {
        const int32_t v = bytes[1] + 128 * bytes[2] - 8192;
        // Centre 8192 maps to 0.5, and -8192 gives 0. The upper half is scaled by 16128, so
        // anything above +8064 reaches 1.0, and +4032 gives 0.75.
        f = v > 8064 ? 1.0f : v > 0 ? float(v) / 16128.0f + 0.5f : float(v) / 16384.0f + 0.5f;
        kind = MT::PitchBend;
    }
    auto isKind = [kind](int32_t k) {
        if (kind == MT::NoteVelocity)
            return k == MT::NotePitch || k == MT::NoteVelocity;
        return k == kind;
    };
    // A non-finite value, such as a NaN position in a pitch record, also passes through unchanged.
    if (kind < 0 || !std::isfinite(f)) {
        forward(bytes);
        return true;
    }
    f = clampUnit(f);
    const int32_t mode = convert;
    if (isKind(in)) {
        lastInput = f;
        float x[4], y[4];
        for (int32_t i = 0; i < 4; ++i) {
            x[i] = points[2 * i];
            y[i] = points[2 * i + 1];
        }
        // An event of the Input kind whose f lies outside X0..X3 is not forwarded at all.
        if (f < x[0] || f > x[3])
            return true; // outside the curve: dropped
        // With the default X points 0, 0.3, 0.7 and 1, f 0.5 falls in segment 1; its width is 0.4,
        // so the value is 0.3 + 0.4 * 0.2 / 0.4 = 0.5.
        const int32_t s = f < x[1] ? 0 : f < x[2] ? 1 : 2;
        const float width = x[s + 1] - x[s];
        // A zero-width segment yields its left Y.
        float value = y[s] + (width != 0.0f ? (y[s + 1] - y[s]) * (f - x[s]) / width : 0.0f);
        value += (float(rng.next()) * 2.0f / 32767.0f - 1.0f) * float(randomAmount);
        value = clampUnit(value);
        target = value;
        // Without smoothing the output jumps to the new value; otherwise current stays where it is
        // and process glides it toward target.
        if (float(smoothing) < 0.01f)
            current = value;
        lastOutput = current;
        // ConvertOn emits a new event of the Output kind, and ConvertOff rewrites this event in
        // its own kind. Replace and Offset rewrite it only when Output names the same kind, and
        // pass it on otherwise.
        if (mode == MT::ConvertOn)
            generate(out, current);
        else if (mode == MT::ConvertOff)
            rewrite(bytes, in, f);
        else if (isKind(out))
            rewrite(bytes, out, f);
        else
            forward(bytes);
        return true;
    }
    // Events of the Output kind that are not of the Input kind are rewritten from the last curve
    // value in Replace and Offset modes, so one kind's curve drives another kind's events.
    if (isKind(out) && (mode == MT::Replace || mode == MT::Offset)) {
        rewrite(bytes, out, f);
        return true;
    }
    forward(bytes);
    return true;
}

int64_t MidiTransformer::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    Q2MidiPart::process(context, channels, frames, flags, offset);
    const float s = smoothing;
    if (s < 0.01f || current == target)
        return 0;
    // Glide speed per sample: Smooth 0.5 at 44100 Hz gives k = 1 / (100 * 0.25 * 44100 + 1), about
    // 9.1e-7, so a full 0..1 glide lasts about 1.1 million samples, some 25 seconds.
    const float k = 1.0f / (100.0f * s * s * sampleRate + 1.0f);
    const float stepMax = float(frames) * k;
    const float d = target - current;
    // Moves linearly by at most stepMax per block and lands exactly on target.
    current = std::fabs(d) <= stepMax ? target : current + (d > 0.0f ? stepMax : -stepMax);
    lastOutput = current;
    const int32_t mode = convert;
    // The regenerated kind follows the mode: ConvertOff replays the Input kind, ConvertOn the
    // Output kind, and Replace and Offset none.
    const int32_t kind = mode == MT::ConvertOff ? int32_t(input) : mode == MT::ConvertOn ? int32_t(output) : -1;
    // Note kinds are skipped, since generate would send a new note every block; only bend,
    // pressure and controllers follow the glide.
    if (kind > MT::NoteVelocity)
        generate(kind, current);
    return 0;
}

void* MidiTransformer::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    // Returns the last curve input and output as two floats, 8 bytes.
    if (id == kValuesProperty) {
        valuesOut[0] = lastInput;
        valuesOut[1] = lastOutput;
        n = 8;
        return valuesOut;
    }
    if (id != kEventTextProperty)
        return Q2MidiPart::getProperty(id, size);
    const uint64_t e = lastEvent;
    // The 32-bit a comes back signed through the int32 cast; b is the low 16 bits.
    const int32_t a = int32_t(uint32_t(e >> 16));
    const int32_t b = int32_t(e & 0xFFFF);
    switch (e >> 56) {
    case ShowNote:
        zel::snprintfC(text, sizeof text, "Note %d, vel = %d", a, b);
        break;
    case ShowNoteOff:
        zel::snprintfC(text, sizeof text, "Note Off %d", a);
        break;
    case ShowBend:
        zel::snprintfC(text, sizeof text, "Pitch Bend = %d", a - 8192);
        break;
    case ShowController:
        zel::snprintfC(text, sizeof text, "Controller %d = %d", a, b);
        break;
    case ShowPressure:
        zel::snprintfC(text, sizeof text, "Aftertouch = %d", a);
        break;
    default:
        text[0] = 0;
        break;
    }
    // The size counts the terminating zero; each call reuses the same text buffer.
    n = int32_t(std::strlen(text)) + 1;
    return text;
}

} // namespace Zel::Q2
