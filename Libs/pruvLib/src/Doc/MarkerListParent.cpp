/*
 * Implements the document base that owns a text marker list, a volume list, a pan list and an
 * optional extra volume list, each created or adopted with this object as its parent. Teardown and
 * replacement of the extra list clear a list's parent pointer only where it still names this
 * object, so a list held elsewhere is not left pointing at a dead parent. The queries and the
 * envelope rendering combine the lists one after another, each under its own lock.
 */
#include "Doc/MarkerListParent.h"

#include <algorithm>

int32_t markerParentLength(const MarkerListParent* parent) { return parent ? parent->Length() : 0; }

namespace {
template <class List>
void releaseList(ref_ptr<List>& list, MarkerListParent* parent)
{
    // A list that has since been given another parent keeps it.
    if (list && list->parent() == parent)
        list->setParent(nullptr);
    list.reset();
}
} // namespace

MarkerListParent::MarkerListParent(bool textMarkersBounded)
    : _textMarkers(new TextMarkerList(this, textMarkersBounded)), _volumeMarkers(new VolumeMarkerList(this)),
      _panMarkers(new PanMarkerList(this))
{
}

MarkerListParent::~MarkerListParent()
{
    releaseList(_extraVolumeMarkers, this);
    releaseList(_panMarkers, this);
    releaseList(_volumeMarkers, this);
    releaseList(_textMarkers, this);
}

void MarkerListParent::registerUids(CommandManager* manager)
{
    DocumentObject::registerUids(manager);
    _volumeMarkers->registerUids(manager);
    _panMarkers->registerUids(manager);
    _textMarkers->registerUids(manager);
}

void MarkerListParent::setExtraVolumeMarkers(ref_ptr<VolumeMarkerList> list)
{
    // Setting the current list again must stop here; going on would clear its parent and leave it
    // with none.
    if (list == _extraVolumeMarkers)
        return;
    if (list && !list->parent())
        list->setParent(this);
    releaseList(_extraVolumeMarkers, this);
    _extraVolumeMarkers = std::move(list);
}

bool MarkerListParent::needsVolume()
{
    return _volumeMarkers->MarkerCount() > 0 || _panMarkers->MarkerCount() > 0 ||
           (_extraVolumeMarkers && _extraVolumeMarkers->MarkerCount() > 0);
}

ref_ptr<VolumeMarkerList> MarkerListParent::VolumeMarkers(int32_t kind)
{
    if (kind == 0)
        return _volumeMarkers;
    if (kind == 1)
        return _panMarkers;
    return nullptr;
}

float MarkerListParent::VolumeAt(int32_t start, int32_t length)
{
    float min = 0.0f;
    float max = 0.0f;
    if (!_extraVolumeMarkers) {
        _volumeMarkers->ValueRange(start, length, min, max, nullptr);
        return max;
    }
    // With an extra list, each list is asked with the other as the last argument, and the larger
    // of the two maxima is the answer; min is filled but unused.
    _volumeMarkers->ValueRange(start, length, min, max, _extraVolumeMarkers);
    const float first = max;
    _extraVolumeMarkers->ValueRange(start, length, min, max, _volumeMarkers);
    return std::max(first, max);
}

float MarkerListParent::PanAt(int32_t start, int32_t length)
{
    float min = 0.0f;
    float max = 0.0f;
    _panMarkers->ValueRange(start, length, min, max, nullptr);
    return max - Pan();
}

ErrorCode MarkerListParent::_renderEnvelopes(int32_t stepDen, int32_t stepNum, int32_t phase, int32_t count,
                                             float** outputs, int32_t channels, int32_t origin, int32_t offset,
                                             int32_t unit)
{
    if (_volumeMarkers->MarkerCount() > 0)
        _volumeMarkers->_renderEnvelope(stepDen, stepNum, phase, count, outputs, channels, origin, offset, unit);
    if (_extraVolumeMarkers && _extraVolumeMarkers->MarkerCount() > 0)
        _extraVolumeMarkers->_renderEnvelope(stepDen, stepNum, phase, count, outputs, channels, origin, offset,
                                             unit);
    const float pan = Pan();
    // Pan is skipped for fewer than two channels, and when there are no pan points and no pan
    // offset.
    if (!(_panMarkers->MarkerCount() == 0 && pan == 0.0f) && channels >= 2)
        _panMarkers->_renderPan(stepDen, stepNum, phase, count, outputs, channels, origin, offset, unit, pan);
    return 0;
}

bool MarkerListParent::hasMarkersAfter(int32_t position) const
{
    // Each list takes its own reader lock in turn, and the check stops at the first list with a
    // marker after position.
    return _textMarkers->hasMarkersAfter(position) || _volumeMarkers->hasMarkersAfter(position) ||
           _panMarkers->hasMarkersAfter(position);
}
