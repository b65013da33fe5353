/*
 * Implements the keygroup program document, which owns effect stack, mixer, tag and modulation
 * children. Each child is attached with attach(this) and detached in the destructor, and handle
 * passes events on to keygrouptree::forward together with the modulation document. Key groups are
 * appended by addKeyGroup and removed one at a time by takeFirstKeyGroup, which the destructor and
 * reset call until none remain. Writing emits the program attributes, then the key groups and the
 * four children. Reading appends key groups and hands each child element to its child object. The
 * dependent-object methods walk the segment of every variation in every layer of every group and
 * stop at the first non-zero result.
 */
#include "dorvDoc/ProgramDoc.h"

#include "File/ErrorLog.h"
#include "File/LibraryHelpers.h"
#include "dorvDoc/KeyGroupTree.h"
#include "dorvDoc/ProgramFileHelpers.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"

// # turns the first argument into text, so the message carries exactly the number passed, followed
// by the method name and the failing expression.
#define LOG_KEYGROUP_PROGRAM(line, method, expression, rc)                                                     \
    logError("Apps/Dorv/src/dorvDoc/ProgramDoc(" #line "):ProgramDoc::" method "(): " expression                \
             " fails with rc=%d",                                                                              \
             int(rc))

ProgramDoc::ProgramDoc()
    : _effects(new EffectStackDoc), _mixer(new MixerDoc), _tags(new TagInfo), _modulation(new ModulationDoc)
{
    _document = this;
    _tags->attach(this);
    _modulation->attach(this);
    _mixer->attach(this);
    _effects->attach(this);
    _effects->setCommandManager(this);
    setDefaults();
    // A new program starts with destination 0 (Expression), slot 0 set to source 6 and amount 100,
    // and both setters post events during construction. reset() zeroes the modulation and does not
    // restore this entry.
    _modulation->setSource(0, 0, 6, 0);
    _modulation->setAmount(0, 0, 100.0f, 0);
}

ProgramDoc::~ProgramDoc()
{
    // The loop body is empty: each call removes one group and returns null once none remain.
    while (takeFirstKeyGroup()) {
    }
    _mixer->detach(this);
    _modulation->detach(this);
    _tags->detach(this);
    _effects->detach(this);
    _effects->release();
}

void ProgramDoc::setDefaults()
{
    varChannelGroups.fill(-1);
    name.clear();
    lowKey = 0;
    highKey = 127;
    polyphony = 32;
    switchByVelocity = true;
    varSelectMode = 0;
    varSelectParam = 1;
    outChannels = 2;
    releaseGain = 0.0f;
}

ErrorCode ProgramDoc::handle(ObservedSubject* subject, Event* event)
{
    // Returns 0 whatever forward does.
    keygrouptree::forward(*this, _modulation.get(), subject, event);
    return 0;
}

void ProgramDoc::registerUids(CommandManager* manager)
{
    DocumentObject::registerUids(manager);
    for (const auto& g : _keyGroups)
        g->registerUids(manager);
    _tags->registerUids(manager);
    _modulation->registerUids(manager);
    _mixer->registerUids(manager);
    _effects->registerUids(manager);
}

int32_t ProgramDoc::addKeyGroup(ref_ptr<KeyGroupDoc> group)
{
    // Taken before the push, so it is the new group's position, e.g. 0 for the first group.
    const int32_t index = int32_t(_keyGroups.size());
    _keyGroups.push_back(group);
    group->attach(this);
    // Attached before the event, so observers of KeyGroupAddedEvent see a group already wired to
    // the program.
    notify(new KeyGroupAddedEvent(group));
    return index;
}

ref_ptr<KeyGroupDoc> ProgramDoc::takeFirstKeyGroup()
{
    return keygrouptree::takeFirst<KeyGroupRemoveEvent, KeyGroupRemovedEvent>(*this, this, _keyGroups);
}

void ProgramDoc::reset()
{
    while (takeFirstKeyGroup()) {
    }
    // Key groups are removed first, each removal posting its events; then the children reset and
    // the defaults return.
    _mixer->reset();
    _modulation->reset();
    _tags->reset();
    _effects->reset();
    setDefaults();
}

ref_ptr<ProgramDoc> ProgramDoc::copyTo(ref_ptr<ProgramDoc> target) const
{
    if (!target)
        target = new ProgramDoc;
    // Each group is deep-copied with a null target and appended after the target's existing
    // groups, each one posting KeyGroupAddedEvent.
    for (const auto& g : _keyGroups)
        target->addKeyGroup(g->copyTo(nullptr));
    // Children copy into the target's own child objects instead of replacing the pointers, so the
    // target's attachments stay in place.
    _tags->copyTo(target->_tags);
    _modulation->copyTo(target->_modulation);
    _mixer->copyTo(target->_mixer);
    _effects->copyTo(target->_effects);
    target->varChannelGroups = varChannelGroups;
    target->name = name;
    target->lowKey = lowKey;
    target->highKey = highKey;
    target->polyphony = polyphony;
    target->switchByVelocity = switchByVelocity;
    target->varSelectMode = varSelectMode;
    target->varSelectParam = varSelectParam;
    target->outChannels = outChannels;
    target->releaseGain = releaseGain;
    return target;
}

