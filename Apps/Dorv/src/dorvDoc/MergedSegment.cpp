/*
 * Reads and writes a merged segment's attack, sustain and release samples as XML, adapts a segment
 * document as a stream source, and decides whether a rendered merged file can be reused. Sample
 * positions are 64-bit values. For storage they are split into a 32-bit integer half and a 32-bit
 * fraction half, and on reading the halves are joined again. Reading a sample resolves its stored
 * path against the content folder and loads the file into a new pool entry, throwing when there is
 * no path or no reader takes the file. isMergedFileCurrent reads the rendered file back into a
 * snapshot segment, compares it with the live one, then checks file times.
 */
#include "dorvDoc/MergedSegment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/FileContext.h"
#include "File/LibraryHelpers.h"
#include "File/PathMapping.h"

namespace {

// The high 32 bits reinterpreted as signed, so a frame of -1 stored as 0xFFFFFFFF comes back as
// -1.
int32_t integerPart(SincPosition p) { return int32_t(uint32_t(p >> 32)); }
uint32_t fractionPart(SincPosition p) { return uint32_t(p); }
SincPosition position(int32_t integer, int32_t fraction)
{
    // Both halves go through uint32_t, so a negative integer fills exactly its 32 bits without
    // sign-extending over the fraction half.
    return (SincPosition(uint32_t(integer)) << 32) | uint32_t(fraction);
}

void writePosition(XmlWriter& writer, const char* itg, const char* frac, SincPosition p)
{
    writer.writeAttribute(itg, uint32_t(integerPart(p)));
    writer.writeAttribute(frac, fractionPart(p));
}

// A stored sample path is outside input: a Windows path is looked up by its
// name in the content folder, a relative one inside it (never leaving it).
QString samplePath(const QString& stored)
{
    if (isForeignAbsolutePath(stored))
        return findInContentFolder(stored);
    if (QDir::isAbsolutePath(stored))
        return stored;
    const QString folder = FileContext::instance().contentFolder;
    const QString cleaned = QDir::cleanPath(stored);
    // A cleaned path that starts by going up would leave the content folder; it resolves to an
    // empty path, which readSample rejects.
    if (cleaned == ".." || cleaned.startsWith("../"))
        return QString();
    return folder + cleaned;
}

struct SampleValues {
    QString path;
    int32_t channels = 0;
    int32_t startItg = 0, startFrac = 0, endItg = 0, endFrac = 0;
};

// Positions are written as unsigned 32-bit numbers; read as such, so that
// fractions from one half up (and negative frames) come back unchanged.
XML::Handler positionHandler(const char* name, int32_t* v)
{
    return XML::Handler::uint32(name, reinterpret_cast<uint32_t*>(v));
}

} // namespace

MergedSegmentDoc::~MergedSegmentDoc()
{
    // Only a held stream is told; reset then drops this object's reference on it.
    if (_stream) {
        _stream->removeMergedSegment(this);
        _stream.reset();
    }
}

void MergedSegmentDoc::setStream(MergedSegmentStream* stream)
{
    // Replacing one stream with another takes this merged segment off the old one's list; setting
    // the same stream again leaves it listed there.
    if (_stream && _stream.get() != stream)
        _stream->removeMergedSegment(this);
    _stream = stream;
}

ErrorCode MergedSegmentDoc::handle(ObservedSubject* subject, Event* event)
{
    // Any observed child's event goes up as a ChildChangedEvent naming that child.
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

void MergedSegmentDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    // Absent samples are skipped, so a segment with only a sustain sample writes a single element.
    const std::pair<const char*, MergedSample*> samples[] = {
        {"AttackSample", attack.get()}, {"SustainSample", sustain.get()}, {"ReleaseSample", release.get()}};
    for (const auto& [name, sample] : samples) {
        if (!sample)
            continue;
        writer.startElement(name);
        writer.writeAttribute("SamplePath",
                              xmlEscapedUtf8(sample->entry ? QString::fromUtf8(sample->entry->path) : QString()));
        writer.writeAttribute("Channels", sample->channels);
        writePosition(writer, "Start.itg", "Start.frac", sample->start);
        writePosition(writer, "End.itg", "End.frac", sample->end);
        // Loop elements go only under the sustain sample, matching readXml, which asks readSample
        // for loops only there.
        if (sample == sustain.get())
            for (const MergedSample::Loop& loop : sample->loops) {
                writer.startElement("LoopData");
                writePosition(writer, "Start.itg", "Start.frac", loop.start);
                writePosition(writer, "End.itg", "End.frac", loop.end);
                writer.endElement();
            }
        writer.endElement();
    }
}

