/*
 * Keeps an ordered list of tracks and the arrangement's ducking values, observes each track it
 * holds and resends the tracks' events to its own observers as ChildChangedEvent. _addTrack and
 * _removeTrack change the list and wrap the change in events: AddedTrackEvent after an insert,
 * RemoveTrackEvent before an erase and RemovedTrackEvent after it. readXml collects the track
 * elements into a local list through a handler table, and only after every handler has run does it
 * attach the tracks and append them, with no events.
 */
#include "Doc/ArrangerDoc.h"

#include <algorithm>

ArrangerDoc::ArrangerDoc() = default;

ArrangerDoc::~ArrangerDoc()
{
    for (const ref_ptr<TrackDoc>& track : _tracks)
        track->detach(this); // -1000 for a track held twice, detached already
}

// Registers this object's uid first, then each track's uid in list order.
void ArrangerDoc::registerUids(CommandManager* manager)
{
    DocumentObject::registerUids(manager);
    for (const ref_ptr<TrackDoc>& track : _tracks)
        track->registerUids(manager);
}

// Reaches the list only through Track, so an index outside the list gives null.
ref_ptr<DocumentObject> ArrangerDoc::child(int index) { return Track(index); }

int ArrangerDoc::childCount() { return trackCount(); }

ref_ptr<TrackDoc> ArrangerDoc::Track(int32_t index) const
{
    return validIndex(index) ? _tracks[size_t(index)] : nullptr;
}

int32_t ArrangerDoc::indexOfTrack(const TrackDoc* track) const
{
    for (size_t i = 0; i < _tracks.size(); ++i)
        if (_tracks[i].get() == track)
            return int32_t(i);
    return -1;
}

// Every event that arrives, whatever its kind, is wrapped with its subject and sent on; the answer
// is always 0.
ErrorCode ArrangerDoc::handle(ObservedSubject* subject, Event* event)
{
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

ErrorCode ArrangerDoc::_addTrack(ref_ptr<TrackDoc> track, int32_t trackIdx)
{
    // trackIdx may equal trackCount(): with 3 tracks, 3 appends and 4 is refused.
    if (!track || trackIdx < 0 || trackIdx > trackCount())
        return Err::InvalidArgument;
    _tracks.insert(_tracks.begin() + trackIdx, track);
    track->attach(this); // -999 when another entry holds it already
    notify(new AddedTrackEvent(trackIdx, track));
    return 0;
}

ref_ptr<TrackDoc> ArrangerDoc::_removeTrack(int32_t index)
{
    if (!validIndex(index))
        return nullptr;
    // The local reference keeps the track alive through the erase, so it can be returned.
    ref_ptr<TrackDoc> track = _tracks[size_t(index)];
    notify(new RemoveTrackEvent(index, track));
    // A handler may have changed the list meanwhile.
    if (!validIndex(index) || _tracks[size_t(index)] != track)
        index = indexOfTrack(track.get());
    // A handler removed the track, so nothing is erased and null is returned.
    if (index < 0)
        return nullptr;
    _tracks.erase(_tracks.begin() + index);
    // Observation stops only when no other entry of the list still holds the same track.
    if (indexOfTrack(track.get()) < 0)
        track->detach(this);
    // Carries the index the track had when it was erased, found again after the handlers ran.
    notify(new RemovedTrackEvent(index, track));
    return track;
}

void ArrangerDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    writer.writeAttribute("duckingOn", duckingOn ? "True" : "False");
    writer.writeAttribute("duckingLevel", double(duckingLevel));
    writer.writeAttribute("duckingLength", double(duckingLength));
    for (const ref_ptr<TrackDoc>& track : _tracks)
        track->writeXml(writer);
}

namespace {
void readTrackElement(const Zel::Q2::XmlNode* element, void* argument)
{
    auto* tracks = static_cast<std::vector<ref_ptr<TrackDoc>>*>(argument);
    ref_ptr<TrackDoc> track(new TrackDoc);
    track->readXml(element);
    tracks->push_back(track);
}
} // namespace

void ArrangerDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // Tracks are collected here, so none is attached until every attribute and child has been
    // read.
    std::vector<ref_ptr<TrackDoc>> tracks;
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::boolean("duckingOn", &duckingOn),
        XML::Handler::float32("duckingLevel", &duckingLevel),
        XML::Handler::float32("duckingLength", &duckingLength),
        XML::Handler::call("Track", &readTrackElement, &tracks),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    // Appended after any tracks already in the list.
    for (ref_ptr<TrackDoc>& track : tracks) {
        track->attach(this);
        _tracks.push_back(std::move(track));
    }
}
