/*
 * Maps modulation destinations between ids and names, and stores, writes, reads and copies three
 * documents: a modulation table, a segment envelope and an AHDSR envelope. The modulation table is
 * written as one element per destination, named from kDestinationNames, and each holds mod1 to
 * mod3 children with src, type, bip and amt attributes. readXml zeroes the table, then sends each
 * child whose name matches a destination to readDestination. The setters change one entry and post
 * an event. copyTo for the modulation and AHDSR documents assigns data without events, while the
 * envelope copy goes through insertSegment and so posts one event per segment.
 */
#include "dorvDoc/ModulationDoc.h"

#include <cstring>

#include "dorvDoc/ProgramFileHelpers.h"

namespace {

// Indexed by destination id, so the position of each name fixes its id; modDestinationName and
// modDestinationId are inverses over this table. Reordering it changes which _entries row each
// element name reads into and writes from.
constexpr const char* kDestinationNames[kModDestinations] = {
    "Expression",   "Pitch",       "FilterCutoff", "FilterResonance", "FilterGain",    "Gain",
    "Balance",      "LFORate",     "LFODepth",     "LFODelay",        "ENVDepth",      "AHDSRAttack",
    "AHDSRHold",    "AHDSRDecay",  "AHDSRSustain", "AHDSRRelease",    "AHDSRReleaseHold", "ReleaseLoudnessFollow",
};
// Slot s is written and read as element kSlotNames[s]; there is one name per kSlots entry.
constexpr const char* kSlotNames[ModulationDoc::kSlots] = {"mod1", "mod2", "mod3"};

// Reads one destination's row; the argument is its entry array.
void readDestination(const Zel::Q2::XmlNode* element, void* row)
{
    // row points at kSlots consecutive ModEntry values, the data() of one _entries row.
    auto* entries = static_cast<ModEntry*>(row);
    for (int32_t s = 0; s < ModulationDoc::kSlots; ++s) {
        ModEntry& e = entries[s];
        // Rebuilt for each slot because the handlers bind addresses inside entries[s].
        const XML::Handler fields[] = {
            XML::Handler::int32("src", &e.src),
            XML::Handler::int32("type", &e.type),
            XML::Handler::boolean("bip", &e.bip),
            XML::Handler::float32("amt", &e.amt),
            XML::Handler::end(),
        };
        // A slot element of this name hands its children to the fields.
        const XML::Handler slot[] = {XML::Handler::call(kSlotNames[s],
                                                        [](const Zel::Q2::XmlNode* el, void* table) {
                                                            // The lambda has no captures, so it can serve as a
                                                            // plain function; the slot's field table arrives
                                                            // through the context pointer.
                                                            XML::readHandlers(el, static_cast<XML::Handler*>(table),
                                                                              nullptr);
                                                        },
                                                        const_cast<XML::Handler*>(fields)),
                                     XML::Handler::end()};
        // Scans the destination element once per slot, and each pass looks only for kSlotNames[s].
        XML::readHandlers(element, slot, nullptr);
    }
}

} // namespace

const char* modDestinationName(int32_t id)
{
    // The range check comes first, so any id outside 0 to kModDestinations - 1 gives null instead
    // of indexing past the table.
    return id >= 0 && id < kModDestinations ? kDestinationNames[id] : nullptr;
}

int32_t modDestinationId(const char* name)
{
    // Linear search over all names. name goes straight to strcmp, so callers must not pass null.
    for (int32_t i = 0; i < kModDestinations; ++i)
        if (std::strcmp(kDestinationNames[i], name) == 0)
            return i;
    return -1;
}

bool ModEntry::isEmpty() const
{
    // A value-initialized entry with every field zero or false, built once because it is static.
    static const ModEntry zero{};
    // The fast path compares the whole object bytewise. The fallback compares field by field so
    // padding bytes don't count. amt is still compared bytewise, so an amount of -0.0f, whose sign
    // bit is set, counts as non-empty and gets written.
    return std::memcmp(this, &zero, sizeof zero) == 0 ||
           (src == 0 && type == 0 && !bip && std::memcmp(&amt, &zero.amt, sizeof amt) == 0);
}

// ---------------------------------------------------------------- modulation

void ModulationDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    for (int32_t d = 0; d < kModDestinations; ++d) {
        const auto& row = _entries[size_t(d)];
        // A destination element is left out when all three slots are empty; on reading, its row
        // then stays zero from reset.
        if (row[0].isEmpty() && row[1].isEmpty() && row[2].isEmpty())
            continue;
        writer.startElement(kDestinationNames[d]);
        for (int32_t s = 0; s < kSlots; ++s) {
            const ModEntry& e = row[size_t(s)];
            // Empty slots are skipped inside a written destination; for example, if only mod2 is
            // set, the destination holds a single mod2 child.
            if (e.isEmpty())
                continue;
            writer.startElement(kSlotNames[s]);
            writer.writeAttribute("src", e.src);
            writer.writeAttribute("type", e.type);
            writer.writeAttribute("bip", flagText(e.bip));
            writer.writeAttribute("amt", double(e.amt));
            writer.endElement();
        }
        writer.endElement();
    }
}

void ModulationDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // Zeroing first means destinations and slots absent from the element read back as empty, which
    // matches what writeAttributes omits.
    reset();
    struct Context {
        ModulationDoc* doc;
        // Called for every child of the element; context is the local Context, which points back
        // at this document.
        static void any(const Zel::Q2::XmlNode* child, void* context)
        {
            ModulationDoc& doc = *static_cast<Context*>(context)->doc;
            // A null name becomes an empty string so that neither strcmp nor modDestinationId sees
            // null; it then matches nothing and is ignored.
            const char* name = child->name ? child->name : "";
            if (std::strcmp(name, "uid") == 0) {
                DocumentObject::readUidAttribute(child, &doc.uid);
                return;
            }
            // A child that is neither uid nor a destination name gives -1 and is skipped.
            const int32_t d = modDestinationId(name);
            if (d >= 0)
                readDestination(child, doc._entries[size_t(d)].data());
        }
    } context{this};
    // The table holds only an any-handler, so every child goes through Context::any.
    const XML::Handler table[] = {XML::Handler::any(&Context::any, &context), XML::Handler::end()};
    XML::readHandlers(element, table, this);
}

ref_ptr<DocumentObject> ModulationDoc::copy(ref_ptr<DocumentObject> target)
{
    return copyTo(ref_dynamic_cast<ModulationDoc>(target));
}

void ModulationDoc::reset() { _entries = {}; }

void ModulationDoc::setSource(int32_t destination, int32_t slot, int32_t source, int32_t payload)
{
    entry(destination, slot).src = source;
    // The value is stored before the event, so observers read the new value; payload goes into the
    // event unchanged.
    notify(new ModSourceChangedEvent(payload));
}

void ModulationDoc::setAmount(int32_t destination, int32_t slot, float amount, int32_t payload)
{
    entry(destination, slot).amt = amount;
    notify(new ModAmountChangedEvent(payload));
}

ref_ptr<ModulationDoc> ModulationDoc::copyTo(ref_ptr<ModulationDoc> target) const
{
    if (!target)
        target = new ModulationDoc;
    // Copies the whole entry array; the target's uid is untouched and no event is posted.
    target->_entries = _entries;
    return target;
}

// ---------------------------------------------------------------- envelope

void EnvDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    // sustainSegment goes out as an attribute before the Segment children.
    writer.writeAttribute("sustainSegment", sustainSegment);
    // One Segment child per segment, in order, with level, time and shape widened to double.
    for (const Segment& s : _segments) {
        writer.startElement("Segment");
        writer.writeAttribute("level", double(s.level));
        writer.writeAttribute("time", double(s.time));
        writer.writeAttribute("shape", double(s.shape));
        writer.endElement();
    }
}

void EnvDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // Only uid and sustainSegment are bound, and segments already held stay as they are.
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::uint32("sustainSegment", &sustainSegment),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
}

ref_ptr<DocumentObject> EnvDoc::copy(ref_ptr<DocumentObject> target)
{
    return copyTo(ref_dynamic_cast<EnvDoc>(target));
}

ErrorCode EnvDoc::insertSegment(int32_t index, float level, float time, float shape)
{
    // index may equal the count, which appends: with two segments, 0 to 2 are accepted and 3 gives
    // -971.
    if (index < 0 || index > int32_t(_segments.size()))
        return -971;
    _segments.insert(_segments.begin() + index, Segment{level, time, shape});
    // Posted after the insert, so observers find the new segment at index.
    notify(new EnvSegmentAddedEvent(index));
    return 0;
}

ref_ptr<EnvDoc> EnvDoc::copyTo(ref_ptr<EnvDoc> target) const
{
    if (!target)
        target = new EnvDoc;
    // Copied segment i goes to index i, so the source order is kept ahead of the target's
    // segments, and the target posts one EnvSegmentAddedEvent per segment.
    for (size_t i = 0; i < _segments.size(); ++i)
        target->insertSegment(int32_t(i), _segments[i].level, _segments[i].time, _segments[i].shape);
    // Copied as is, not shifted to account for segments the target already held.
    target->sustainSegment = sustainSegment;
    return target;
}

// ---------------------------------------------------------------- AHDSR

void AHDSRDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    // Six attributes, each widened to double; readXml reads the same names back as float.
    writer.writeAttribute("attackTime", double(attackTime));
    writer.writeAttribute("holdTime", double(holdTime));
    writer.writeAttribute("decayTime", double(decayTime));
    writer.writeAttribute("releaseTime", double(releaseTime));
    writer.writeAttribute("releaseHoldTime", double(releaseHoldTime));
    writer.writeAttribute("sustainLevel", double(sustainLevel));
}

void AHDSRDoc::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::float32("attackTime", &attackTime),
        XML::Handler::float32("holdTime", &holdTime),
        XML::Handler::float32("decayTime", &decayTime),
        XML::Handler::float32("releaseTime", &releaseTime),
        XML::Handler::float32("releaseHoldTime", &releaseHoldTime),
        XML::Handler::float32("sustainLevel", &sustainLevel),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
}

ref_ptr<DocumentObject> AHDSRDoc::copy(ref_ptr<DocumentObject> target)
{
    return copyTo(ref_dynamic_cast<AHDSRDoc>(target));
}

ref_ptr<AHDSRDoc> AHDSRDoc::copyTo(ref_ptr<AHDSRDoc> target) const
{
    if (!target)
        target = new AHDSRDoc;
    // Copied field by field; the target's uid is not copied and no event is posted.
    target->attackTime = attackTime;
    target->holdTime = holdTime;
    target->decayTime = decayTime;
    target->sustainLevel = sustainLevel;
    target->releaseHoldTime = releaseHoldTime;
    target->releaseTime = releaseTime;
    return target;
}
