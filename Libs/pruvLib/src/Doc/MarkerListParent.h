#pragma once
#include "Doc/DocumentObject.h"
#include "Doc/PanMarkerList.h"
#include "Doc/TextMarkerList.h"
#include "Doc/VolumeMarkerList.h"

class ChannelBuffer;

// A document with a length in samples that can be read as audio.
class TimeDocumentObject : public DocumentObject {
public:
    // Length in samples.
    virtual int32_t Length() const = 0;
    // Reads length frames from start into dstchannels at frame offset;
    // answers the frames read.
    virtual int32_t read(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset) = 0;
};

// Base of every document that owns marker lists: a text-marker list, a
// volume envelope, a pan envelope and, optionally, an extra volume envelope
// that multiplies the first. The lists point back to the parent for its
// length and announce their changes through the parent's observers.
class MarkerListParent : public TimeDocumentObject {
public:
    // Clips bound their text markers to 0..Length, tracks do not.
    explicit MarkerListParent(bool textMarkersBounded);
    // Releases the extra, pan, volume and text lists (in that order); lists
    // that outlive the parent lose their parent pointer.
    ~MarkerListParent() override;
    MarkerListParent(const MarkerListParent&) = delete;
    MarkerListParent& operator=(const MarkerListParent&) = delete;

    // The parent's own uid, then the volume, pan and text lists.
    void registerUids(CommandManager* manager) override;

    // Multiplies the envelopes into display arrays: the volume list, the
    // extra list, then (two or more channels, and unless there are no pan
    // points and Pan() is 0) the pan list with Pan().
    virtual ErrorCode _renderEnvelopes(int32_t stepDen, int32_t stepNum, int32_t phase, int32_t count,
                                       float** outputs, int32_t channels, int32_t origin, int32_t offset,
                                       int32_t unit);
    // True when any envelope has a point.
    virtual bool needsVolume();
    virtual int32_t VolumeMarkerListCount() { return 2; }
    // 0: the volume list, 1: the pan list, otherwise null.
    virtual ref_ptr<VolumeMarkerList> VolumeMarkers(int32_t kind);
    // The largest envelope gain over the range (both volume lists).
    virtual float VolumeAt(int32_t start, int32_t length);
    // The largest pan value over the range, minus Pan().
    virtual float PanAt(int32_t start, int32_t length);
    // The document's pan offset.
    virtual float Pan() { return 0.0f; }
    // Called by a volume or pan list before it announces a change.
    virtual void _updateChannels() {}

    ref_ptr<TextMarkerList> TextMarkers() const { return _textMarkers; }
    ref_ptr<VolumeMarkerList> VolMarkers() const { return _volumeMarkers; }
    ref_ptr<PanMarkerList> PanMarkers() const { return _panMarkers; }
    ref_ptr<VolumeMarkerList> ExtraVolumeMarkers() const { return _extraVolumeMarkers; }
    // Sets (or, with null, removes) the extra volume list. A list without a
    // parent gets this one.
    void setExtraVolumeMarkers(ref_ptr<VolumeMarkerList> list);

    // True when a text marker, volume point or pan point lies after
    // position (each list under its reader lock). Asked before the document
    // shrinks to end at position: a marker at the old end counts too.
    bool hasMarkersAfter(int32_t position) const;

private:
    ref_ptr<TextMarkerList> _textMarkers;
    ref_ptr<VolumeMarkerList> _volumeMarkers;
    ref_ptr<PanMarkerList> _panMarkers;
    ref_ptr<VolumeMarkerList> _extraVolumeMarkers;
};
