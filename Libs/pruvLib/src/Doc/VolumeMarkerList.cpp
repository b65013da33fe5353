/*
 * Keeps the ordered VolumeMarker points of one parent and turns them into gain applied to audio.
 * Points are read from and written to XML, changed by index under the write lock and announced
 * afterwards, outside it, through the parent. Evaluation walks the points as consecutive segments,
 * adding a start point at 0 and an end point at the parent's length from StartValue and EndValue.
 * applyEnvelope multiplies sample blocks and rounds corners when smoothing is set, while
 * _renderEnvelope uses WindowWalker to produce the largest value in each window.
 * TmpVolumeMarkerList can own its parent and announces only when it is that parent's extra list.
 */
#include "Doc/VolumeMarkerList.h"

#include <algorithm>
#include <cfloat>

#include "Doc/LibraryContext.h"
#include "Doc/MarkerListParent.h"
#include "File/ChannelBuffer.h"
#include "File/ErrorLog.h"

using Zel::Q2::XmlNode;

VolumeMarkerChangedEvent::VolumeMarkerChangedEvent(int32_t index, ref_ptr<VolumeMarkerList> list)
    : index(index), list(std::move(list))
{
}

VolumeMarkerChangedEvent::~VolumeMarkerChangedEvent() = default;

VolumeMarkerList::VolumeMarkerList(MarkerListParent* parent) : MarkerList<VolumeMarker>(parent, true) {}

VolumeMarkerList::~VolumeMarkerList() = default;

// ---------------------------------------------------------------- XML

void VolumeMarkerList::writeAttributes(XmlWriter& writer)
{
    // Stretches are written only when non-zero and readPoint defaults missing ones to 0, so a
    // round trip restores them; Type is always written, so a different default type on reading
    // cannot change it.
    writeUidAttribute(uid, "uid", writer);
    ReadLock lock(*this);
    for (const VolumeMarker& point : _markers) {
        writer.startElement("VolumeMarker");
        writer.writeAttribute("Locator", int32_t(point.Locator));
        writer.writeAttribute("Gain", double(point.Gain));
        writer.writeAttribute("Type", int32_t(point.Type));
        if (point.StretchHor != 0.0f)
            writer.writeAttribute("StretchHor", double(point.StretchHor));
        if (point.StretchVer != 0.0f)
            writer.writeAttribute("StretchVer", double(point.StretchVer));
        writer.endElement();
    }
}

// Called once per VolumeMarker element with the list as argument; attributes missing from the
// element keep the defaults below, Type falling back to DefaultType().
void VolumeMarkerList::readPoint(const XmlNode* element, void* argument)
{
    auto* list = static_cast<VolumeMarkerList*>(argument);
    int32_t locator = 0;
    float gain = 1.0f;
    int32_t type = list->DefaultType();
    float stretchHor = 0.0f;
    float stretchVer = 0.0f;
    const XML::Handler table[] = {XML::Handler::int32("Locator", &locator),
                                  XML::Handler::float32("Gain", &gain),
                                  XML::Handler::int32("Type", &type),
                                  XML::Handler::float32("StretchHor", &stretchHor),
                                  XML::Handler::float32("StretchVer", &stretchVer),
                                  XML::Handler::end()};
    XML::readHandlers(element, table, list);
    // The point is added with its three basic fields first; a negative answer is an error code and
    // aborts reading through the exception.
    const int32_t index = list->_addStoredMarker(locator, gain, type);
    if (index < 0)
        throw ErrorException(index);
    // The stretches are set afterwards on the stored point under the write lock, and resetCache
    // drops any preparation made before they changed.
    WriteLock lock(*list);
    VolumeMarker& point = list->_markers[size_t(index)];
    point.StretchHor = stretchHor;
    point.StretchVer = stretchVer;
    point.resetCache();
}

void VolumeMarkerList::readXml(const XmlNode* element)
{
    const XML::Handler table[] = {XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
                                  XML::Handler::call("VolumeMarker", &VolumeMarkerList::readPoint, this),
                                  XML::Handler::end()};
    XML::readHandlers(element, table, this);
}

