#pragma once
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "Doc/DocumentObject.h"

class MarkerListParent;

// Length in samples of the parent's document.
int32_t markerParentLength(const MarkerListParent* parent);

// A persistent, observed list of markers of one type, kept in strictly
// increasing order of Locator, belonging to one parent document.
//
// Every list carries a reader/writer spin lock: readers may nest (a thread
// holding a reader lock may take another), a writer excludes everybody and
// must not ask for any lock on the same list while it holds one. There is
// no writer preference. Notifications are sent after the lock is released.
//
// The parent pointer is set at construction (or once, right after it, by a
// list that makes its own parent) and cleared by the parent when it dies;
// operations that need the parent's length refuse with -971 without one.
// Lists announce changes with counted references to themselves, so they
// must be held by a ref_ptr before their mutators are called.
template <class T>
class MarkerList : public DocumentObject {
public:
    using MarkerType = T;

    MarkerList(MarkerListParent* parent, bool bounded) : _parent(parent), _bounded(bounded) {}

    // Announces markers first .. last (inclusive) as changed.
    virtual void _markersChanged(int32_t first, int32_t last) = 0;

    MarkerListParent* parent() const { return _parent; }
    void setParent(MarkerListParent* parent) { _parent = parent; }
    bool isBounded() const { return _bounded; }

    // Neither takes the lock (editing thread).
    int32_t MarkerCount() const { return int32_t(_markers.size()); }
    // The marker at index; a default marker for an index outside the list.
    T Marker(int32_t index) const
    {
        return validIndex(index) ? _markers[size_t(index)] : T();
    }

    // Under the writer lock; -971 for an index outside the list.
    ErrorCode _removeMarker(int32_t index)
    {
        {
            WriteLock lock(*this);
            if (!validIndex(index))
                return Err::InvalidArgument;
            _markers.erase(_markers.begin() + index);
        }
        _markersChanged(index, index);
        return 0;
    }

    // Moves every marker at or after position by delta samples.
    // -971: a bounded list's range leaves the parent; -960: a negative delta
    // would run over markers; -961: a positive delta would push the last
    // marker of a bounded list past the parent's length.
    ErrorCode _moveMarkers(int32_t position, int32_t delta)
    {
        int32_t first;
        int32_t last;
        {
            WriteLock lock(*this);
            const int64_t target = int64_t(position) + delta;
            if (_bounded) {
                if (!_parent)
                    return Err::InvalidArgument;
                const int64_t length = markerParentLength(_parent);
                if (position < 0 || position > length || target < 0 || target > length)
                    return Err::InvalidArgument;
            }
            if (_markers.empty() || delta == 0 || _markers.back().Locator < position)
                return 0;
            if (delta < 0 && rangeHasMarkers(target, position))
                return Err::MarkersInRange;
            const int64_t newLast = int64_t(_markers.back().Locator) + delta;
            if (delta > 0 && _bounded && int64_t(markerParentLength(_parent)) < newLast)
                return Err::MarkersOutside;
            first = lowerBound(position);
            // An unbounded list must still keep its positions representable.
            if (newLast > INT32_MAX || int64_t(_markers[size_t(first)].Locator) + delta < INT32_MIN)
                return Err::MarkersOutside;
            for (size_t i = size_t(first); i < _markers.size(); ++i) {
                _markers[i].Locator += delta;
                markerMoved(_markers[i]);
            }
            last = MarkerCount() - 1;
        }
        _markersChanged(first, last);
        return 0;
    }

    // True when a marker lies in start <= Locator < start + length. No lock:
    // for callers that already hold one, or on the editing thread.
    bool _hasMarkersInRange(int32_t start, int32_t length) const
    {
        return rangeHasMarkers(start, int64_t(start) + length);
    }
    // The same under the reader lock.
    bool hasMarkersInRange(int32_t start, int32_t length) const
    {
        ReadLock lock(*this);
        return _hasMarkersInRange(start, length);
    }
    // True when a marker lies after position (under the reader lock). A
    // document that is to end at position asks this before it shrinks.
    bool hasMarkersAfter(int32_t position) const
    {
        ReadLock lock(*this);
        return !_markers.empty() && _markers.back().Locator > position;
    }