void MergedSegmentDoc::readSample(const Zel::Q2::XmlNode* element, std::unique_ptr<MergedSample>& slot, bool loops)
{
    SampleValues v;
    std::vector<MergedSample::Loop> loopList;
    struct LoopReader {
        static void read(const Zel::Q2::XmlNode* e, void* list)
        {
            int32_t si = 0, sf = 0, ei = 0, ef = 0;
            const XML::Handler table[] = {positionHandler("Start.itg", &si), positionHandler("Start.frac", &sf),
                                          positionHandler("End.itg", &ei), positionHandler("End.frac", &ef),
                                          XML::Handler::end()};
            XML::readHandlers(e, table, nullptr);
            // Every loop element replaces the list: the last one stays.
            auto* l = static_cast<std::vector<MergedSample::Loop>*>(list);
            l->assign(1, MergedSample::Loop{position(si, sf), position(ei, ef)});
        }
    };
    const XML::Handler table[] = {
        XML::Handler::call("SamplePath", &readTextValue, &v.path),
        XML::Handler::int32("Channels", &v.channels),
        positionHandler("Start.itg", &v.startItg),
        positionHandler("Start.frac", &v.startFrac),
        positionHandler("End.itg", &v.endItg),
        positionHandler("End.frac", &v.endFrac),
        loops ? XML::Handler::call("LoopData", &LoopReader::read, &loopList) : XML::Handler::end(),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, nullptr);
    // A missing or empty SamplePath fails the read before any file is touched.
    if (v.path.isEmpty())
        throw ErrorException(Err::CannotOpen);
    const QByteArray file = QFile::encodeName(samplePath(v.path));
    ref_ptr<SamplePoolEntry> entry(new SamplePoolEntry);
    // The file is tried with readWave first, then with readTypeThree; an empty resolved path
    // counts as a failure too.
    if (file.isEmpty() || (!entry->readWave(file) && !entry->readTypeThree(file)))
        throw ErrorException(Err::CannotOpen);
    auto sample = std::make_unique<MergedSample>();
    sample->entry = entry;
    sample->channels = v.channels;
    sample->start = position(v.startItg, v.startFrac);
    sample->end = position(v.endItg, v.endFrac);
    sample->loops = std::move(loopList);
    // The slot is replaced only after every step succeeded, so a throw leaves the earlier sample
    // in place.
    slot = std::move(sample);
}

void MergedSegmentDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // Carries the target slot and the loop switch through the handler's void pointer; each of the
    // three sample elements has its own Slot.
    struct Slot {
        MergedSegmentDoc* doc;
        std::unique_ptr<MergedSample>* slot;
        bool loops;
        static void read(const Zel::Q2::XmlNode* e, void* s)
        {
            auto* self = static_cast<Slot*>(s);
            readSample(e, *self->slot, self->loops);
        }
    };
    Slot a{this, &attack, false};
    Slot s{this, &sustain, true};
    Slot r{this, &release, false};
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::call("AttackSample", &Slot::read, &a),
        XML::Handler::call("SustainSample", &Slot::read, &s),
        XML::Handler::call("ReleaseSample", &Slot::read, &r),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
}

bool SegmentDocStreamSource::isPlainSegment() const { return ::isPlainSegment(_segment); }

AudioFile* SegmentDocStreamSource::firstRegionFile() const
{
    // Each accessor guards against a null segment and a missing first region, answering null or 0
    // then.
    const ::Region* r = _segment ? _segment->Region(0) : nullptr;
    return r ? r->file : nullptr;
}

int32_t SegmentDocStreamSource::firstRegionStart() const
{
    const ::Region* r = _segment ? _segment->Region(0) : nullptr;
    return r ? r->Firstsample : 0;
}

int32_t SegmentDocStreamSource::firstRegionFrames() const
{
    const ::Region* r = _segment ? _segment->Region(0) : nullptr;
    return r ? r->Length : 0;
}

SegmentRanges SegmentDocStreamSource::ranges() const
{
    SegmentRanges r;
    if (!_segment)
        return r;
    const SegmentDoc& s = *_segment;
    // Copies the start and length of one of the segment's ranges into the two given fields.
    const auto range = [&](int32_t idx, double& start, double& length) {
        start = s.range(idx).start;
        length = s.range(idx).length;
    };
    range(SegmentDoc::AttackRange, r.attackStart, r.attackLength);
    range(SegmentDoc::SustainRange, r.sustainStart, r.sustainLength);
    range(SegmentDoc::ReleaseRange, r.releaseStart, r.releaseLength);
    range(SegmentDoc::LoopRange, r.loopStart, r.loopLength);
    r.loopXFadeLeft = s.loopXFade().leftLength;
    r.loopXFadeRight = s.loopXFade().rightLength;
    r.baseKey = s.Tags()->baseKey;
    r.gain = s.Gain;
    return r;
}

bool isMergedFileCurrent(const ref_ptr<SegmentDoc>& segment, QString path)
{
    if (!segment)
        return false;
    // Example: a segment whose file name is "a.seg" is checked against "a.seg.merged".
    if (path.isEmpty())
        path = segment->fileName() + ".merged";
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    ref_ptr<fakeFriendSegmentDoc> snapshot(new fakeFriendSegmentDoc);
    const XML::Handler table[] = {
        XML::Handler::call("Segment", &DocumentObject::readObjectXml, static_cast<ClipDoc*>(snapshot.get())),
        XML::Handler::end(),
    };
    // A file that does not load as a Segment element counts as not current.
    if (static_cast<ClipDoc*>(snapshot.get())->load(path, table) != 0)
        return false;
    // Metadata, version and modified mark come from the live segment, so only the content decides
    // the equals test.
    snapshot->copyMetadataFrom(segment);
    // The title compares with the version label and the modified mark.
    snapshot->version = segment->version;
    snapshot->modified = segment->modified;
    if (!snapshot->equals(segment))
        return false;
    const QDateTime merged = info.lastModified();
    for (int32_t i = 0; i < segment->RegionCount(); ++i) {
        const QDateTime audio = AudioFactory::audioFileModificationTime(segment->Region(i)->file);
        // Each region's audio needs a known modification time strictly earlier than the merged
        // file; an equal time also makes the file out of date.
        if (!audio.isValid() || !(audio < merged))
            return false;
    }
    return true;
}