int32_t VolumeMarkerList::_addStoredMarker(int32_t locator, float gain, int32_t type)
{
    return _addMarker(locator, gain, type);
}

// ---------------------------------------------------------------- announcements

void VolumeMarkerList::_markersChanged(int32_t first, int32_t last)
{
    // The parent is read once into a local; _updateChannels runs a single time, then each index
    // first..last gets its own event, none when first > last.
    MarkerListParent* parent = _parent;
    if (!parent)
        return;
    parent->_updateChannels();
    for (int32_t i = first; i <= last; ++i)
        parent->notify(new VolumeMarkerChangedEvent(i, ref_ptr<VolumeMarkerList>(this)));
}

// ---------------------------------------------------------------- mutators

int32_t VolumeMarkerList::_insertMarker(const VolumeMarker& point) { return insertMarkerRecord(point); }

int32_t VolumeMarkerList::_addMarker(int32_t locator, float gain, int32_t type)
{
    return insertMarkerRecord(VolumeMarker(locator, gain, type));
}

ErrorCode VolumeMarkerList::_setMarkerLocator(int32_t index, int32_t locator)
{
    {
        // The inner block releases the write lock before _markersChanged, so the announcement runs
        // without this list locked.
        WriteLock lock(*this);
        if (!validIndex(index))
            return Err::InvalidArgument;
        // The locator must lie within 0..parent length inclusive and strictly between its
        // neighbours, keeping the points strictly ordered: with neighbours at 100 and 200 only
        // 101..199 pass.
        if (!_parent || locator < 0 || locator > markerParentLength(_parent))
            return Err::OutOfRange;
        if (index > 0 && locator <= _markers[size_t(index) - 1].Locator)
            return Err::OutOfRange;
        if (index < MarkerCount() - 1 && locator >= _markers[size_t(index) + 1].Locator)
            return Err::OutOfRange;
        VolumeMarker& point = _markers[size_t(index)];
        // An unchanged locator answers success without an announcement.
        if (point.Locator == locator)
            return 0;
        point.Locator = locator;
        point.resetCache();
    }
    _markersChanged(index, index);
    return 0;
}

// Shared by the gain, type and stretch setters: the value is stored without range checks, an equal
// value is not announced, and the cache is reset on change; apply rejects unknown types when the
// gains differ.
template <class V>
ErrorCode VolumeMarkerList::setField(int32_t index, V VolumeMarker::*field, V value)
{
    {
        WriteLock lock(*this);
        if (!validIndex(index))
            return Err::InvalidArgument;
        VolumeMarker& point = _markers[size_t(index)];
        if (point.*field == value)
            return 0;
        point.*field = value;
        point.resetCache();
    }
    _markersChanged(index, index);
    return 0;
}

ErrorCode VolumeMarkerList::_setMarkerGain(int32_t index, float gain)
{
    return setField(index, &VolumeMarker::Gain, gain);
}

ErrorCode VolumeMarkerList::_setMarkerType(int32_t index, int32_t type)
{
    return setField(index, &VolumeMarker::Type, type);
}

ErrorCode VolumeMarkerList::_setMarkerStretchHor(int32_t index, float value)
{
    return setField(index, &VolumeMarker::StretchHor, value);
}

ErrorCode VolumeMarkerList::_setMarkerStretchVer(int32_t index, float value)
{
    return setField(index, &VolumeMarker::StretchVer, value);
}

void VolumeMarkerList::clear()
{
    // Empties the list under the write lock; no announcement is made here.
    WriteLock lock(*this);
    _markers.clear();
}

ErrorCode VolumeMarkerList::copyTo(ref_ptr<VolumeMarkerList> target) const { return copyMarkersTo(target.get()); }

bool VolumeMarkerList::equals(ref_ptr<VolumeMarkerList> other) const { return equalMarkers(other.get()); }

// ---------------------------------------------------------------- queries

int32_t VolumeMarkerList::DefaultType() const { return LibraryContext::instance().defaultVolumeMarkerType; }

