#pragma once
#include "pluginterfaces/base/ibstream.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

class CTessalinePlugin;
namespace zelPlugin {
class IDSPInterface;
class IRTASGUIInterface;
}

// The state stream that processor and controller write and read: parameter
// count and values, then size-prefixed records (plug-in chunk, MIDI chunk,
// editor state, one per property the DSP lists), little-endian, no header.
namespace zelVst {

// What a stream is read from and written to; any may be null.
struct StateTarget {
    CTessalinePlugin* plugin = nullptr;
    zelPlugin::IDSPInterface* dsp = nullptr;
    zelPlugin::IRTASGUIInterface* editor = nullptr;
};

// Where a "VstW" state continues.
constexpr int32_t kProcessorVstwOffset = 192;
constexpr int32_t kControllerVstwOffset = 64;
// Where a "CcnK" state keeps the parameter count.
constexpr int32_t kCcnkCountOffset = 76;

struct StateSpan {
    const char* data = nullptr;
    int32_t size = 0;
};

struct ParsedState {
    int32_t count = 0;
    const char* values = nullptr; // count little-endian floats
    StateSpan chunk, midi, editor;
    std::vector<StateSpan> properties; // in the DSP's list order; missing ones empty
};

// The DSP's persistent property ids, in list order.
std::vector<uint32_t> listedProperties(zelPlugin::IDSPInterface* dsp);

QByteArray writeState(const StateTarget& target);
// The stream from its position to its end; false when it cannot be read.
bool readStream(Steinberg::IBStream* stream, QByteArray& bytes);
// Checks the whole stream: a stream may end at a record boundary (the
// remaining records are empty); a cut inside a field, a negative size or a
// size past the end refuses it.
bool parseState(const QByteArray& bytes, int32_t vstwOffset, size_t propertyCount, ParsedState& out);
// Applies a checked stream in order: ['sess'], chunk as 'chna', 'midi',
// [editor state], properties, values (a NaN value leaves its parameter
// alone), 'plfi'.
void applyState(const ParsedState& state, const StateTarget& target, const std::vector<uint32_t>& properties,
                bool processor, bool isPreset);

} // namespace zelVst
