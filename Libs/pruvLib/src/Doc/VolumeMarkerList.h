#pragma once
#include "Doc/MarkerList.h"
#include "Doc/VolumeMarker.h"

class ChannelBuffer;
class VolumeMarkerList;

// Sent through the parent for every volume or pan point that changed; keeps
// the list alive until the event is deleted.
class VolumeMarkerChangedEvent : public Event {
public:
    VolumeMarkerChangedEvent(int32_t index, ref_ptr<VolumeMarkerList> list);
    ~VolumeMarkerChangedEvent() override;
    int32_t index;
    ref_ptr<VolumeMarkerList> list;
};

// A volume envelope: points (VolumeMarker) within the parent's length, with
// two virtual points that bound it: one at 0 (DefaultType, StartValue) and
// one at the parent's length (DefaultType, EndValue). Always bounded. Points
// are never reordered by a mutator.
//
// applyVolume, ValueRange, the renderings, hasMarkersInRange, copyTo (as
// source) and equals take the reader lock; the mutators take the writer
// lock; TypeAt, Marker and MarkerCount take none.
class VolumeMarkerList : public MarkerList<VolumeMarker> {
public:
    explicit VolumeMarkerList(MarkerListParent* parent);
    ~VolumeMarkerList() override;

    const char* elementName() const override { return "VolumeMarkerList"; }
    // "uid", then a "VolumeMarker" element per point (Locator, Gain, Type, and
    // the stretches when not 0).
    void writeAttributes(XmlWriter& writer) override;
    // Reads "uid" and adds every "VolumeMarker"; a refused point stops the
    // load with its code.
    void readXml(const Zel::Q2::XmlNode* element) override;
    // The parent's _updateChannels, then one VolumeMarkerChangedEvent per
    // index to the parent's observers.
    void _markersChanged(int32_t first, int32_t last) override;

    // The Type of a point exactly at position, the last point's Type after
    // the last point, else DefaultType.
    virtual int32_t TypeAt(int32_t position) const;
    // The envelope at position (0 <= position < length), else 0.0.
    virtual float ValueAt(int32_t position) const;
    // The smallest and largest value of ValueAt (times other's ValueAt when
    // other is given) over start .. start + length - 1. Answers 0.
    virtual ErrorCode ValueRange(int32_t start, int32_t length, float& min, float& max,
                                 ref_ptr<VolumeMarkerList> other) const;
    // Multiplies length frames from buffer frame offset, first channels
    // channels, by the envelope at start .. start + length - 1, corners
    // rounded. 0, or the code of a failing span (-951).
    virtual ErrorCode applyVolume(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                                  int32_t channels) const;
    // The library's default point type.
    virtual int32_t DefaultType() const;
    // The value before the first point and at the parent's end.
    virtual float StartValue() const { return 1.0f; }
    virtual float EndValue() const { return 1.0f; }
    // Multiplies count entries of each of the channels arrays by the largest
    // envelope value over each entry's window (see renderEntries). Answers
    // the entries processed.
    virtual int32_t _renderEnvelope(int32_t stepDen, int32_t stepNum, int32_t phase, int32_t count, float** outputs,
                                    int32_t channels, int32_t origin, int32_t offset, int32_t unit) const;
    // Inserts a point with both stretches 0: its index, or -971 / -988.
    virtual int32_t _addMarker(int32_t locator, float gain, int32_t type);
    // -971 bad index; -988 outside 0..length or not strictly between the
    // neighbours; else 0.
    virtual ErrorCode _setMarkerLocator(int32_t index, int32_t locator);
    // -971 bad index; else 0. The Type is not checked here.
    virtual ErrorCode _setMarkerGain(int32_t index, float gain);
    virtual ErrorCode _setMarkerType(int32_t index, int32_t type);
    virtual ErrorCode _setMarkerStretchHor(int32_t index, float value);
    virtual ErrorCode _setMarkerStretchVer(int32_t index, float value);

    // Inserts the point unchanged: its index, or -971 / -988.
    int32_t _insertMarker(const VolumeMarker& point);
    ErrorCode copyTo(ref_ptr<VolumeMarkerList> target) const;
    // Same count and pairwise equal stored fields.
    bool equals(ref_ptr<VolumeMarkerList> other) const;
    // Removes all points; announces nothing.
    void clear();

protected:
    void markerMoved(VolumeMarker& marker) override { marker.resetCache(); }

    // Adds a point read from a document.
    virtual int32_t _addStoredMarker(int32_t locator, float gain, int32_t type);

    // applyVolume on plain per-channel arrays (no allocation).
    ErrorCode applyEnvelope(int32_t start, int32_t length, float* const* dst, int32_t offset,
                            int32_t channels) const;

    // Walks display windows over an envelope; shared by the volume and pan
    // renderings. Entry e covers a window of samples that starts where the
    // previous one ended; next() answers the largest raw envelope value over
    // the next window, and atEnd() tells whether that window reached the
    // parent's end.
    class WindowWalker {
    public:
        WindowWalker(const VolumeMarkerList& list, const VolumeMarker& startPoint, const VolumeMarker& endPoint,
                     int32_t stepDen, int32_t stepNum, int32_t phase, int32_t origin, int32_t offset, int32_t unit);
        float next();
        bool atEnd() const { return _atEnd; }

    private:
        const VolumeMarker& left() const;
        const VolumeMarker& right() const;
        void findSegment(int64_t position);
        float evaluate(int64_t position) const;

        const VolumeMarkerList& _list;
        const VolumeMarker& _startPoint;
        const VolumeMarker& _endPoint;
        int64_t _length;
        int64_t _stepDen;
        int64_t _stepNum;
        int64_t _phase;
        int64_t _base;
        int64_t _unit;
        int64_t _h = 0;
        int32_t _segment = -2; // index of the left point; -1 the start point; -2 not found yet
        bool _atEnd = false;
    };

    // Evaluates the pair (left, right) at x on a one-frame buffer holding 1.0.
    static float pointValue(const VolumeMarker& left, const VolumeMarker& right, int32_t x);

private:
    static void readPoint(const Zel::Q2::XmlNode* element, void* list);
    template <class V>
    ErrorCode setField(int32_t index, V VolumeMarker::*field, V value);
};

// A volume list that is nobody's own list: the extra envelope of a parent,
// or an envelope with a private parent that it keeps alive (owner). It
// announces changes only as its parent's extra list.
class TmpVolumeMarkerList : public VolumeMarkerList {
public:
    explicit TmpVolumeMarkerList(MarkerListParent* parent = nullptr);
    ~TmpVolumeMarkerList() override;

    void _markersChanged(int32_t first, int32_t last) override;

    // Makes owner the list's parent and keeps it alive. Call once, right
    // after construction.
    void setOwner(ref_ptr<MarkerListParent> owner);
    MarkerListParent* owner() const;

private:
    ref_ptr<MarkerListParent> _owner;
};
