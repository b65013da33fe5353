/*
 * Keeps a list of frequency markers and the short-time transform that applies them to audio.
 * Editing calls hold the mutex only around list changes and post events outside it, while
 * applyFreqVolume holds it for a whole call. Incoming frames fill a window of n frames that
 * advances by n/2. Each full window is weighted, transformed, scaled by the overlapping markers on
 * their channels, transformed back and weighted again into one of two output blocks. Each output
 * frame sums both blocks covering the input frame n frames earlier.
 */
#include "dorvDoc/FreqMarkerList.h"

#include <cmath>
#include <cstdlib>

#include "File/ErrorLog.h"
#include "File/FileContext.h"
#include "RealFft.h"
#include "SignalMemory.h"
#include "SignalWindow.h"

using namespace zel::signal;

namespace {

constexpr int32_t kDefaultFftWidth = 2048;

// This rate is used when the read options carry no positive rate.
int32_t libraryRate() { return FileContext::instance().settings->defaultSampleRate; }
int32_t rateOf(const ReadOptions& options) { return options.sampleRate > 0 ? options.sampleRate : libraryRate(); }

} // namespace

FreqMarkerListDoc::FreqMarkerListDoc() = default;

FreqMarkerListDoc::~FreqMarkerListDoc()
{
    // Removing markers one at a time posts the removal events for each of them.
    freeTransform();
    while (!_markers.empty())
        removeMarker(0);
}

int32_t FreqMarkerListDoc::validFftWidth(int32_t width)
{
    // Widths must be powers of two from 16 to 65536; any other width, such as 3000, becomes 2048.
    return width >= 16 && width <= 65536 && (width & (width - 1)) == 0 ? width : kDefaultFftWidth;
}

void FreqMarkerListDoc::setFftWidth(int32_t width)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Only the value changes here; prepareTransform rebuilds the buffers the next time apply sees
    // a new width.
    _fftWidth = validFftWidth(width);
}

void FreqMarkerListDoc::registerUids(CommandManager* manager)
{
    DocumentObject::registerUids(manager);
    for (const auto& m : _markers)
        m->registerUids(manager);
}

ErrorCode FreqMarkerListDoc::handle(ObservedSubject* subject, Event* event)
{
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

int32_t FreqMarkerListDoc::insertMarker(ref_ptr<FreqMarkerDoc> marker, int32_t index)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // An index outside 0..count appends, and the index actually used is returned.
        if (index < 0 || index > int32_t(_markers.size()))
            index = int32_t(_markers.size());
        _markers.insert(_markers.begin() + index, marker);
        marker->attach(this);
    }
    notify(new FreqMarkerAddedEvent(marker));
    return index;
}

ref_ptr<FreqMarkerDoc> FreqMarkerListDoc::removeMarker(int32_t index)
{
    ref_ptr<FreqMarkerDoc> marker;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (index < 0 || index >= int32_t(_markers.size()))
            return {};
        marker = _markers[size_t(index)];
    }
    // The event is posted without the lock, because observers may call markerCount or marker, and
    // both take the mutex.
    notify(new FreqMarkerRemoveEvent(marker));
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The marker is found again by identity because the list may have changed while the event
        // was handled. It is detached even if it is gone.
        auto it = std::find(_markers.begin(), _markers.end(), marker);
        if (it != _markers.end())
            _markers.erase(it);
        marker->detach(this);
    }
    notify(new FreqMarkerRemovedEvent(marker));
    return marker;
}

int32_t FreqMarkerListDoc::markerCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return int32_t(_markers.size());
}

ref_ptr<FreqMarkerDoc> FreqMarkerListDoc::marker(int32_t index) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return index >= 0 && index < int32_t(_markers.size()) ? _markers[size_t(index)] : ref_ptr<FreqMarkerDoc>();
}

void FreqMarkerListDoc::reset()
{
    while (markerCount() > 0)
        removeMarker(0);
    setFftWidth(kDefaultFftWidth);
}

ref_ptr<FreqMarkerListDoc> FreqMarkerListDoc::copyTo(ref_ptr<FreqMarkerListDoc> target) const
{
    if (!target)
        target = new FreqMarkerListDoc;
    std::vector<ref_ptr<FreqMarkerDoc>> markers;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A snapshot is taken so that this list's mutex is not held while target posts its insert
        // events.
        markers = _markers;
    }
    for (const auto& m : markers)
        target->insertMarker(m->clone());
    target->setFftWidth(_fftWidth);
    return target;
}