// A point exactly at position gives its type, a position past the last point gives the last type;
// everywhere else, including an empty list, the default type applies.
int32_t VolumeMarkerList::TypeAt(int32_t position) const
{
    if (_markers.empty())
        return DefaultType();
    const int32_t i = lowerBound(position);
    if (i < MarkerCount() && _markers[size_t(i)].Locator == position)
        return _markers[size_t(i)].Type;
    if (position > _markers.back().Locator)
        return _markers.back().Type;
    return DefaultType();
}

float VolumeMarkerList::ValueAt(int32_t position) const
{
    // Positions outside 0..length - 1 give 0; otherwise a single sample of 1.0 runs through
    // applyEnvelope, so the value includes corner rounding and the start and end points, and a
    // failure also gives 0.
    if (!_parent || position < 0 || position >= markerParentLength(_parent))
        return 0.0f;
    float sample = 1.0f;
    float* channel = &sample;
    if (applyEnvelope(position, 1, &channel, 0, 1) != 0)
        return 0.0f;
    return sample;
}

ErrorCode VolumeMarkerList::ValueRange(int32_t start, int32_t length, float& min, float& max,
                                       ref_ptr<VolumeMarkerList> other) const
{
    ReadLock lock(*this);
    // Multiplies this envelope by the other list's at the same position when another list is
    // given.
    const auto value = [&](int32_t x) { return ValueAt(x) * (other ? other->ValueAt(x) : 1.0f); };

    int64_t first = start;
    int64_t count = length;
    // A negative start is cut at 0; start -10 with length 5 leaves nothing and answers the start
    // value.
    if (first < 0) {
        count += first;
        first = 0;
        if (count < 1) {
            min = max = StartValue();
            return 0;
        }
    }
    if (!_parent) {
        min = max = 0.0f;
        return Err::InvalidArgument;
    }
    const int64_t parentLength = markerParentLength(_parent);
    // A range beginning past the parent's end sits on the end point.
    if (first > parentLength) {
        min = max = EndValue();
        return 0;
    }
    if (count <= 0) {
        min = max = 1.0f;
        return 0;
    }
    // Only the two ends of the clipped range and the point positions inside it are evaluated;
    // values between them are not examined.
    count = std::min(count, parentLength - first);
    const float a = value(int32_t(first));
    const float b = value(int32_t(first + count - 1));
    min = std::min(a, b);
    max = std::max(a, b);
    for (int32_t i = lowerBound(int32_t(first)); i < MarkerCount(); ++i) {
        const int32_t locator = _markers[size_t(i)].Locator;
        if (locator >= first + count)
            break;
        const float v = value(locator);
        min = std::min(min, v);
        max = std::max(max, v);
    }
    return 0;
}

// ---------------------------------------------------------------- applying

ErrorCode VolumeMarkerList::applyVolume(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                                        int32_t channels) const
{
    if (!dstchannels)
        return Err::InvalidArgument;
    return applyEnvelope(start, length, dstchannels->data(), offset, std::min(channels, dstchannels->channels()));
}

