/*
 * Keeps an effect's identity, named parameter values, one automation matrix per parameter and an
 * opaque state chunk, and reads, writes, copies and compares them. The effect observes each matrix
 * it holds: resizeMatrices and setMatrix attach and detach them, and handle re-posts any matrix
 * event to the effect's own observers as a ChildChangedEvent. setEffect clears parameters and
 * matrices. The chunk is stored compressed and base64-encoded in the file and passes
 * uncompressChunk before it is accepted.
 */
#include "dorvDoc/EffectDoc.h"

#include <cassert>

#include "Doc/LibraryContext.h"
#include "File/ErrorLog.h"
#include "File/LibraryHelpers.h"
#include "dorvDoc/DocumentAlert.h"
#include "dorvDoc/ProgramFileHelpers.h"
#include "zelNumberText.h"

namespace {

// Parameter positions beyond this in a file are ignored like negative ones.
constexpr int32_t kMaxParamIndex = 65535;

// Deflate turns no byte into more than 1032 bytes.
constexpr qint64 kMaxDeflateRatio = 1032;

// A chunk as qCompress stores it: the length (4 bytes, big-endian), then a
// zlib stream. false and the reason when the stream cannot hold what the
// length claims or does not give exactly that many bytes.
bool uncompressChunk(const QByteArray& stored, QByteArray& chunk, QString& reason)
{
    if (stored.size() < 4) {
        reason = QString("%1 bytes are too few").arg(stored.size());
        return false;
    }
    const auto* p = reinterpret_cast<const uchar*>(stored.constData());
    // Widened to 64 bits so neither the largest 32-bit claim nor the product below can overflow.
    const qint64 claimed = qint64(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    const qint64 streamBytes = stored.size() - 4;
    // The claim is checked before anything is decompressed: 5 stream bytes allow at most 5 * 1032
    // = 5160 bytes, so a header claiming 10000 is refused without decompressing.
    if (claimed > streamBytes * kMaxDeflateRatio) {
        reason = QString("%1 bytes claimed from %2 compressed bytes").arg(claimed).arg(streamBytes);
        return false;
    }
    // A bare header that claims 0 bytes is taken as an empty chunk without calling qUncompress.
    if (claimed == 0 && streamBytes == 0) {
        chunk.clear();
        return true;
    }
    QByteArray out = qUncompress(stored);
    // qUncompress gives an empty array for a broken stream, so this one comparison refuses both
    // broken streams and streams yielding a different length than claimed.
    if (out.size() != claimed) {
        reason = QString("%1 bytes claimed, %2 decompressed").arg(claimed).arg(out.size());
        return false;
    }
    // chunk is written only on success, so a refused chunk leaves the earlier value in place.
    chunk = out;
    return true;
}

} // namespace

EffectDoc::EffectDoc(const QString& identifier)
    : sampleRate(FileContext::instance().settings->defaultSampleRate)
{
    // setEffect clears parameters and matrices and posts EffectDocChangedEvent, so a new effect
    // starts without parameters.
    setEffect(identifier);
}

EffectDoc::~EffectDoc()
{
    // Each held matrix was attached in resizeMatrices or setMatrix, so each is detached here
    // before the effect goes away.
    for (const auto& m : _matrices)
        m->detach(this);
}

void EffectDoc::registerUids(CommandManager* manager)
{
    DocumentObject::registerUids(manager);
    for (const auto& m : _matrices)
        m->registerUids(manager);
}

ErrorCode EffectDoc::handle(ObservedSubject* subject, Event* event)
{
    // The subject travels with the event, so observers can tell which matrix changed.
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

ErrorCode EffectDoc::setEffect(const QString& identifier)
{
    _effect = identifier;
    params.clear();
    resizeMatrices(0);
    notify(new EffectDocChangedEvent);
    return Err::InvalidArgument;
}

QString EffectDoc::GetParamName(int32_t index) const
{
    return index >= 0 && index < ParamCount() ? params[size_t(index)].name : QString();
}

ErrorCode EffectDoc::setParam(int32_t index, float value)
{
    if (index < 0 || index >= ParamCount())
        return Err::InvalidArgument;
    // Equal values post nothing; NaN never compares equal, so setting NaN posts an event every
    // time.
    if (params[size_t(index)].value == value)
        return 0;
    params[size_t(index)].value = value;
    notify(new EffectParamChangedEvent(index, value));
    return 0;
}

const ref_ptr<EffectMatrixDoc>& EffectDoc::matrix(int32_t index) const
{
    assert(index >= 0 && index < MatrixCount());
    return _matrices[size_t(index)];
}

void EffectDoc::resizeMatrices(int32_t count)
{
    // A negative count is treated as 0; matrices leave from the back and new ones are appended,
    // each attached so its events reach handle.
    count = std::max(count, 0);
    while (MatrixCount() > count) {
        _matrices.back()->detach(this);
        _matrices.pop_back();
    }
    while (MatrixCount() < count) {
        _matrices.emplace_back(new EffectMatrixDoc);
        _matrices.back()->attach(this);
    }
}

void EffectDoc::setMatrix(int32_t index, ref_ptr<EffectMatrixDoc> matrix)
{
    // An index outside the current matrices first grows them to one per parameter; if it is still
    // outside, the call does nothing after the debug assert.
    if (index < 0 || index >= MatrixCount())
        resizeMatrices(ParamCount());
    assert(index >= 0 && index < MatrixCount());
    if (index < 0 || index >= MatrixCount())
        return;
    ref_ptr<EffectMatrixDoc>& slot = _matrices[size_t(index)];
    // The old matrix is detached before the slot is overwritten, and null is replaced by a fresh
    // empty matrix, so the slot never holds null.
    slot->detach(this);
    slot = matrix ? matrix : ref_ptr<EffectMatrixDoc>(new EffectMatrixDoc);
    slot->attach(this);
}

bool EffectDoc::hasAutomation(int32_t index) const
{
    // A parameter counts as automated only when its matrix has points; an empty matrix is the same
    // as none.
    return index >= 0 && index < MatrixCount() && _matrices[size_t(index)]->hasPoints();
}

void EffectDoc::applyMatrices(const EffectDoc& source, int32_t key, int32_t expression)
{
    // Only a source of the same effect applies; the smaller parameter count of the two is used.
    if (source._effect != _effect)
        return;
    assert(source.ParamCount() >= ParamCount());
    const int32_t count = std::min(ParamCount(), source.ParamCount());
    // Automated parameters take the matrix value at this key and expression, the others the
    // source's plain value; values are assigned directly and post no EffectParamChangedEvent.
    for (int32_t i = 0; i < count; ++i)
        params[size_t(i)].value = source.hasAutomation(i) ? source._matrices[size_t(i)]->valueAt(key, expression)
                                                          : source.params[size_t(i)].value;
}

ErrorCode EffectDoc::_load(bool) { return Err::InvalidArgument; }

ErrorCode EffectDoc::apply(int32_t, ChannelBuffer*, int32_t, ChannelBuffer*, int32_t, int32_t)
{
    if (bypass || channels == 0)
        return 0;
    const ErrorCode rc = _load(true);
    logError("Apps/Dorv/src/dorvDoc/EffectDoc(710):EffectDoc::apply(): _load( effneeded ) fails with rc=%d", int(rc));
    return rc;
}

ref_ptr<EffectDoc> EffectDoc::copyTo(ref_ptr<EffectDoc> target) const
{
    // A null target gets a new effect; an existing one is reset through setEffect, which clears
    // its parameters and matrices before they are copied over.
    if (!target)
        target = new EffectDoc(_effect);
    else
        target->setEffect(_effect);
    target->name = name;
    target->channels = channels;
    target->bypass = bypass;
    target->automationEffect = automationEffect;
    target->interpolationPoint = interpolationPoint;
    target->params = params;
    // params are copied first so the matrices can be sized to one per parameter before they are
    // filled.
    target->resizeMatrices(target->ParamCount());
    for (int32_t i = 0; i < MatrixCount() && i < target->MatrixCount(); ++i) {
        // Automated matrices are copied into the target's slot; the others get a fresh empty
        // matrix through setMatrix(i, nullptr).
        if (hasAutomation(i))
            _matrices[size_t(i)]->copyTo(target->_matrices[size_t(i)]);
        else
            target->setMatrix(i, nullptr);
    }
    target->chunk = chunk;
    return target;
}

bool EffectDoc::isEqual(const EffectDoc& other) const
{
    if (name != other.name || _effect != other._effect || channels != other.channels || bypass != other.bypass ||
        automationEffect != other.automationEffect || interpolationPoint != other.interpolationPoint ||
        params.size() != other.params.size() || chunk != other.chunk)
        return false;
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].value != other.params[i].value || params[i].name != other.params[i].name)
            return false;
    // Matrices are compared only where a parameter is automated, so two matrices without points
    // count as equal; past the other's matrix count hasAutomation answers false.
    for (int32_t i = 0; i < MatrixCount(); ++i) {
        const bool automated = hasAutomation(i);
        if (automated != other.hasAutomation(i))
            return false;
        if (automated && !_matrices[size_t(i)]->isEqual(*other._matrices[size_t(i)]))
            return false;
    }
    return true;
}

void EffectDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    writer.writeAttribute("Name", xmlEscapedUtf8(name));
    writer.writeAttribute("Effect", xmlEscapedUtf8(_effect));
    writer.writeAttribute("Channels", QByteArray::number(qlonglong(int64_t(channels))));
    writer.writeAttribute("bypass", flagText(bypass));
    writer.writeAttribute("AutomationEffect", flagText(automationEffect));
    writer.writeAttribute("InterpolationPoint", flagText(interpolationPoint));
    // A state read from a file goes back to the file in the form it came in.
    if (!chunk.isEmpty())
        writer.writeAttribute("chunk", qCompress(chunk).toBase64());
    // Parameters are written from the highest index down; readParam places each by its idx, so the
    // first one read sizes params in one resize.
    for (int32_t i = ParamCount() - 1; i >= 0; --i) {
        writer.startElement("Param");
        writer.writeAttribute("name", xmlEscapedUtf8(params[size_t(i)].name));
        writer.writeAttribute("idx", i);
        writer.writeAttribute("value", double(params[size_t(i)].value));
        // A parameter past the matrix count is written without a matrix element.
        if (i < MatrixCount())
            _matrices[size_t(i)]->writeXml(writer);
        writer.endElement();
    }
}

void EffectDoc::readParam(const Zel::Q2::XmlNode* element, void* effect)
{
    auto* self = static_cast<EffectDoc*>(effect);
    int32_t idx = -1;
    float value = 0.0f;
    QString name;
    ref_ptr<EffectMatrixDoc> matrix;
    struct MatrixSlot {
        static void read(const Zel::Q2::XmlNode* e, void* slot)
        {
            auto* m = static_cast<ref_ptr<EffectMatrixDoc>*>(slot);
            *m = new EffectMatrixDoc;
            (*m)->readXml(e);
        }
    };
    const XML::Handler table[] = {
        XML::Handler::int32("idx", &idx),
        XML::Handler::float32("value", &value),
        XML::Handler::call("name", &readTextValue, &name),
        XML::Handler::call("EffectMatrixDoc", &MatrixSlot::read, &matrix),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, self);
    // Indexes below 0 or above kMaxParamIndex are dropped, which bounds the resize below to 65536
    // entries.
    if (idx < 0 || idx > kMaxParamIndex)
        return;
    // Gaps below idx are filled with default-constructed parameters.
    if (self->ParamCount() <= idx)
        self->params.resize(size_t(idx) + 1);
    self->params[size_t(idx)] = EffectParam{value, name};
    // setMatrix grows the matrices to the new parameter count, so idx is in range there.
    if (matrix)
        self->setMatrix(idx, matrix);
}

