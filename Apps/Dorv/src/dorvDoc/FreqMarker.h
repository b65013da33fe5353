#pragma once
#include <cstdint>
#include <vector>

#include "Doc/SampleBaseObject.h"
#include "Doc/VolumeMarkerList.h"

// Posted on a frequency or intensity envelope whenever its points changed.
class FreqVolumeListChangedEvent : public Event {};

// An envelope of a frequency marker over a private axis: Hz (length 50000)
// for the frequency envelopes, percent of the marker's duration (100) for
// the intensity.
class FreqVolumeMarkerList : public TmpVolumeMarkerList {
public:
    explicit FreqVolumeMarkerList(int32_t axisLength);

    void _markersChanged(int32_t first, int32_t last) override;
    // count values of 1.0 times the envelope over positions start ..
    // start+count-1 into out (positions past the axis keep 1.0).
    void render(int32_t start, int32_t count, float* out) const;
};

// A region of time and frequency of a sample whose spectrum is scaled by
// factor, shaped by envelopes over frequency and time and optionally gated
// by each bin's level. Edited on the editing thread; applied by its list
// under the list's mutex.
class FreqMarkerDoc : public SampleBaseObject, public Observer {
public:
    // The seven envelopes, in stored order. Only StartFreq, EndFreq and
    // Intensity take part in processing.
    enum Envelope { StartFreq, StartFreqHi, StartFreqLo, EndFreq, EndFreqHi, EndFreqLo, Intensity, EnvelopeCount };

    FreqMarkerDoc();
    ~FreqMarkerDoc() override;

    // Itself, then its seven envelopes.
    void registerUids(CommandManager* manager) override;
    const char* elementName() const override { return "FreqMarker"; }
    void writeAttributes(XmlWriter& writer) override;
    // Band values are brought into 0..1 (the upper edge kept where it can
    // be); a missing "chmask" reads 0.
    void readXml(const Zel::Q2::XmlNode* element) override;
    // Forwards the envelopes' events as ChildChangedEvent.
    ErrorCode handle(ObservedSubject* subject, Event* event) override;
    // The values of a new marker, envelopes emptied.
    virtual void reset();

    const ref_ptr<FreqVolumeMarkerList>& envelope(Envelope which) const { return _envelopes[which]; }
    // A new marker with these values and points.
    ref_ptr<FreqMarkerDoc> clone() const;
    bool equals(const FreqMarkerDoc& other) const;
    // Whether the marker reaches into the source frames first .. last.
    bool overlaps(int64_t first, int64_t last) const { return start <= last && int64_t(start) + length >= first; }

    // Scales the spectrum of a window of n frames centred on source frame
    // centre (n + 2 interleaved values). src is the source's rate, data the
    // rate of the spectrum's frames. s and t are scratch arrays.
    void applyToSpectrum(double* spectrum, int32_t n, int64_t centre, double src, double data, std::vector<float>& s,
                         std::vector<float>& t) const;

    int32_t start = 0;        // source frame
    int32_t length = 0;       // frames
    float freqStart = 0.0f;   // lower edge, fraction of half the source rate
    float freqLength = 0.0f;  // width, same unit
    int32_t type = 0;         // gain law 0..5
    float factor = 1.0f;      // gain at full intensity
    uint64_t chmask = ~uint64_t(0); // bit c % 64: channel c
    bool fixBugs = false;     // bin-aligned band edges

private:
    ref_ptr<FreqVolumeMarkerList> _envelopes[EnvelopeCount];
};
