#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "Doc/ClipDoc.h"
#include "File/ChannelBuffer.h"
#include "dorvDoc/FreqMarker.h"

namespace zel::signal {
struct RealFftSpec;
}

// Child-list events of a frequency-marker list, each with the marker.
class FreqMarkerListEvent : public Event {
public:
    explicit FreqMarkerListEvent(ref_ptr<FreqMarkerDoc> marker) : marker(std::move(marker)) {}
    ref_ptr<FreqMarkerDoc> marker;
};
class FreqMarkerAddedEvent : public FreqMarkerListEvent {
    using FreqMarkerListEvent::FreqMarkerListEvent;
};
class FreqMarkerRemoveEvent : public FreqMarkerListEvent {
    using FreqMarkerListEvent::FreqMarkerListEvent;
};
class FreqMarkerRemovedEvent : public FreqMarkerListEvent {
    using FreqMarkerListEvent::FreqMarkerListEvent;
};

// What the spectral stage asks of the segment it renders.
class SpectralSource {
public:
    // The source frame heard at output position y.
    virtual double sourcePosition(double y, const ReadOptions& options) = 0;
    virtual int32_t SampleRate() = 0;

protected:
    ~SpectralSource() = default;
};

// A segment's spectral edits: its frequency markers and the short-time
// Fourier transform that applies them, with blocks of fftWidth frames at
// 50 % overlap. The output lags the input by fftWidth frames.
//
// The mutex guards the markers and the transform state: the loader thread
// renders (applyFreqVolume) while the editing thread may insert or remove
// markers. Events are posted after it is released, so observers may read
// the list in their handlers.
class FreqMarkerListDoc : public SampleBaseObject, public Observer {
public:
    FreqMarkerListDoc();
    // Frees the transform, removes the markers (with their events).
    ~FreqMarkerListDoc() override;

    // Itself, then every marker.
    void registerUids(CommandManager* manager) override;
    const char* elementName() const override { return "FreqMarkerList"; }
    // "uid", "fftWidth", then a "FreqMarker" element per marker.
    void writeAttributes(XmlWriter& writer) override;
    void readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    // Processes count frames of buffer from offset in place; position is the
    // source position of the first of them. A position that does not follow
    // the previous call clears the history. -980 when the transform cannot
    // be set up. Loader thread.
    virtual ErrorCode applyFreqVolume(int32_t position, int32_t count, ChannelBuffer* buffer, int32_t offset,
                                      int32_t channels, SpectralSource* segment, const ReadOptions& options);
    // Removes every marker (with its events); fftWidth back to 2048.
    virtual void reset();

    // index < 0 appends; index must not exceed the count. Answers the index
    // used; FreqMarkerAddedEvent.
    int32_t insertMarker(ref_ptr<FreqMarkerDoc> marker, int32_t index = -1);
    // Empty for an index outside the list; FreqMarkerRemoveEvent before,
    // FreqMarkerRemovedEvent after.
    ref_ptr<FreqMarkerDoc> removeMarker(int32_t index);
    int32_t markerCount() const;
    ref_ptr<FreqMarkerDoc> marker(int32_t index) const;

    // A power of two from 16 to 65536; anything else sets 2048.
    void setFftWidth(int32_t width);
    int32_t fftWidth() const { return _fftWidth; }
    static int32_t validFftWidth(int32_t width);

    // Appends copies of the markers to target (a new list when empty) and
    // gives it this fftWidth.
    ref_ptr<FreqMarkerListDoc> copyTo(ref_ptr<FreqMarkerListDoc> target) const;
    bool equals(const FreqMarkerListDoc& other) const;
    // Frees the transform state (rebuilt by the next applyFreqVolume).
    void freeTransform();

private:
    bool prepareTransform(int32_t n);
    void freeTransformLocked();
    ErrorCode _transformInbuf(int32_t out, SpectralSource* segment, const ReadOptions& options);
    static void readMarker(const Zel::Q2::XmlNode* element, void* list);

    int32_t _windowStart = 0;
    int32_t _fillIndex = 0;
    bool _primed = false; // the window holds history to continue from
    ChannelBuffer _input;
    ChannelBuffer _output[2];
    int32_t _curOut = 0; // the block the next transform writes
    int32_t _n = 0;      // transform size in use; 0 none
    zel::signal::RealFftSpec* _spec = nullptr;
    void* _work = nullptr;
    double* _time = nullptr;
    double* _spectrum = nullptr;
    double* _window = nullptr;
    std::vector<float> _scratchS;
    std::vector<float> _scratchT;
    std::vector<ref_ptr<FreqMarkerDoc>> _markers;
    int32_t _fftWidth = 2048;
    mutable std::mutex _mutex;
};