ErrorCode VolumeMarkerList::applyEnvelope(int32_t start, int32_t length, float* const* dst, int32_t offset,
                                          int32_t channels) const
{
    ReadLock lock(*this);
    // No points and neutral ends: every factor would be 1, so the samples are left untouched, even
    // without a parent.
    if (_markers.empty() && StartValue() == 1.0f && EndValue() == 1.0f)
        return 0;
    if (!_parent)
        return Err::InvalidArgument;
    const int32_t parentLength = markerParentLength(_parent);
    // A block past the parent's end is left as it is, and one crossing the end is cut there;
    // 64-bit arithmetic keeps start + length from wrapping.
    if (start > parentLength)
        return 0;
    if (int64_t(start) + length > parentLength)
        length = parentLength - start;

    // Virtual points at 0 and at the parent's length bound the envelope; point() maps index -1 to
    // the start and count to the end, so every segment has two ends.
    const VolumeMarker startPoint(0, StartValue(), DefaultType());
    const VolumeMarker endPoint(parentLength, EndValue(), DefaultType());
    const int32_t count = MarkerCount();
    const auto point = [&](int32_t i) -> const VolumeMarker& {
        return i < 0 ? startPoint : (i >= count ? endPoint : _markers[size_t(i)]);
    };
    const bool smoothing = FileContext::instance().settings->markerSmoothingLength > 0;

    // INT32_MAX is not incremented so it cannot overflow; -1 means start lies before the first
    // point.
    int32_t i = lowerBound(start == INT32_MAX ? start : start + 1) - 1; // last point at or before start
    int32_t done = 0;
    // Each pass handles one segment, left to right: n frames up to the next point or the block's
    // end. With smoothing on, the first frames after a real point get that corner's cubic, the
    // last frames before the next real point get the next corner's cubic, and only the frames
    // between take the plain curve. Example with points at 100 and 200, half-width 10 and block
    // 95..114: frames 95..99 get the cubic before 100, 100..109 the cubic after it, 110..114 the
    // line.
    while (done < length) {
        const VolumeMarker& left = point(i);
        const VolumeMarker& right = point(i + 1);
        const int32_t position = start + done;
        int32_t n = std::min(right.Locator - position, length - done);
        if (smoothing && i >= 0) {
            const int32_t a = point(i - 1)._smoothAfter(left, right, position, n, dst, offset + done, channels);
            done += a;
            n -= a;
        }
        int32_t k = 0;
        if (smoothing && i + 1 < count)
            k = left._smoothBefore(right, point(i + 2), start + done, n, dst, offset + done, channels);
        if (n - k > 0) {
            // A failing segment stops the loop and its code is returned; frames already processed
            // stay multiplied.
            const ErrorCode rc = left.apply(right, start + done, n - k, dst, offset + done, channels, FLT_MAX);
            if (rc != 0) {
                logError("Libs/pruvLib/src/Doc/VolumeMarkerList(%d):VolumeMarkerList::applyVolume(): "
                         "lMarker->apply( rMarker, start + p, len, dstchannels, offset + p, channels ) fails with "
                         "rc=%d",
                         __LINE__, int(rc));
                return rc;
            }
        }
        done += n;
        ++i;
    }
    return 0;
}

// ---------------------------------------------------------------- rendering

float VolumeMarkerList::pointValue(const VolumeMarker& left, const VolumeMarker& right, int32_t x)
{
    // A pair with no length gives the left gain with negatives raised to 0; otherwise one frame of
    // 1.0 is multiplied by the segment, without corner rounding and with negative factors limited
    // to 0.
    if (right.Locator <= left.Locator)
        return std::max(left.Gain, 0.0f);
    float sample = 1.0f;
    float* channel = &sample;
    left.apply(right, x, 1, &channel, 0, 1, FLT_MAX);
    return sample;
}

VolumeMarkerList::WindowWalker::WindowWalker(const VolumeMarkerList& list, const VolumeMarker& startPoint,
                                             const VolumeMarker& endPoint, int32_t stepDen, int32_t stepNum,
                                             int32_t phase, int32_t origin, int32_t offset, int32_t unit)
    : _list(list), _startPoint(startPoint), _endPoint(endPoint), _length(endPoint.Locator), _stepDen(stepDen),
      _stepNum(stepNum), _phase(phase), _base(int64_t(origin) + offset), _unit(unit)
{
    // A negative phase is brought to 0 or above by whole steps of stepDen, each adding two units
    // to the window's starting offset; stepDen must be positive, which _renderEnvelope checks
    // before it builds a walker.
    while (_phase < 0) {
        _phase += _stepDen;
        _h += 2;
    }
}

const VolumeMarker& VolumeMarkerList::WindowWalker::left() const
{
    return _segment < 0 ? _startPoint : _list._markers[size_t(_segment)];
}

const VolumeMarker& VolumeMarkerList::WindowWalker::right() const
{
    return _segment + 1 >= _list.MarkerCount() ? _endPoint : _list._markers[size_t(_segment) + 1];
}

void VolumeMarkerList::WindowWalker::findSegment(int64_t position)
{
    const bool rightIsReal = _segment + 1 < _list.MarkerCount();
    // The current segment is kept while position lies in it, or anywhere past the last real point;
    // -2 marks no segment yet and forces the lookup of the last point at or before position.
    if (_segment != -2 && position >= left().Locator && (!rightIsReal || position < right().Locator))
        return;
    _segment = _list.lowerBound(int32_t(position) + 1) - 1;
}

