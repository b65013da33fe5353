/*
 * Implements the keygroup tree of a program: key groups own layers, layers own variations, and
 * each variation refers to a segment that copies share rather than duplicate. Each parent attaches
 * itself as observer to its children and to its modulation, so changes travel upward: a variation
 * wraps segment events in ChildChangedEvent, and layers and key groups pass events on through
 * keygrouptree::forward. Writing emits a node's attributes first and its child elements after, in
 * list order. Reading uses handler tables and adds each child through addLayer or addVariation, so
 * the added events fire. Destructors take children off one at a time so that removal events are
 * posted for each.
 */
#include "dorvDoc/KeyGroupDoc.h"

#include <algorithm>
#include <cstring>

#include "File/LibraryHelpers.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/KeyGroupTree.h"
#include "dorvDoc/ProgramFileHelpers.h"
#include "dorvDoc/ReferenceObject.h"
#include "dorvDoc/SegmentDoc.h"
#include "zelNumberText.h"

// ---------------------------------------------------------------- variation

VariationDoc::VariationDoc() { channelGains.fill(1.0f); }

VariationDoc::~VariationDoc()
{
    // The variation was attached to its segment by setSegment, so it has to leave the segment's
    // observer list before it is destroyed.
    if (_segment)
        _segment->detach(this);
}

ErrorCode VariationDoc::handle(ObservedSubject* subject, Event* event)
{
    // Whatever the segment reports is passed up wrapped, so observers of the variation learn of
    // segment edits without watching the segment; the result is always 0.
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

ErrorCode VariationDoc::setSegment(ref_ptr<SegmentDoc> segment)
{
    return replaceObservedSegment(*this, this, _segment, std::move(segment));
}

void VariationDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    writer.writeAttribute("rank", rank);
    writer.writeAttribute("gain", double(gain));
    writer.writeAttribute("releasegain", double(releasegain));
    writer.writeAttribute("releaseXFadeType", releaseXFadeType);
    writer.writeAttribute("mute", flagText(mute));
    writer.writeAttribute("detune", double(detune));
    writer.writeAttribute("pitchtrack", flagText(pitchtrack));
    // Written under the name "segment", which readSegmentReference resolves back to a SegmentDoc
    // on reading.
    if (_segment)
        _segment->writeElement(writer, "segment", true);
    // The attribute is left out when all 32 gains are unity; readXml refills the array with 1.0,
    // so a missing attribute reads back as all channels at 1.
    if (std::any_of(channelGains.begin(), channelGains.end(), [](float g) { return g != 1.0f; })) {
        // numberListText takes doubles, so the float gains are widened into a local array first.
        double values[kChannels];
        std::copy(channelGains.begin(), channelGains.end(), values);
        writer.writeAttribute("ChannelGains", numberListText(values, kChannels));
    }
}

namespace {

void readSegmentReference(const Zel::Q2::XmlNode* element, void* variation)
{
    ref_ptr<SegmentDoc> segment = resolveReference<SegmentDoc>(element);
    if (!segment)
        throw ErrorException(-955);
    // Goes through setSegment rather than assigning, so the variation is attached as the segment's
    // observer.
    static_cast<VariationDoc*>(variation)->setSegment(segment);
}

} // namespace

void VariationDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // The gains text is only collected by the table and parsed after every handler has run.
    QString gainsText;
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::int32("rank", &rank),
        XML::Handler::float32("gain", &gain),
        XML::Handler::float32("releasegain", &releasegain),
        XML::Handler::int32("releaseXFadeType", &releaseXFadeType),
        XML::Handler::float32("detune", &detune),
        XML::Handler::boolean("mute", &mute),
        XML::Handler::boolean("pitchtrack", &pitchtrack),
        XML::Handler::call("segment", &readSegmentReference, this),
        XML::Handler::call("ChannelGains", &readTextValue, &gainsText),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    // Channels the list does not cover stay at unity: with "0.5 0.5" channels 0 and 1 get 0.5 and
    // channels 2 to 31 get 1; the index loop assumes parseNumberList yields at most kChannels
    // values.
    channelGains.fill(1.0f);
    size_t i = 0;
    for (double g : parseNumberList(gainsText, kChannels))
        channelGains[i++] = float(g);
}

