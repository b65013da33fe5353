/*
 * A part that leaves its buffers untouched and ignores MIDI; its process only marks the output
 * audible when the input is, and create builds one for a factory.
 */
#include "Q2Part.h"

namespace Zel::Q2 {

Q2Part::Q2Part(qxDSP* parent, qxStreamInfo* streamInfo) : qxDSP(parent, streamInfo) {}

int64_t Q2Part::process(float**, float**, int32_t, uint32_t* flags, int32_t)
{
    if (flags && !(*flags & zelPlugin::kProcessInputSilent))
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return 0;
}

bool Q2Part::midiEvent(const uint8_t*, int32_t, uint8_t) { return false; }

qxDSP* Q2Part::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new Q2Part(parent, streamInfo); }

} // namespace Zel::Q2