float VolumeMarkerList::WindowWalker::evaluate(int64_t position) const
{
    return pointValue(left(), right(), int32_t(position));
}

float VolumeMarkerList::WindowWalker::next()
{
    // The phase works as an accumulator: each output subtracts stepNum, and every stepDen borrowed
    // back widens the window by two units. Example with stepDen 4 and stepNum 6 from phase 0:
    // phase -6 gives v 2, a 4-unit window and phase 2; then -4 gives v 1, a 2-unit window and
    // phase 0, averaging 3 units per output.
    _phase -= _stepNum;
    int64_t v = 0;
    if (_phase < 0) {
        v = (-_phase + _stepDen - 1) / _stepDen;
        _phase += v * _stepDen;
    }
    const int64_t windowStart = _base + _unit * _h;
    const int64_t windowEnd = windowStart + 2 * v * _unit;
    _h += 2 * v;

    // Positions before 0 read the start point's value, and the walk ends
    // at the parent's length.
    int64_t position = std::max<int64_t>(windowStart, 0);
    const int64_t end = std::max(std::min(windowEnd, _length), position);
    if (position >= _length) {
        _atEnd = true;
        return std::max(_endPoint.Gain, 0.0f);
    }

    findSegment(position);
    float value = 0.0f;
    // The window's largest value: its start, every point inside it and its end are evaluated in
    // turn, moving from segment to segment; reaching the end point after the last real point marks
    // the walk ended.
    for (;;) {
        value = std::max(value, evaluate(position));
        if (position >= end)
            break;
        const int32_t rightLocator = right().Locator;
        if (rightLocator > end) {
            position = end;
            continue;
        }
        if (_segment + 1 >= _list.MarkerCount()) {
            _atEnd = true; // the end point
            break;
        }
        position = rightLocator;
        ++_segment;
    }
    return value;
}

int32_t VolumeMarkerList::_renderEnvelope(int32_t stepDen, int32_t stepNum, int32_t phase, int32_t count,
                                          float** outputs, int32_t channels, int32_t origin, int32_t offset,
                                          int32_t unit) const
{
    ReadLock lock(*this);
    if (!_parent || !outputs || count <= 0 || stepDen <= 0)
        return 0;
    const int32_t parentLength = markerParentLength(_parent);
    const VolumeMarker startPoint(0, StartValue(), DefaultType());
    const VolumeMarker endPoint(parentLength, EndValue(), DefaultType());
    WindowWalker walker(*this, startPoint, endPoint, stepDen, stepNum, phase, origin, offset, unit);
    for (int32_t e = 0; e < count; ++e) {
        const float value = walker.next();
        // Once the walk has ended, its last value fills all remaining outputs and the loop stops;
        // count is answered either way.
        if (walker.atEnd()) {
            for (int32_t c = 0; c < channels; ++c)
                for (int32_t rest = e; rest < count; ++rest)
                    outputs[c][rest] *= value;
            break;
        }
        for (int32_t c = 0; c < channels; ++c)
            outputs[c][e] *= value;
    }
    return count;
}

// ---------------------------------------------------------------- temporary lists

TmpVolumeMarkerList::TmpVolumeMarkerList(MarkerListParent* parent) : VolumeMarkerList(parent) {}

TmpVolumeMarkerList::~TmpVolumeMarkerList()
{
    // The private parent dies with the list; do not keep pointing at it.
    if (_owner && _parent == _owner.get())
        _parent = nullptr;
    _owner.reset();
}

// The list keeps the owner alive through the reference and uses it as its parent.
void TmpVolumeMarkerList::setOwner(ref_ptr<MarkerListParent> owner)
{
    _owner = std::move(owner);
    _parent = _owner.get();
}

MarkerListParent* TmpVolumeMarkerList::owner() const { return _owner.get(); }

// Changes are announced only while this list is its parent's extra volume list; otherwise they
// stay silent.
void TmpVolumeMarkerList::_markersChanged(int32_t first, int32_t last)
{
    MarkerListParent* parent = _parent;
    if (parent && parent->ExtraVolumeMarkers().get() == this)
        VolumeMarkerList::_markersChanged(first, last);
}
