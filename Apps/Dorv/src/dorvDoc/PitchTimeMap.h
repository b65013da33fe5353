#pragma once
#include <cstdint>
#include <vector>

#include "Doc/VolumeMarkerList.h"

// The time map of a pitch list: points (Locator p, Gain r) give a playback
// rate r at source frame p, changing linearly between points, from a start
// point (0, 1) to an end point (length, 1). forward maps a source frame to
// output time, inverse output time to a source frame. A cursor only moves
// forward and holds the list's reader lock while it lives. Loader thread.
class PitchTimeMap {
public:
    PitchTimeMap(const ref_ptr<VolumeMarkerList>& list, int32_t length);
    ~PitchTimeMap();
    PitchTimeMap(const PitchTimeMap&) = delete;
    PitchTimeMap& operator=(const PitchTimeMap&) = delete;

    // F(x); past the end the total duration; x itself without points.
    double forward(double x);
    // G(y); past the total the length; y itself without points.
    double inverse(double y);

private:
    struct Point {
        double p;
        double r;
    };
    double duration(size_t segment) const;

    ref_ptr<VolumeMarkerList> _list;
    double _length;
    std::vector<Point> _points;
    size_t _segment = 0; // left point of the current segment
    double _time = 0.0;  // output time before it
};
