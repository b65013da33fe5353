/*
 * Keeps a list of text markers ordered by locator. It writes and reads them as Marker children
 * with Locator and Text. It inserts, moves and edits them under the list's writer lock, and after
 * the lock is released tells the parent about each index whose marker changed.
 */
#include "Doc/TextMarkerList.h"

#include "Doc/MarkerListParent.h"
#include "File/LibraryHelpers.h"

using Zel::Q2::XmlNode;

TextMarkerList::TextMarkerList(MarkerListParent* parent, bool bounded) : MarkerList<TextMarker>(parent, bounded) {}

TextMarkerList::~TextMarkerList() = default;

void TextMarkerList::writeAttributes(XmlWriter& writer)
{
    writeUidAttribute(uid, "uid", writer);
    // The uid is written first; the markers are then read under the reader lock, so the written
    // list is one consistent state.
    ReadLock lock(*this);
    for (const TextMarker& marker : _markers) {
        writer.startElement("Marker");
        writer.writeAttribute("Locator", int32_t(marker.Locator));
        writer.writeAttribute("Text", xmlEscapedUtf8(marker.Text));
        writer.endElement();
    }
}

namespace {

void readMarker(const XmlNode* element, void* argument)
{
    auto* list = static_cast<TextMarkerList*>(argument);
    int32_t locator = 0;
    QString text;
    const XML::Handler table[] = {XML::Handler::int32("Locator", &locator),
                                  XML::Handler::call("Text", &readTextValue, &text), XML::Handler::end()};
    XML::readHandlers(element, table, list);
    // Each read marker goes through the normal insert; a negative code aborts the whole read by
    // throwing.
    const int32_t rc = list->_insertMarker(locator, text);
    if (rc < 0)
        throw ErrorException(rc);
}

} // namespace

void TextMarkerList::readXml(const XmlNode* element)
{
    const XML::Handler table[] = {XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
                                  XML::Handler::call("Marker", &readMarker, this), XML::Handler::end()};
    XML::readHandlers(element, table, this);
}

void TextMarkerList::_markersChanged(int32_t first, int32_t last)
{
    // No parent means no events; otherwise one event goes out per index from first to last
    // inclusive, so a move from 5 to 2 notifies 2, 3, 4 and 5.
    MarkerListParent* parent = _parent;
    if (!parent)
        return;
    for (int32_t i = first; i <= last; ++i)
        parent->notify(new TextMarkerChangedEvent(i));
}

int32_t TextMarkerList::_insertMarker(int32_t locator, const QString& text)
{
    return insertMarkerRecord(TextMarker{locator, text});
}

int32_t TextMarkerList::_setMarkerLocator(int32_t index, int32_t locator)
{
    int32_t newIndex;
    {
        // Commands call this on the editing thread; the writer lock keeps it
        // safe against readers on other threads as well.
        WriteLock lock(*this);
        if (!validIndex(index))
            return Err::InvalidArgument;
        // A bounded list needs a locator from 0 to the parent's length inclusive, and refuses any
        // move when it has no parent.
        if (_bounded && (!_parent || locator < 0 || locator > markerParentLength(_parent)))
            return Err::OutOfRange;
        // An unchanged locator returns the index and sends no events.
        if (_markers[size_t(index)].Locator == locator)
            return index;
        // If the new locator still lies strictly between its neighbours, the order holds and the
        // marker is updated in place.
        const bool afterPrevious = index == 0 || _markers[size_t(index) - 1].Locator < locator;
        const bool beforeNext = index == MarkerCount() - 1 || locator < _markers[size_t(index) + 1].Locator;
        if (afterPrevious && beforeNext) {
            _markers[size_t(index)].Locator = locator;
            newIndex = index;
        } else {
            // Otherwise the marker moves to the slot from lowerBound, and a locator already held
            // by another marker is refused.
            int32_t at = lowerBound(locator);
            if (at < MarkerCount() && _markers[size_t(at)].Locator == locator)
                return Err::OutOfRange;
            TextMarker moved = _markers[size_t(index)];
            moved.Locator = locator;
            _markers.erase(_markers.begin() + index);
            // Erasing shifts later slots down by one: with markers 10, 20, 30, moving index 0 to
            // 25 gives at 2 from lowerBound, which becomes 1, so the result is 20, 25, 30.
            if (at > index)
                --at;
            _markers.insert(_markers.begin() + at, std::move(moved));
            newIndex = at;
        }
    }
    // Every index between the old and new positions now holds a different marker, so all of them
    // are reported.
    _markersChanged(std::min(index, newIndex), std::max(index, newIndex));
    return newIndex;
}

ErrorCode TextMarkerList::_setMarkerText(int32_t index, const QString& text)
{
    {
        WriteLock lock(*this);
        if (!validIndex(index))
            return Err::InvalidArgument;
        // The same text returns 0 and sends no event.
        if (_markers[size_t(index)].Text == text)
            return 0;
        _markers[size_t(index)].Text = text;
    }
    _markersChanged(index, index);
    return 0;
}

ErrorCode TextMarkerList::copyTo(ref_ptr<TextMarkerList> target) const { return copyMarkersTo(target.get()); }

bool TextMarkerList::equals(ref_ptr<TextMarkerList> other) const { return equalMarkers(other.get()); }