ref_ptr<DocumentObject> VariationDoc::copy(ref_ptr<DocumentObject> target)
{
    // When the cast gives null, copyTo creates a new VariationDoc to fill.
    return copyTo(ref_dynamic_cast<VariationDoc>(target));
}

ref_ptr<VariationDoc> VariationDoc::copyTo(ref_ptr<VariationDoc> target) const
{
    if (!target)
        target = new VariationDoc;
    // The segment itself is shared, and the target becomes one more of its observers.
    target->setSegment(_segment);
    target->channelGains = channelGains;
    target->rank = rank;
    target->gain = gain;
    target->releasegain = releasegain;
    target->releaseXFadeType = releaseXFadeType;
    target->detune = detune;
    target->mute = mute;
    target->pitchtrack = pitchtrack;
    return target;
}

// ---------------------------------------------------------------- layer

LayerDoc::LayerDoc() : _modulation(new ModulationDoc) { _modulation->attach(this); }

LayerDoc::~LayerDoc()
{
    // Each call removes one variation and posts its remove events; the loop ends when
    // takeFirstVariation returns null.
    while (takeFirstVariation()) {
    }
    _modulation->detach(this);
}

ErrorCode LayerDoc::handle(ObservedSubject* subject, Event* event)
{
    // The layer observes both its modulation and every variation, so events from either source
    // arrive here.
    keygrouptree::forward(*this, _modulation.get(), subject, event);
    return 0;
}

void LayerDoc::registerUids(CommandManager* manager)
{
    DocumentObject::registerUids(manager);
    for (const auto& v : _variations)
        v->registerUids(manager);
    _modulation->registerUids(manager);
}

int32_t LayerDoc::addVariation(ref_ptr<VariationDoc> variation)
{
    // Taken before push_back, this is the position the new variation ends up at.
    const int32_t index = int32_t(_variations.size());
    _variations.push_back(variation);
    // The variation must not be null; the layer attaches before posting the added event so it is
    // already listening when handlers run.
    variation->attach(this);
    notify(new VariationAddedEvent(variation));
    return index;
}

ref_ptr<VariationDoc> LayerDoc::takeFirstVariation()
{
    return keygrouptree::takeFirst<VariationRemoveEvent, VariationRemovedEvent>(*this, this, _variations);
}

void LayerDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    writer.writeAttribute("lowExpr", lowExpr);
    writer.writeAttribute("highExpr", highExpr);
    writer.writeAttribute("lowExprFadeMax", lowExprFadeMax);
    writer.writeAttribute("highExprFadeMax", highExprFadeMax);
    writer.writeAttribute("mute", flagText(mute));
    writer.writeAttribute("Name", xmlEscapedUtf8(name));
    // Variations are written in list order, and the "Variation" handler appends them in that same
    // order, so the order survives a save and load.
    for (const auto& v : _variations)
        v->writeXml(writer);
    _modulation->writeXml(writer);
}

namespace {

// Builds a new child and reads it completely before handing it to the parent's add method, so
// observers of the added event see the loaded values.
template <class Parent, class Child, int32_t (Parent::*add)(ref_ptr<Child>)>
void readChild(const Zel::Q2::XmlNode* element, void* parent)
{
    ref_ptr<Child> child(new Child);
    child->readXml(element);
    (static_cast<Parent*>(parent)->*add)(child);
}

} // namespace

void LayerDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // Existing variations are not cleared, so "Variation" elements are appended after any already
    // present; the modulation is read into the object made by the constructor, which keeps the
    // layer's attachment to it.
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::int32("lowExpr", &lowExpr),
        XML::Handler::int32("highExpr", &highExpr),
        XML::Handler::int32("lowExprFadeMax", &lowExprFadeMax),
        XML::Handler::int32("highExprFadeMax", &highExprFadeMax),
        XML::Handler::call("Name", &readTextValue, &name),
        XML::Handler::boolean("mute", &mute),
        XML::Handler::call("Variation", &readChild<LayerDoc, VariationDoc, &LayerDoc::addVariation>, this),
        XML::Handler::call("Modulation", &DocumentObject::readObjectXml, _modulation.get()),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
}

ref_ptr<DocumentObject> LayerDoc::copy(ref_ptr<DocumentObject> target)
{
    return copyTo(ref_dynamic_cast<LayerDoc>(target));
}

