/*
 * Frequency markers scale part of a sample's spectrum over a stretch of time. Each marker observes
 * its seven envelopes and forwards their changes. It writes and reads itself and its envelopes as
 * XML, and clones or compares them along with its values. applyToSpectrum runs once per
 * transformed window: it turns the band into spectrum indexes, reads the intensity at the window's
 * place in the marker, and shapes a per-bin exponent from the frequency envelopes. Each bin is
 * then multiplied by factor raised to that exponent times the intensity.
 */
#include "dorvDoc/FreqMarker.h"

#include <algorithm>
#include <cmath>

#include "Doc/ClipVolume.h"
#include "dorvDoc/ProgramFileHelpers.h"
#include "zelNumberText.h"

namespace {

constexpr int32_t kFrequencyAxis = 50000; // Hz
constexpr int32_t kIntensityAxis = 100;   // percent of the duration

// Index i names envelope i of the enum, and these names serve as the XML element names for both
// writing and reading.
const char* const kEnvelopeNames[FreqMarkerDoc::EnvelopeCount] = {
    "startFreqEnv", "startFreqEnvHi", "startFreqEnvLo", "endFreqEnv", "endFreqEnvHi", "endFreqEnvLo", "intensityEnv",
};

} // namespace

// ---------------------------------------------------------------- envelope

FreqVolumeMarkerList::FreqVolumeMarkerList(int32_t axisLength)
{
    setOwner(ref_ptr<MarkerListParent>(new SimpleMarkerListParent(axisLength)));
}

void FreqVolumeMarkerList::_markersChanged(int32_t, int32_t) { notify(new FreqVolumeListChangedEvent); }

void FreqVolumeMarkerList::render(int32_t start, int32_t count, float* out) const
{
    // Filling with 1.0 first leaves the envelope's own gain in out once applyEnvelope has worked
    // on this one channel.
    std::fill(out, out + count, 1.0f);
    float* channel = out;
    applyEnvelope(start, count, &channel, 0, 1);
}

// ---------------------------------------------------------------- marker

FreqMarkerDoc::FreqMarkerDoc()
{
    for (int i = 0; i < EnvelopeCount; ++i) {
        // The marker observes each envelope so that handle can forward its changes.
        _envelopes[i] = new FreqVolumeMarkerList(i == Intensity ? kIntensityAxis : kFrequencyAxis);
        _envelopes[i]->attach(this);
    }
}

FreqMarkerDoc::~FreqMarkerDoc()
{
    for (const auto& e : _envelopes)
        e->detach(this);
}

void FreqMarkerDoc::registerUids(CommandManager* manager)
{
    DocumentObject::registerUids(manager);
    for (const auto& e : _envelopes)
        e->registerUids(manager);
}

ErrorCode FreqMarkerDoc::handle(ObservedSubject* subject, Event* event)
{
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

void FreqMarkerDoc::reset()
{
    factor = 1.0f;
    start = length = 0;
    freqStart = freqLength = 0.0f;
    type = 0;
    fixBugs = false;
    chmask = ~uint64_t(0);
    for (const auto& e : _envelopes)
        e->clear();
}

void FreqMarkerDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    writer.writeAttribute("start", start);
    writer.writeAttribute("length", length);
    writer.writeAttribute("freqStart", double(freqStart));
    writer.writeAttribute("freqLength", double(freqLength));
    writer.writeAttribute("type", type);
    writer.writeAttribute("fixBugs", flagText(fixBugs));
    writer.writeAttribute("factor", double(factor));
    // Written as unsigned decimal text so that all 64 bits survive.
    writer.writeAttribute("chmask", QByteArray::number(qulonglong(chmask)));
    for (int i = 0; i < EnvelopeCount; ++i) {
        writer.startElement(kEnvelopeNames[i]);
        _envelopes[i]->writeAttributes(writer);
        writer.endElement();
    }
}

void FreqMarkerDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // The default is "0", so a file without "chmask" gives a mask of 0.
    QString mask = "0";
    XML::Handler table[4 + 8 + EnvelopeCount + 1] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::int32("start", &start),
        XML::Handler::int32("length", &length),
        XML::Handler::float32("freqStart", &freqStart),
        XML::Handler::float32("freqLength", &freqLength),
        XML::Handler::int32("type", &type),
        XML::Handler::boolean("fixBugs", &fixBugs),
        XML::Handler::float32("factor", &factor),
        XML::Handler::call("chmask", &readTextValue, &mask),
    };
    // The table holds nine fixed handlers, then the envelope handlers at 9 + i, then the end
    // entry.
    for (int i = 0; i < EnvelopeCount; ++i)
        table[9 + i] = XML::Handler::call(kEnvelopeNames[i], &DocumentObject::readObjectXml, _envelopes[i].get());
    table[9 + EnvelopeCount] = XML::Handler::end();
    XML::readHandlers(element, table, this);

    // This branch is also taken for NaN. Example: start -0.2 with length 0.5 becomes 0 and 0.3,
    // keeping the upper edge at 0.3. Start 1.3 becomes 1, and the length is then cut to 0 below.
    if (!(freqStart >= 0.0f && freqStart <= 1.0f)) {
        const float clamped = freqStart > 1.0f ? 1.0f : 0.0f; // NaN gives 0
        if (!std::isnan(freqStart))
            freqLength += freqStart - clamped;
        freqStart = clamped;
    }
    // A negative or NaN width becomes 0; otherwise the band may not pass 1, so start 0.8 with
    // length 0.5 gives 0.2.
    freqLength = freqLength >= 0.0f ? std::min(freqLength, 1.0f - freqStart) : 0.0f;
    const std::string text = mask.trimmed().toStdString();
    char* end = nullptr;
    // Empty text and a leading minus are refused before strtoull, which would wrap a negative. In
    // that case end stays null and the mask reads 0. Anything left after the digits also reads 0.
    const unsigned long long value = text.empty() || text[0] == '-' ? 0 : std::strtoull(text.c_str(), &end, 10);
    chmask = end && *end == '\0' ? uint64_t(value) : 0;
}

ref_ptr<FreqMarkerDoc> FreqMarkerDoc::clone() const
{
    ref_ptr<FreqMarkerDoc> copy(new FreqMarkerDoc);
    copy->start = start;
    copy->length = length;
    copy->freqStart = freqStart;
    copy->freqLength = freqLength;
    copy->type = type;
    copy->factor = factor;
    copy->chmask = chmask;
    copy->fixBugs = fixBugs;
    for (int i = 0; i < EnvelopeCount; ++i)
        _envelopes[i]->copyTo(copy->_envelopes[i]);
    return copy;
}

bool FreqMarkerDoc::equals(const FreqMarkerDoc& other) const
{
    for (int i = 0; i < EnvelopeCount; ++i)
        if (!_envelopes[i]->equals(other._envelopes[i]))
            return false;
    return start == other.start && length == other.length && type == other.type && fixBugs == other.fixBugs &&
           chmask == other.chmask && freqStart == other.freqStart && freqLength == other.freqLength &&
           factor == other.factor;
}