ref_ptr<DocumentObject> ProgramDoc::copy(ref_ptr<DocumentObject> target)
{
    ref_ptr<ProgramDoc> program = ref_dynamic_cast<ProgramDoc>(target);
    // Converted to SampleBaseObject before being wrapped as a DocumentObject.
    return ref_ptr<DocumentObject>(static_cast<SampleBaseObject*>(copyTo(program).get()));
}

// ---------------------------------------------------------------- XML

void ProgramDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    writer.writeAttribute("Name", xmlEscapedUtf8(name));
    writer.writeAttribute("Polyphony", polyphony);
    writer.writeAttribute("varSelectMode", varSelectMode);
    writer.writeAttribute("varSelectParam", varSelectParam);
    writer.writeAttribute("switchByVelocity", flagText(switchByVelocity));
    writer.writeAttribute("LowKey", lowKey);
    writer.writeAttribute("HighKey", highKey);
    writer.writeAttribute("outChannels", outChannels);
    writer.writeAttribute("releaseGain", double(releaseGain));
    // Written as a single text attribute and parsed back by parseVarChannelGroups on read.
    writer.writeAttribute("VarChannelGroups", varChannelGroupsText(varChannelGroups));
    for (const auto& g : _keyGroups)
        g->writeXml(writer);
    _modulation->writeXml(writer);
    _mixer->writeXml(writer);
    _tags->writeXml(writer);
    _effects->writeXml(writer);
}

namespace {

void readKeyGroup(const Zel::Q2::XmlNode* element, void* program)
{
    // Each Keygroup element becomes a new group, read in full before addKeyGroup attaches it and
    // posts KeyGroupAddedEvent.
    ref_ptr<KeyGroupDoc> group(new KeyGroupDoc);
    group->readXml(element);
    static_cast<ProgramDoc*>(program)->addKeyGroup(group);
}

} // namespace

void ProgramDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // Collected as text during the table pass and parsed only afterwards.
    QString groupsText;
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &this->DocumentObject::uid),
        XML::Handler::call("Name", &readTextValue, &name),
        XML::Handler::int32("Polyphony", &polyphony),
        XML::Handler::int32("LowKey", &lowKey),
        XML::Handler::int32("HighKey", &highKey),
        XML::Handler::boolean("switchByVelocity", &switchByVelocity),
        XML::Handler::int32("varSelectMode", &varSelectMode),
        XML::Handler::int32("varSelectParam", &varSelectParam),
        XML::Handler::int32("outChannels", &outChannels),
        XML::Handler::float32("releaseGain", &releaseGain),
        XML::Handler::call("Keygroup", &readKeyGroup, this),
        XML::Handler::call("Modulation", &DocumentObject::readObjectXml, _modulation.get()),
        XML::Handler::call("Mixer", &DocumentObject::readObjectXml, _mixer.get()),
        XML::Handler::call(_tags->elementName(), &DocumentObject::readObjectXml, _tags.get()),
        XML::Handler::call("EffectStack", &DocumentObject::readObjectXml, _effects.get()),
        XML::Handler::call("VarChannelGroups", &readTextValue, &groupsText),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    // Assigned after the pass even when the element had no VarChannelGroups.
    varChannelGroups = parseVarChannelGroups(groupsText);
}

// ---------------------------------------------------------------- dependents

template <class F>
ErrorCode ProgramDoc::forEachSegment(F f) const
{
    // Variations without a segment are skipped, and the first non-zero code ends the walk and is
    // returned.
    for (const auto& g : _keyGroups)
        for (const auto& l : g->Layers())
            for (const auto& v : l->Variations())
                if (v->Segment())
                    if (ErrorCode rc = f(*v->Segment()))
                        return rc;
    return 0;
}

ErrorCode ProgramDoc::saveDependentObjects(const QString& path, bool modifiedOnly)
{
    return forEachSegment([&](SegmentDoc& segment) -> ErrorCode {
        // A segment that is still local inside a non-local program is marked modified and
        // non-local, so it is saved as its own reference.
        if (segment.local && !local) {
            segment.modified = true;
            segment.local = false;
        }
        // Segments before a failing one stay saved, and the walk stops at the failure.
        const ErrorCode rc = segment.saveReference(path, modifiedOnly);
        if (rc)
            LOG_KEYGROUP_PROGRAM(154, "saveDependentObjects", "var->Segment()->saveReference( path, modifiedOnly )",
                                 rc);
        return rc;
    });
}

ErrorCode ProgramDoc::revertDependentObjects()
{
    return forEachSegment([](SegmentDoc& segment) -> ErrorCode {
        const ErrorCode rc = segment.revertReference();
        if (rc)
            LOG_KEYGROUP_PROGRAM(174, "revertDependentObjects", "var->Segment()->revertReference()", rc);
        return rc;
    });
}

ErrorCode ProgramDoc::lockDependentObjects()
{
    return forEachSegment([](SegmentDoc& segment) -> ErrorCode {
        // Segments visited before a failure stay locked.
        const ErrorCode rc = segment.setLocked(true);
        if (rc)
            LOG_KEYGROUP_PROGRAM(193, "lockDependentObjects", "var->Segment()->setLocked( true )", rc);
        return rc;
    });
}

bool ProgramDoc::isDependentObjectModified()
{
    // 1 here means a modified segment, not an error; it stops the walk at the first one found.
    return forEachSegment([](SegmentDoc& segment) -> ErrorCode { return segment.modified ? 1 : 0; }) != 0;
}