    // The spin lock. lockState(): 0 free, n > 0 readers, -1 a writer.
    void lockRead() const
    {
        while (!tryLockRead())
            QThread::usleep(1000);
    }
    void unlockRead() const { _lock.fetch_sub(1, std::memory_order_release); }
    void lockWrite() const
    {
        while (!tryLockWrite())
            QThread::usleep(1000);
    }
    void unlockWrite() const { _lock.fetch_add(1, std::memory_order_release); }
    bool tryLockRead() const
    {
        // Another reader coming or going is no reason to give up.
        int32_t v = _lock.load(std::memory_order_relaxed);
        while (v >= 0) {
            if (_lock.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    bool tryLockWrite() const
    {
        int32_t expected = 0;
        return _lock.compare_exchange_strong(expected, -1, std::memory_order_acquire);
    }
    int32_t lockState() const { return _lock.load(std::memory_order_acquire); }

protected:
    class ReadLock {
    public:
        explicit ReadLock(const MarkerList& list) : _list(list) { _list.lockRead(); }
        ~ReadLock() { _list.unlockRead(); }
        ReadLock(const ReadLock&) = delete;
        ReadLock& operator=(const ReadLock&) = delete;

    private:
        const MarkerList& _list;
    };
    class WriteLock {
    public:
        explicit WriteLock(const MarkerList& list) : _list(list) { _list.lockWrite(); }
        ~WriteLock() { _list.unlockWrite(); }
        WriteLock(const WriteLock&) = delete;
        WriteLock& operator=(const WriteLock&) = delete;

    private:
        const MarkerList& _list;
    };

    bool validIndex(int32_t index) const { return index >= 0 && index < MarkerCount(); }

    // Index of the first marker whose Locator is >= locator.
    int32_t lowerBound(int32_t locator) const
    {
        const auto it = std::lower_bound(_markers.begin(), _markers.end(), locator,
                                         [](const T& m, int32_t l) { return m.Locator < l; });
        return int32_t(it - _markers.begin());
    }

    // True when a marker lies in start <= Locator < end.
    bool rangeHasMarkers(int64_t start, int64_t end) const
    {
        if (start > INT32_MAX)
            return false;
        const int32_t i = lowerBound(int32_t(std::max<int64_t>(start, INT32_MIN)));
        return i < MarkerCount() && int64_t(_markers[size_t(i)].Locator) < end;
    }

    // Called on every marker that _moveMarkers shifts.
    virtual void markerMoved(T&) {}

    // Inserts a marker under the writer lock and announces it. The index, or
    // -971 (outside the parent) / -988 (position taken).
    int32_t insertMarkerRecord(const T& marker)
    {
        int32_t index;
        {
            WriteLock lock(*this);
            if (!_parent)
                return Err::InvalidArgument;
            if (_bounded && marker.Locator < 0)
                return Err::InvalidArgument;
            if (marker.Locator > markerParentLength(_parent))
                return Err::InvalidArgument;
            index = lowerBound(marker.Locator);
            if (index < MarkerCount() && _markers[size_t(index)].Locator == marker.Locator)
                return Err::OutOfRange;
            _markers.insert(_markers.begin() + index, marker);
        }
        _markersChanged(index, index);
        return index;
    }

    // Reader lock on this list, then the writer lock on target.
    ErrorCode copyMarkersTo(MarkerList* target) const
    {
        if (!target)
            return Err::InvalidArgument;
        if (target == this)
            return 0;
        ReadLock source(*this);
        WriteLock destination(*target);
        target->_bounded = _bounded;
        target->_markers = _markers;
        return 0;
    }

    // Both reader locks; same object, or equal counts and pairwise equal
    // markers.
    bool equalMarkers(const MarkerList* other) const
    {
        if (!other)
            return false;
        if (other == this)
            return true;
        ReadLock mine(*this);
        ReadLock theirs(*other);
        return _markers == other->_markers;
    }

    mutable std::atomic<int32_t> _lock{0};
    MarkerListParent* _parent;
    std::vector<T> _markers;
    bool _bounded;
};
