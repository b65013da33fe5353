#pragma once
#include <cstdint>
#include <vector>

#include "Doc/DocumentObject.h"
#include "Doc/TrackDoc.h"
#include "File/ObservedSubject.h"

// Events of the arranger; each keeps its track alive.
class AddedTrackEvent : public Event {
public:
    AddedTrackEvent(int32_t index, ref_ptr<TrackDoc> track) : index(index), track(std::move(track)) {}
    int32_t index;
    ref_ptr<TrackDoc> track;
};
// Sent while the track is still at its index.
class RemoveTrackEvent : public Event {
public:
    RemoveTrackEvent(int32_t index, ref_ptr<TrackDoc> track) : index(index), track(std::move(track)) {}
    int32_t index;
    ref_ptr<TrackDoc> track;
};
class RemovedTrackEvent : public Event {
public:
    RemovedTrackEvent(int32_t index, ref_ptr<TrackDoc> track) : index(index), track(std::move(track)) {}
    int32_t index;
    ref_ptr<TrackDoc> track;
};
// Sent by the command that sets the three ducking values.
class DuckingChangedEvent : public Event {};

// The tracks of an arrangement, in order, and the arrangement's ducking
// settings. Observes every track it holds and passes the tracks' events on
// as ChildChangedEvent. Written as "Arranger".
class ArrangerDoc : public DocumentObject, public Observer {
public:
    ArrangerDoc();
    // Stops observing the tracks.
    ~ArrangerDoc() override;

    void registerUids(CommandManager* manager) override;
    const char* elementName() const override { return "Arranger"; }
    // "uid", the ducking values, then every track's element.
    void writeAttributes(XmlWriter& writer) override;
    // Tracks are appended without events.
    void readXml(const Zel::Q2::XmlNode* element) override;
    ref_ptr<DocumentObject> child(int index) override;
    int childCount() override;

    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    // Null for an index outside the list.
    ref_ptr<TrackDoc> Track(int32_t index) const;
    int32_t trackCount() const { return int32_t(_tracks.size()); }
    int32_t indexOfTrack(const TrackDoc* track) const;

    // trackIdx = trackCount() appends. -971 without a track or for an index
    // outside 0 .. trackCount().
    ErrorCode _addTrack(ref_ptr<TrackDoc> track, int32_t trackIdx);
    // The removed track (the caller's reference); null for a bad index.
    ref_ptr<TrackDoc> _removeTrack(int32_t index);

    bool duckingOn = false;
    float duckingLevel = 0.0f;
    float duckingLength = 0.0f;

private:
    bool validIndex(int32_t index) const { return index >= 0 && index < trackCount(); }

    std::vector<ref_ptr<TrackDoc>> _tracks;
};
