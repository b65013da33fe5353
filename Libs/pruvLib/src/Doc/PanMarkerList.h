#pragma once
#include "Doc/VolumeMarkerList.h"

// A pan envelope: point Gains are pan positions from 0.0 to 2.0, 1.0 the
// centre. Points are of Type 0 or 6. The virtual start and end points sit
// at the centre.
class PanMarkerList : public VolumeMarkerList {
public:
    explicit PanMarkerList(MarkerListParent* parent);
    ~PanMarkerList() override;

    const char* elementName() const override { return "PanMarkerList"; }
    int32_t TypeAt(int32_t) const override { return 0; }
    // The raw pan value at position (0 <= position < length), else 1.0.
    float ValueAt(int32_t position) const override;
    int32_t DefaultType() const override { return 0; }
    // Only Type 0 is accepted (-971 otherwise).
    int32_t _addMarker(int32_t locator, float value, int32_t type) override;

    // As _renderEnvelope, with the pan law: an entry's largest raw value v
    // gives e = v - pan; even channels are multiplied by e limited to 0..1,
    // odd channels by 2 - e limited to 0..1 (a single channel by e).
    virtual int32_t _renderPan(int32_t stepDen, int32_t stepNum, int32_t phase, int32_t count, float** outputs,
                               int32_t channels, int32_t origin, int32_t offset, int32_t unit, float pan) const;
    // Type 0 or 6, else -971.
    virtual ErrorCode _setPanType(int32_t index, int32_t type);
    // 0.0 .. 2.0, else -971.
    virtual ErrorCode _setPanValue(int32_t index, float value);

    // raw: multiplies channel 0 by the plain pan values. Otherwise the
    // balance law: between two points an even channel follows the curve
    // from e0 to e1 and an odd channel from 2 - e0 to 2 - e1 (e = Gain - pan),
    // each factor limited to 0..1. 0, or the code of a failing span.
    ErrorCode applyPan(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset, int32_t channels,
                       bool raw, float pan) const;

protected:
    // Stored points keep the Types the pan mutators allow (0 and 6).
    int32_t _addStoredMarker(int32_t locator, float gain, int32_t type) override;
    ErrorCode applyPanFrames(int32_t start, int32_t length, float* const* dst, int32_t offset, int32_t channels,
                             bool raw, float pan) const;
};