ref_ptr<LayerDoc> LayerDoc::copyTo(ref_ptr<LayerDoc> target) const
{
    if (!target)
        target = new LayerDoc;
    // Each variation is copied separately (sharing its segment) and appended after whatever the
    // target already holds.
    for (const auto& v : _variations)
        target->addVariation(v->copyTo(nullptr));
    target->lowExpr = lowExpr;
    target->highExpr = highExpr;
    target->lowExprFadeMax = lowExprFadeMax;
    target->highExprFadeMax = highExprFadeMax;
    target->mute = mute;
    target->name = name;
    // The modulation goes with the layer, as it does with a key group.
    _modulation->copyTo(target->_modulation);
    return target;
}

// ---------------------------------------------------------------- key group

KeyGroupDoc::KeyGroupDoc() : _modulation(new ModulationDoc), _env(new EnvDoc)
{
    // readModValues only changes destinations named in the file, so any destination left out keeps
    // these constructor values.
    modValues.fill(0.0f);
    modValues[2] = 24000.0f;
    modValues[7] = 1.0f;
    modValues[10] = 1.0f;
    modValues[14] = 1.0f;
    modValues[15] = 1.0f;
    _modulation->attach(this);
}

KeyGroupDoc::~KeyGroupDoc()
{
    // Layers are taken off one by one, each with its remove events, before the AHDSR and the
    // modulation are let go.
    while (takeFirstLayer()) {
    }
    // Posts the AHDSR remove pair when one is set.
    setAHDSR(nullptr);
    _modulation->detach(this);
}

ErrorCode KeyGroupDoc::handle(ObservedSubject* subject, Event* event)
{
    keygrouptree::forward(*this, _modulation.get(), subject, event);
    return 0;
}

void KeyGroupDoc::registerUids(CommandManager* manager)
{
    DocumentObject::registerUids(manager);
    for (const auto& l : _layers)
        l->registerUids(manager);
    // The AHDSR is optional; the envelope and the modulation always exist.
    if (_ahdsr)
        _ahdsr->registerUids(manager);
    _env->registerUids(manager);
    _modulation->registerUids(manager);
}

int32_t KeyGroupDoc::addLayer(ref_ptr<LayerDoc> layer)
{
    const int32_t index = int32_t(_layers.size());
    _layers.push_back(layer);
    layer->attach(this);
    notify(new LayerAddedEvent(layer));
    return index;
}

ref_ptr<LayerDoc> KeyGroupDoc::takeFirstLayer()
{
    return keygrouptree::takeFirst<LayerRemoveEvent, LayerRemovedEvent>(*this, this, _layers);
}

// The argument holds its own reference, so passing the current AHDSR keeps it alive through the
// reset; it is then removed and added again, with all three events.
void KeyGroupDoc::setAHDSR(ref_ptr<AHDSRDoc> ahdsr)
{
    if (_ahdsr) {
        notify(new AHDSRRemoveEvent);
        _ahdsr = nullptr;
        notify(new AHDSRRemovedEvent);
    }
    _ahdsr = std::move(ahdsr);
    if (_ahdsr)
        notify(new AHDSRAddedEvent);
}

void KeyGroupDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    writer.writeAttribute("lowKey", lowKey);
    writer.writeAttribute("highKey", highKey);
    writer.writeAttribute("muteGroup", muteGroup);
    writer.writeAttribute("mute", flagText(mute));
    writer.writeAttribute("Name", xmlEscapedUtf8(name));
    writer.writeAttribute("lfoType", lfoType);
    writer.writeAttribute("filterType", filterType);
    if (_ahdsr)
        _ahdsr->writeXml(writer);
    // One attribute per modulation destination, named by modDestinationName.
    writer.startElement("ModValues");
    for (int32_t i = 0; i < kModDestinations; ++i)
        writer.writeAttribute(modDestinationName(i), double(modValues[size_t(i)]));
    writer.endElement();
    for (const auto& l : _layers)
        l->writeXml(writer);
    _modulation->writeXml(writer);
    _env->writeXml(writer);
}

