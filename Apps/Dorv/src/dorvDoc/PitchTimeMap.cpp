/*
 * Builds a piecewise-linear rate curve from the marker list and integrates it to convert between
 * source frames and output time. duration gives one segment's output time: Δp/r at constant rate,
 * else ln(r_b/r_a)/k with k the slope of the rate. forward and inverse share the cursor (_segment,
 * _time), which never moves back, so arguments must not decrease across calls.
 */
#include "dorvDoc/PitchTimeMap.h"

#include <cmath>

PitchTimeMap::PitchTimeMap(const ref_ptr<VolumeMarkerList>& list, int32_t length) : _list(list), _length(length)
{
    // The read lock stays held until the destructor, even when the list is empty.
    _list->lockRead();
    const int32_t count = _list->MarkerCount();
    if (count == 0)
        return;
    // The (0, 1) start point is added only when the first marker is not already at frame 0.
    if (_list->Marker(0).Locator != 0)
        _points.push_back({0.0, 1.0});
    for (int32_t i = 0; i < count; ++i) {
        const VolumeMarker m = _list->Marker(i);
        // Markers at or past length are dropped, and the (length, 1) end point follows them.
        if (m.Locator < length)
            _points.push_back({double(m.Locator), double(m.Gain)});
    }
    _points.push_back({double(length), 1.0});
}

PitchTimeMap::~PitchTimeMap() { _list->unlockRead(); }

double PitchTimeMap::duration(size_t segment) const
{
    const Point& a = _points[segment];
    const Point& b = _points[segment + 1];
    if (a.r == b.r)
        return (b.p - a.p) / a.r;
    const double k = (b.r - a.r) / (b.p - a.p);
    // Example: with a = (0, 1) and b = (100, 2), k = 0.01 and the duration is ln 2 / 0.01 ≈ 69.3.
    return std::log((a.r + k * (b.p - a.p)) / a.r) / k;
}

double PitchTimeMap::forward(double x)
{
    if (_points.empty())
        return x;
    const size_t segments = _points.size() - 1;
    while (_segment < segments && _points[_segment + 1].p < x) {
        _time += duration(_segment);
        ++_segment;
    }
    if (_segment >= segments)
        return _time;
    const Point& a = _points[_segment];
    const Point& b = _points[_segment + 1];
    if (a.r == b.r)
        return _time + (x - a.p) / a.r;
    const double k = (b.r - a.r) / (b.p - a.p);
    return _time + std::log((a.r + k * (x - a.p)) / a.r) / k;
}

double PitchTimeMap::inverse(double y)
{
    if (_points.empty())
        return y;
    const size_t segments = _points.size() - 1;
    while (_segment < segments && _time + duration(_segment) < y) {
        _time += duration(_segment);
        ++_segment;
    }
    if (_segment >= segments)
        return _length;
    const Point& a = _points[_segment];
    const Point& b = _points[_segment + 1];
    if (a.r == b.r)
        return a.p + a.r * (y - _time);
    const double k = (b.r - a.r) / (b.p - a.p);
    // Solves y - _time = ln(1 + k(x - a.p)/a.r)/k for x, undoing the log form in forward.
    return a.p + (std::exp(k * (y - _time)) - 1.0) * a.r / k;
}