void EffectDoc::readXml(const Zel::Q2::XmlNode* element)
{
    QString nameText;
    QString effectText;
    QString channelsText = "0";
    QString chunkText;
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::boolean("bypass", &bypass),
        XML::Handler::boolean("AutomationEffect", &automationEffect),
        XML::Handler::boolean("InterpolationPoint", &interpolationPoint),
        XML::Handler::call("Name", &readTextValue, &nameText),
        XML::Handler::call("Effect", &readTextValue, &effectText),
        XML::Handler::call("Channels", &readTextValue, &channelsText),
        XML::Handler::call("chunk", &readTextValue, &chunkText),
        XML::Handler::call("Param", &EffectDoc::readParam, this),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    QString reason;
    // A refused chunk is logged and the chunk keeps its earlier value; an absent chunk attribute
    // leaves it untouched.
    if (!chunkText.isEmpty() && !uncompressChunk(base64Decode(chunkText.toLatin1()), chunk, reason))
        logError("Apps/Dorv/src/dorvDoc/EffectDoc:EffectDoc::readXml(): effect state chunk refused: %s",
                 reason.toUtf8().constData());
    long long mask = 0;
    // Text that does not parse gives 0, as does a missing attribute through the "0" default.
    channels = zel::parseInt(channelsText.trimmed().toStdString(), mask) ? uint64_t(mask) : 0;
    name = nameText;
    if (!effectText.isEmpty()) {
        setEffect(effectText);
        showAlert("Effect", "cannot init vst effect " + effectText + ". Please check installation!");
    }
    // Every parameter gets its matrix, so that each is written with one.
    resizeMatrices(ParamCount());
}