namespace {

void readModValues(const Zel::Q2::XmlNode* element, void* values)
{
    auto& v = *static_cast<std::array<float, kModDestinations>*>(values);
    for (const Zel::Q2::XmlNode* child = element->firstChild; child; child = child->next) {
        if (child->isAttribute || !child->name)
            continue;
        // Names that match no destination are skipped.
        const int32_t id = modDestinationId(child->name);
        if (id < 0)
            continue;
        float value = 0.0f;
        // Missing or unparsable text sets the destination to 0 rather than keeping its earlier
        // value.
        if (!child->text || !zel::parseFloat(child->text, value))
            value = 0.0f;
        v[size_t(id)] = value;
    }
}

void readAHDSR(const Zel::Q2::XmlNode* element, void* group)
{
    // A fresh AHDSR is read completely and then installed through setAHDSR, which replaces any
    // current one and posts its events.
    ref_ptr<AHDSRDoc> ahdsr(new AHDSRDoc);
    ahdsr->readXml(element);
    static_cast<KeyGroupDoc*>(group)->setAHDSR(ahdsr);
}

// The envelope's own reader takes "uid" and "sustainSegment"; its segments
// are replaced by the element's.
void readEnv(const Zel::Q2::XmlNode* element, void* env)
{
    auto& e = *static_cast<EnvDoc*>(env);
    e.readXml(element);
    // Whatever segments the envelope's own reader produced are discarded, and the "Segment"
    // children below rebuild the list.
    e.clearSegments();
    for (const Zel::Q2::XmlNode* child = element->firstChild; child; child = child->next) {
        if (child->isAttribute || !Zel::Q2::xmlNameEquals(child->name, "Segment"))
            continue;
        EnvDoc::Segment s;
        const XML::Handler fields[] = {
            XML::Handler::float32("level", &s.level),
            XML::Handler::float32("time", &s.time),
            XML::Handler::float32("shape", &s.shape),
            XML::Handler::end(),
        };
        XML::readHandlers(child, fields, nullptr);
        // Appending at the current size keeps the segments in file order.
        e.insertSegment(int32_t(e.Segments().size()), s.level, s.time, s.shape);
    }
}

} // namespace

void KeyGroupDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // As with layers, existing layers are kept and each "Layer" element is appended; the
    // modulation and envelope are read in place.
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::int32("lowKey", &lowKey),
        XML::Handler::int32("highKey", &highKey),
        XML::Handler::int32("muteGroup", &muteGroup),
        XML::Handler::boolean("mute", &mute),
        XML::Handler::call("Name", &readTextValue, &name),
        XML::Handler::int32("lfoType", &lfoType),
        XML::Handler::int32("filterType", &filterType),
        XML::Handler::call("Layer", &readChild<KeyGroupDoc, LayerDoc, &KeyGroupDoc::addLayer>, this),
        XML::Handler::call("AHDSR", &readAHDSR, this),
        XML::Handler::call("ModValues", &readModValues, &modValues),
        XML::Handler::call("Modulation", &DocumentObject::readObjectXml, _modulation.get()),
        XML::Handler::call("Env", &readEnv, _env.get()),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
}

ref_ptr<DocumentObject> KeyGroupDoc::copy(ref_ptr<DocumentObject> target)
{
    return copyTo(ref_dynamic_cast<KeyGroupDoc>(target));
}

ref_ptr<KeyGroupDoc> KeyGroupDoc::copyTo(ref_ptr<KeyGroupDoc> target) const
{
    if (!target)
        target = new KeyGroupDoc;
    // Layers are deep-copied through LayerDoc::copyTo and appended after the target's own.
    for (const auto& l : _layers)
        target->addLayer(l->copyTo(nullptr));
    target->modValues = modValues;
    // Copied into the target's existing modulation object, which the target is already attached
    // to.
    _modulation->copyTo(target->_modulation);
    target->lowKey = lowKey;
    target->highKey = highKey;
    target->muteGroup = muteGroup;
    target->filterType = filterType;
    target->lfoType = lfoType;
    target->mute = mute;
    target->name = name;
    _env->copyTo(target->_env);
    // The AHDSR is assigned directly, so no AHDSR events are posted; when the source has none, any
    // AHDSR the target already had stays.
    if (_ahdsr)
        target->_ahdsr = _ahdsr->copyTo(nullptr);
    return target;
}