bool FreqMarkerListDoc::equals(const FreqMarkerListDoc& other) const
{
    // Read without the lock. Markers are compared pairwise in list order.
    if (_fftWidth != other._fftWidth || _markers.size() != other._markers.size())
        return false;
    for (size_t i = 0; i < _markers.size(); ++i)
        if (!_markers[i]->equals(*other._markers[i]))
            return false;
    return true;
}

void FreqMarkerListDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    writer.writeAttribute("fftWidth", _fftWidth);
    for (const auto& m : _markers)
        m->writeXml(writer);
}

void FreqMarkerListDoc::readMarker(const Zel::Q2::XmlNode* element, void* list)
{
    ref_ptr<FreqMarkerDoc> marker(new FreqMarkerDoc);
    marker->readXml(element);
    // Each marker read is added after those already present and posts FreqMarkerAddedEvent.
    static_cast<FreqMarkerListDoc*>(list)->insertMarker(marker);
}

void FreqMarkerListDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // Starts at the current width, so a missing attribute keeps it; setFftWidth then validates
    // whatever was read.
    int32_t width = _fftWidth;
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::int32("fftWidth", &width),
        XML::Handler::call("FreqMarker", &FreqMarkerListDoc::readMarker, this),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    setFftWidth(width);
}

// ---------------------------------------------------------------- transform

void FreqMarkerListDoc::freeTransform()
{
    std::lock_guard<std::mutex> lock(_mutex);
    freeTransformLocked();
}

// The caller holds the mutex. Clearing _primed makes the next apply restart its window.
void FreqMarkerListDoc::freeTransformLocked()
{
    releaseRealFft(_spec);
    _spec = nullptr;
    std::free(_work);
    _work = nullptr;
    freeDoubles(_time);
    freeDoubles(_spectrum);
    freeDoubles(_window);
    _time = _spectrum = _window = nullptr;
    _n = 0;
    _primed = false;
}

bool FreqMarkerListDoc::prepareTransform(int32_t n)
{
    // For the same size there is no retry; the result only says whether the earlier attempt
    // succeeded.
    if (n == _n)
        return _spec != nullptr;
    freeTransformLocked();
    _n = n;
    int32_t order = 0;
    // order is log2 of n, for example 11 for 2048.
    for (int32_t m = n; m > 1; m /= 2)
        ++order;
    size_t workSize = 0;
    _spec = createRealFft(order, &workSize);
    if (!_spec)
        return false;
    _work = workSize ? std::malloc(workSize) : nullptr;
    _time = allocDoubles(size_t(n));
    // n + 2 values hold the n/2 + 1 bins interleaved. The window has n + 1 entries, of which only
    // the first n weight frames.
    _spectrum = allocDoubles(size_t(n) + 2);
    _window = allocDoubles(size_t(n) + 1);
    if ((workSize && !_work) || !_time || !_spectrum || !_window || _input.setFrames(n) != 0 ||
        _output[0].setFrames(n) != 0 || _output[1].setFrames(n) != 0) {
        freeTransformLocked();
        _n = n; // failed for this size until it changes
        return false;
    }
    // A square-rooted Hann window, applied before the forward and after the
    // inverse transform: the Hann window in total.
    fill(_window, size_t(n) + 1, 1.0);
    applyHann(_window, n + 1);
    for (int32_t k = 0; k < n; ++k)
        _window[k] = std::sqrt(_window[k]);
    return true;
}