void FreqMarkerDoc::applyToSpectrum(double* spectrum, int32_t n, int64_t centre, double src, double data,
                                    std::vector<float>& s, std::vector<float>& t) const
{
    // With factor 1 every gain is 1, so returning early changes nothing. An empty band or a marker
    // without duration also returns.
    if (!(freqLength > 0.0f) || factor == 1.0f || length <= 0)
        return;
    // l is how far the window's centre lies into the marker: 0 at its start, 1 at its end.
    const double l = std::clamp(double(centre - start) / double(length), 0.0, 1.0);
    // n times o is the lower edge as an index into the interleaved spectrum. freqStart is a
    // fraction of half the source rate, while the spectrum spans half the data rate. Example: src
    // 44100, data 48000 and freqStart 0.5 give o 0.459375, which with n 2048 is index 940, about
    // 11 kHz.
    const double o = std::clamp(src * double(freqStart) / data, 0.0, 1.0);
    double width = src * double(freqLength) / data;
    if (!(width >= 0.0))
        return;
    // The band is cut at the top of the spectrum. When src exceeds data, the lower edge may
    // already sit there, and nothing is done.
    width = std::min(width, 1.0 - o);
    if (!(width > 0.0))
        return;
    // Band edges index the interleaved spectrum. Without fixBugs bit 1 is
    // cleared instead of bit 0, so an edge may be odd and its pairs then
    // straddle two bins.
    const int32_t mask = fixBugs ? ~1 : ~2;
    const int32_t w = int32_t(double(n) * o) & mask;
    const int32_t u = int32_t(double(n) * (o + width)) & mask;
    if (w >= u)
        return;
    // Intensity is read at whole percents of the marker, so l 0.5 reads position 50.
    const float q = _envelopes[Intensity]->ValueAt(int32_t(100.0 * l));
    const double hz = data / (2.0 * double(n)); // frequency step of one spectrum index
    // d and e are the band's lower edge and width in Hz, the axis of the frequency envelopes.
    // Example: hz 11.71875, w 940 and u 1000 give d 11015 and e 703.
    const int32_t d = int32_t(double(w) * hz);
    const int32_t e = int32_t(double(u) * hz) - d;

    const bool shaped = e > 0 && _envelopes[StartFreq]->MarkerCount() > 0;
    // The end envelope is used only for odd types that have end points. Otherwise ev is 1.0, so
    // type 1 then blends from the start envelope towards 1.
    const bool travels = shaped && (type & 1) && _envelopes[EndFreq]->MarkerCount() > 0;
    if (shaped) {
        s.resize(size_t(e));
        _envelopes[StartFreq]->render(d, e, s.data());
    }
    if (travels) {
        t.resize(size_t(e));
        _envelopes[EndFreq]->render(d, e, t.data());
    }
    // Each step handles one bin, whose two values sit at i and i + 1.
    for (int32_t i = w; i < u; i += 2) {
        double exponent = 1.0;
        if (shaped) {
            // Below 1 Hz per index several indexes share a position; keep
            // the last one inside the rendered range.
            const int32_t at = std::clamp(int32_t(double(i) * hz - double(d)), 0, e - 1);
            const double sv = s[size_t(at)];
            const double ev = travels ? t[size_t(at)] : 1.0;
            const double power = spectrum[i] * spectrum[i] + spectrum[i + 1] * spectrum[i + 1];
            switch (type) {
            // Type 0 uses the start envelope alone. Type 1 moves from the start envelope to the
            // end envelope as the window passes through the marker.
            case 0:
                exponent = sv;
                break;
            case 1:
                exponent = sv + (ev - sv) * l;
                break;
            case 2:
            case 3:
            case 4:
            case 5: {
                const double v = (type == 2 || type == 4) ? sv : sv + (ev - sv) * l;
                // Types 2 to 5 gate each bin on its power: v 1 gives threshold 1, v 0.5 gives 1e-5
                // and v 0 gives 1e-10. Types 2 and 3 scale bins above the threshold, and 4 and 5
                // scale those below it.
                const double threshold = std::pow(10.0, 10.0 * (v - 1.0));
                exponent = (type <= 3 ? threshold < power : threshold > power) ? 1.0 : 0.0;
                break;
            }
            default:
                // Any other type leaves shaped bins unchanged, but with no start points every type
                // scales the whole band.
                exponent = 0.0;
            }
        }
        // Example: factor 0.5, exponent 1 and intensity 0.5 give a gain of about 0.707.
        const double gain = std::pow(double(factor), exponent * double(q));
        spectrum[i] *= gain;
        spectrum[i + 1] *= gain;
    }
}
