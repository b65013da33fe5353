#pragma once
#include "DiffuserDelay.h"

namespace Zel::Q2 {

// The diffuser delay with a free time, a low cut on the taps, width and
// pan, type "DiffusorDelayMKII".
class DiffusorDelayMKII : public DiffuserDelayBody {
public:
    enum Parameter : int32_t { Mix, Sync, Delay, Fdbk, HiDamp, LoCut, Pan, Width, Diffusion, kParameterCount };

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    DiffusorDelayMKII(qxDSP* parent, qxStreamInfo* streamInfo);
    // Row 2 answers the note list while synced, the free type otherwise.
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;

private:
    qxParameterDescriptor descriptors[kParameterCount];
    qxParameterDescriptor freeDescriptor;
};

} // namespace Zel::Q2