ErrorCode FreqMarkerListDoc::applyFreqVolume(int32_t position, int32_t count, ChannelBuffer* buffer, int32_t offset,
                                             int32_t channels, SpectralSource* segment, const ReadOptions& options)
{
    // The lock is held for the whole call so the list cannot change mid-window. With no markers
    // the buffer is left untouched.
    std::lock_guard<std::mutex> lock(_mutex);
    if (_markers.empty())
        return 0;
    const int32_t n = validFftWidth(_fftWidth);
    if (!prepareTransform(n))
        return Err::ReadFailed;
    const int32_t half = n / 2;
    _input.setChannels(channels);
    _output[0].setChannels(channels);
    _output[1].setChannels(channels);
    // A call that does not continue where the last one stopped restarts: the window begins half a
    // window before position with a zero first half. Example: n 2048, position 0 and count 512 put
    // the window start at -1024 and the fill at 1536, so a following call at 512 continues.
    if (!_primed || int64_t(position) != int64_t(_windowStart) + _fillIndex) {
        _fillIndex = half;
        _windowStart = position - half;
        _input.clear(0, half);
        _output[0].clear(0, n);
        _output[1].clear(0, n);
        _primed = true;
    }
    int32_t done = 0;
    while (done < count) {
        const int32_t e = std::min(count - done, n - _fillIndex);
        const ChannelBuffer& latest = _output[1 - _curOut];
        const ChannelBuffer& previous = _output[_curOut];
        for (int32_t c = 0; c < channels; ++c) {
            float* io = buffer->channel(c) + offset + done;
            float* in = _input.channel(c) + _fillIndex;
            // Both terms belong to the input frame n frames before the one being stored, at index
            // f - half of the latest block and f of the previous one. So the first n frames after
            // a restart come out as zero.
            const float* l = latest.channel(c) + _fillIndex - half;
            const float* p = previous.channel(c) + _fillIndex;
            for (int32_t k = 0; k < e; ++k) {
                in[k] = io[k];
                io[k] = l[k] + p[k];
            }
        }
        _fillIndex += e;
        done += e;
        if (_fillIndex == n) {
            // The full window is written into the older block, which the flip below then makes the
            // latest.
            const ErrorCode rc = _transformInbuf(_curOut, segment, options);
            if (rc != 0) {
                logError("Apps/Dorv/src/dorvDoc/FreqMarker(763):FreqMarkerListDoc::applyFreqVolume(): "
                         "_transformInbuf( _curOut, seg, opt ) fails with rc=%d",
                         int(rc));
                return rc;
            }
            _curOut = 1 - _curOut;
            // The second half moves to the front, so the next window overlaps this one by half.
            _input.copyFrom(0, _input, half, half);
            _fillIndex = half;
            _windowStart += half;
        }
    }
    return 0;
}

ErrorCode FreqMarkerListDoc::_transformInbuf(int32_t out, SpectralSource* segment, const ReadOptions& options)
{
    const int32_t n = _n;
    const int32_t channels = _input.channels();
    ChannelBuffer& block = _output[out];
    int64_t a = _windowStart;
    double src;
    if (segment) {
        // With pitch or resampling options, the window start is mapped to source frames, matching
        // the frames in which markers are placed.
        if (options.flags & (ReadOptions::PitchMarkers | ReadOptions::PitchEnvelope | ReadOptions::Resample))
            a = int64_t(segment->sourcePosition(double(a), options));
        src = segment->SampleRate();
    } else {
        src = rateOf(options);
    }
    // data is the rate of the window's frames: the output rate when resampling, else the source
    // rate.
    const double data = (options.flags & ReadOptions::Resample) ? rateOf(options) : src;

    const int64_t last = a + _fillIndex;
    size_t first = 0;
    // first is the first overlapping marker; markers before it are not checked again per channel.
    while (first < _markers.size() && !_markers[first]->overlaps(a, last))
        ++first;
    if (first == _markers.size()) {
        // When no marker overlaps, only the two window weightings of the transform path are
        // applied, without transforming.
        for (int32_t c = 0; c < channels; ++c) {
            const float* in = _input.channel(c);
            float* o = block.channel(c);
            for (int32_t k = 0; k < n; ++k)
                o[k] = float(double(in[k]) * _window[k] * _window[k]);
        }
        return 0;
    }
    // The window's centre places it inside each marker's time.
    const int64_t centre = a + n / 2;
    for (int32_t c = 0; c < channels; ++c) {
        const float* in = _input.channel(c);
        for (int32_t k = 0; k < n; ++k)
            _time[k] = double(in[k]) * _window[k];
        realFftForward(_spec, _time, _spectrum, _work);
        for (size_t m = first; m < _markers.size(); ++m) {
            const FreqMarkerDoc& marker = *_markers[m];
            // Uses bit c % 64 of chmask, so channel 64 uses bit 0. Markers apply in list order,
            // each on the spectrum left by those before, so the gating types see earlier changes.
            if (marker.overlaps(a, last) && (marker.chmask >> (c % 64)) & 1)
                marker.applyToSpectrum(_spectrum, n, centre, src, data, _scratchS, _scratchT);
        }
        realFftInverse(_spec, _spectrum, _time, _work);
        float* o = block.channel(c);
        for (int32_t k = 0; k < n; ++k)
            o[k] = float(_time[k] * _window[k]);
    }
    return 0;
}
