#pragma once
#include <cstdint>

class qxDSP;

namespace Zel::Q2 {

// The level of a new note a sequencer part records or inserts: the int32
// 'dfvl' answer of the engine instance that owns the part's patch × 1/127,
// or 1 when it gives no 4-byte answer. Editor thread.
float defaultNoteLevel(qxDSP* part);

} // namespace Zel::Q2
