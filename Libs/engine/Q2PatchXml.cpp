// Patch XML ("Q2Patch") and part XML ("Q2Part"): writing the patch's and
// its parts' parameters, assignments and source names, and reading them
// back into a new patch, a live patch or one part.

#include "Q2PatchXml.h"

#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelLogging.h"
#include "zelNumberText.h"
#include "zelXml.h"

#include <cstring>
#include <iterator>
#include <string>

namespace Zel::Q2 {

namespace P = PatchParameters;

namespace {

// Property id under which readPartElement hands a newly created part the address of its PartEntry,
// with the entry's size.
constexpr uint32_t kXmlPartEntryId = zel::fourCC("Q2pc");
// Property id under which readPartElement hands a newly created part the address of the patch's
// PatchState record, with the record's size.
constexpr uint32_t kXmlPatchStateId = zel::fourCC("Q2ps");
// Descriptor kind of property rows that hold text. writeParameters writes these as text up to the
// first NUL, and setPartParameterFromXml stores them with a terminator; any other untyped row goes
// through hex.
constexpr int32_t kXmlTextKind = int32_t(zel::fourCC("text"));
// Flags for an attribute child appended after the existing children, so attributes come out in the
// order they are added.
constexpr int32_t kAttr = XmlNode::kAttribute | XmlNode::kAsLastChild;

// Element and attribute names compare ignoring ASCII letter case.
bool nameIs(const XmlNode* node, const char* name) { return xmlNameEquals(node->name, name); }

// Lets a node's missing text go into q2Print's "%s" and into getValueFromText.
const char* orEmpty(const char* text) { return text ? text : ""; }

// The parameter rows of one part element as they are read, each with the type
// that parsed it. A row whose value type a later row switches (a time read
// before its sync switch) was parsed by the wrong type: it is read again once
// every row is in.
class ReadRows {
public:
    // Only rows whose descriptor has a type when they are read are recorded, so property rows are
    // never read a second time.
    void add(qxDSP* part, const XmlNode* element, int32_t index)
    {
        if (const qxParameterDescriptor* d = part->getParameterDescriptor(index); d && d->type)
            _rows.push_back({element, index, d->type});
    }
    // Calls reread(element, index) for every row whose type changed since.
    template <class Reread>
    void rereadSwitched(qxDSP* part, Reread reread) const
    {
        // Compares type pointers, not values. A row is read again only when its descriptor now
        // names a different type object than the one that parsed its text.
        for (const Row& row : _rows) {
            const qxParameterDescriptor* d = part->getParameterDescriptor(row.index);
            if (d && d->type != row.type)
                reread(row.element, row.index);
        }
    }

private:
    struct Row {
        const XmlNode* element;
        int32_t index;
        const qxParameterType* type;
    };
    std::vector<Row> _rows;
};

// A child whose text is taken as it is (the node's format would read "%").
XmlNode* addText(XmlNode* parent, int32_t flags, const char* name, const char* text)
{
    // A null text gives a child with no text. Callers pass null for an empty property or a missing
    // name, so the element is written empty.
    if (!text)
        return parent->addChild(flags, name, nullptr);
    // Texts of up to 128 characters are passed through "%s"; a longer text goes in with the
    // argument 0.
    if (std::strlen(text) > 128)
        return parent->addChild(flags, name, text, 0); // a long format is the text itself
    return parent->addChild(flags, name, "%s", text);
}

// The number after a name's prefix, -1 when there is none.
int32_t suffixNumber(const char* name, size_t prefix)
{
    // For example, suffixNumber("KnobName3", 8) gives 3. "KnobName" with nothing after it gives
    // -1, because parseXmlInteger finds no digit. A name shorter than the prefix also gives -1.
    int32_t n = -1;
    if (std::strlen(name) >= prefix && !parseXmlInteger(name + prefix, &n))
        n = -1;
    return n;
}

// The source's text in "Source".
void sourceText(int32_t s, char* out, size_t size)
{
    // Source numbers fall into consecutive ranges split at the Q2Patch bases. A controller keeps
    // its zero-based number (7 gives "CC7"); every other kind prints its one-based offset, so
    // kKnobSourceBase + 2 gives "Edit3". resolveSource reads these texts back.
    if (s < Q2Patch::kKnobSourceBase)
        zel::snprintfC(out, size, "CC%d", s);
    else if (s < Q2Patch::kKeyswitchSourceBase)
        zel::snprintfC(out, size, "Edit%d", s - Q2Patch::kKnobSourceBase + 1);
    else if (s < Q2Patch::kDrumPadSourceBase)
        zel::snprintfC(out, size, "Keyswitch%d", s - Q2Patch::kKeyswitchSourceBase + 1);
    else if (s < Q2Patch::kAutomationSourceBase)
        zel::snprintfC(out, size, "DrumPad%d", s - Q2Patch::kDrumPadSourceBase + 1);
    else
        zel::snprintfC(out, size, "AutoLane%d", s - Q2Patch::kAutomationSourceBase + 1);
}

// Parses a part element for an existing slot; null (nothing kept) unless its
// "Type" is the slot's own type. name gets the element's "Name", if any.
XmlNode* parsePartOfSlotType(const PartSlot& slot, const char* xml, int32_t length, const char** name)
{
    // If parsing fails, root is null. readPartElementHeader then returns without touching type, so
    // the check below deletes the null root and answers null.
    XmlNode* root = parseXml(xml, length);
    const char* type = nullptr;
    *name = nullptr;
    Zel::Q2::readPartElementHeader(root, &type, name);
    // The type names are compared case-sensitively, unlike element names. A missing type in the
    // element or in the slot rejects the element.
    if (!type || !slot.typeName || std::strcmp(type, slot.typeName) != 0) {
        delete root;
        return nullptr;
    }
    return root;
}

} // namespace

// Helpers

void formatXmlFloat(char* out, size_t size, float value)
{
    // Writes eight decimals, then strips trailing zeros while more than three characters remain.
    // For example, 0.5f goes from "0.50000000" to "0.5", and 1.0f goes from "1.00000000" to "1.0".
    zel::snprintfC(out, size, "%.8f", double(value));
    size_t n = std::strlen(out);
    while (n > 3 && out[n - 1] == '0')
        out[--n] = 0;
}

// Turns each pair of characters into one byte. A character that is not a hex digit counts as 0,
// and an odd last character is dropped, so "A1F" gives the single byte 0xA1.
std::vector<uint8_t> hexToBytes(const char* text)
{
    std::vector<uint8_t> bytes;
    if (!text)
        return bytes;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return 0;
    };
    const size_t n = std::strlen(text);
    bytes.reserve(n / 2);
    for (size_t i = 0; i + 1 < n; i += 2)
        bytes.push_back(uint8_t(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return bytes;
}

// Takes an optional sign followed by at least one digit, and stops at the first non-digit: "12abc"
// gives 12 and true. Text that has no digit after the sign answers false and leaves *out as it
// was.
bool parseXmlInteger(const char* text, int32_t* out)
{
    if (!text)
        return false;
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        // Digits stop accumulating once the value reaches 0x7FFFFFFF, which keeps the int64 far
        // from overflow. The result is then clamped, so "-99999999999" gives -2147483647.
        if (value < 0x7FFFFFFF)
            value = value * 10 + (*p - '0');
        ++p;
    }
    if (value > 0x7FFFFFFF)
        value = 0x7FFFFFFF;
    *out = int32_t(negative ? -value : value);
    return true;
}

// Reads only the leading run of attribute children. The scan ends at the first child that is not
// an attribute or has no text. Outputs are left as they are when the element is null, is not
// "Q2Part", or lacks the attribute.
void readPartElementHeader(const XmlNode* element, const char** type, const char** name)
{
    if (!element || !nameIs(element, "Q2Part"))
        return;
    for (const XmlNode* child = element->firstChild; child; child = child->next) {
        if (!child->isAttribute || !child->text)
            break;
        if (nameIs(child, "Type"))
            *type = child->text;
        else if (nameIs(child, "Name"))
            *name = child->text;
    }
}

// The class's static form of the free function, for callers that go through Q2Patch.
void Q2Patch::readPartElementHeader(const XmlNode* element, const char** type, const char** name)
{
    Zel::Q2::readPartElementHeader(element, type, name);
}

// Writing

void Q2Patch::writeParameters(XmlNode* element, PartSlot* slot, bool writeAll)
{
    qxDSP* part = slot->part;
    const int32_t rows = part->getNumParameters(true);
    for (int32_t row = 0; row < rows; ++row) {
        const qxParameterDescriptor* d = part->getParameterDescriptor(row);
        // A row without an id has no element name to be written or found under, so it is skipped.
        if (!d || !d->id)
            continue;
        if (const qxParameterType* type = d->type) {
            // A public row whose cache entry has a chain head is written from the cached value
            // rather than the part's live parameter. Such a row is written even when it equals its
            // default.
            const bool relative = row < slot->publicCount && slot->valueCache && slot->valueCache[row].chainHead;
            const float value = relative ? slot->valueCache[row].value.load() : part->getParameter(row);
            // Unless writeAll is set, public rows at their default are left out. Rows at or past
            // publicCount are always written, because the check needs row < publicCount.
            if (!writeAll && value == d->defaultValue && row < slot->publicCount && !relative)
                continue;
            char text[256];
            int32_t options = 0;
            // Stepped types with strings write their text, stepped types without strings write the
            // step index, and continuous types write a float. setPartParameterFromXml reads the
            // same three cases back in the same order.
            if (type->getNumSteps() != 0 && type->getStrings(&options))
                type->getValueText(text, sizeof text, value);
            else if (type->getNumSteps() != 0)
                zel::snprintfC(text, sizeof text, "%d", int(type->getIndex(value)));
            else
                formatXmlFloat(text, sizeof text, value);
            addText(element, XmlNode::kAsLastChild, d->id, text);
            continue;
        }
        // A row without a type is a property. Its bytes come from getProperty, and a null answer
        // counts as size 0.
        int32_t size = 0;
        const auto* data = static_cast<const char*>(part->getProperty(uint32_t(row), &size));
        if (!data)
            size = 0;
        // An empty property is written as an empty element only when writeAll is set.
        if (!writeAll && size < 1)
            continue;
        if (d->kind == kXmlTextKind) {
            // strnlen bounds the text by the property size, so bytes without a terminator are not
            // read past their end.
            const std::string text = data ? std::string(data, strnlen(data, size_t(size))) : std::string();
            addText(element, XmlNode::kAsLastChild, d->id, text.empty() ? nullptr : text.c_str());
        } else {
            // bytesToHex allocates the hex text, and it is released with delete[] once the child
            // holds its copy.
            char* hex = size > 0 ? bytesToHex(data, size) : nullptr;
            addText(element, XmlNode::kAsLastChild, d->id, hex && *hex ? hex : nullptr);
            delete[] hex;
        }
    }
}

void Q2Patch::writeAssignments(XmlNode* element, PartSlot* slot)
{
    char text[64];
    // Walks every source's chain and writes one Q2Assign for each non-provisional assignment aimed
    // at this slot. This covers the patch's own rows when called with selfSlot.
    for (int32_t s = 0; s < kSourceCount; ++s) {
        for (const Q2Assignment* a = sources[s]; a; a = a->nextInSource) {
            if (a->destination != slot || a->provisional)
                continue;
            XmlNode* node = element->addChild(XmlNode::kAsLastChild, "Q2Assign", nullptr);
            sourceText(s, text, sizeof text);
            addText(node, kAttr, "Source", text);
            // Drum-pad sources are written without Dest; readAssignment gives them index 0 and the
            // DrumPad mode whatever Dest says.
            if (s < kDrumPadSourceBase || s >= kAutomationSourceBase) {
                const char* dest = nullptr;
                // The mute and solo indices are written by name. An index with no descriptor
                // writes a Dest without text, which readAssignment leaves unresolved.
                if (a->destinationIndex == kPartMuteIndex) {
                    dest = "Mute";
                } else if (a->destinationIndex == kPartSoloIndex) {
                    dest = "Solo";
                } else if (const qxParameterDescriptor* d =
                               slot->part->getParameterDescriptor(int32_t(a->destinationIndex))) {
                    dest = d->id;
                }
                addText(node, kAttr, "Dest", dest);
            }
            // Min 0, Max 1 and an active assignment are written by omission: only values that
            // differ from these get an attribute.
            if (a->min != 0.0f) {
                formatXmlFloat(text, sizeof text, a->min);
                addText(node, kAttr, "Min", text);
            }
            if (a->max != 1.0f) {
                formatXmlFloat(text, sizeof text, a->max);
                addText(node, kAttr, "Max", text);
            }
            if (!a->active)
                addText(node, kAttr, "Active", "0");
            if (const char* mode = Q2Assignment::modeName(a->mode))
                addText(node, kAttr, "Mode", mode);
            // SourceValue is kept only for Relative and for modes from Current on. readAssignment
            // ignores it on automation lanes.
            if (a->mode == Q2Assignment::Relative || a->mode >= Q2Assignment::Current) {
                formatXmlFloat(text, sizeof text, a->value);
                addText(node, kAttr, "SourceValue", text);
            }
        }
    }
}

const char* Q2Patch::getState(int32_t* length)
{
    XmlNode root;
    root.init("Q2Patch", nullptr, false);
    addText(&root, kAttr, "Version", "1.0");
    const std::string id = getName();
    if (!id.empty())
        addText(&root, kAttr, "id", id.c_str());

    // Parts are written in entry order. The loop ends at the first entry without a slot, at
    // getPartCount, or at the array's end, while slots without a part are skipped.
    PartArray* array = parts.latest();
    const int32_t count = getPartCount();
    for (int32_t i = 0; array && i < count && i < array->count && array->entries[i].slot; ++i) {
        const PartEntry& entry = array->entries[i];
        PartSlot* slot = entry.slot;
        if (!slot->part)
            continue;
        XmlNode* element = root.addChild(XmlNode::kAsLastChild, "Q2Part", nullptr);
        addText(element, kAttr, "Type", slot->typeName);
        if (slot->name)
            addText(element, kAttr, "Name", slot->name.get());
        // A part's mute and solo values sit in the value cache just past its public rows, at
        // publicCount and publicCount + 1. Each is written as "On" from 0.5 up.
        if (slot->valueCache && slot->valueCache[slot->publicCount].value >= 0.5f)
            addText(element, kAttr, "Mute", "On");
        if (slot->valueCache && slot->valueCache[slot->publicCount + 1].value >= 0.5f)
            addText(element, kAttr, "Solo", "On");
        // Written only when nonzero. setState bounds these counts with clipChildCounts when it
        // reads them back.
        if (entry.childCount != 0)
            element->addChild(kAttr, "Children", "%d", int(entry.childCount));
        const std::string partId = slot->part->getName();
        if (!partId.empty())
            addText(element, kAttr, "id", partId.c_str());
        writeParameters(element, slot, false);
        writeAssignments(element, slot);
    }

    // The patch's own rows and assignments follow all parts as direct children of the root,
    // through selfSlot.
    writeParameters(&root, &selfSlot, false);
    writeAssignments(&root, &selfSlot);

    char text[32];
    // Names of the controller, knob and keyswitch sources are written as Q2Assign elements
    // carrying Source and Name but no Dest. readAssignment turns exactly this shape back into a
    // source name.
    for (int32_t s = 0; s < kKeyswitchSourceBase + kKeyswitchSources; ++s) {
        const Q2Buffer* name = sourceName(s);
        if (!name || name->empty())
            continue;
        XmlNode* node = root.addChild(XmlNode::kAsLastChild, "Q2Assign", nullptr);
        sourceText(s, text, sizeof text);
        addText(node, kAttr, "Source", text);
        const auto* bytes = reinterpret_cast<const char*>(name->data());
        const std::string value(bytes, strnlen(bytes, size_t(name->length())));
        addText(node, kAttr, "Name", value.c_str());
    }

    int32_t n = 0;
    // The text replaces and frees the previous one in xmlText. The pointer returned stays valid
    // until the next getState; getPartState keeps no such copy.
    char* written = writeXml(&root, &n, "UTF-8");
    delete[] xmlText;
    xmlText = written;
    if (length)
        *length = written ? n : 0;
    return written;
}

char* Q2Patch::getPartState(int32_t i, int32_t* length, bool writeAll)
{
    // Zero length is set first, so every early null return also reports length 0.
    if (length)
        *length = 0;
    PartSlot* slot = getPartSlot(i);
    if (!slot || !slot->part)
        return nullptr;
    XmlNode root;
    root.init("Q2Part", nullptr, false);
    addText(&root, kAttr, "Version", "1.0");
    addText(&root, kAttr, "Type", slot->typeName);
    addText(&root, kAttr, "Name", slot->name.get()); // without a name: an empty element
    const std::string id = slot->part->getName();
    if (!id.empty())
        addText(&root, kAttr, "id", id.c_str());
    writeParameters(&root, slot, writeAll);
    writeAssignments(&root, slot);
    int32_t n = 0;
    char* written = writeXml(&root, &n, "UTF-8");
    if (length)
        *length = written ? n : 0;
    return written;
}

// Reading

bool Q2Patch::resolveSource(const char* text, int32_t* source) const
{
    // Needs at least two characters, because the kind is chosen by the second character alone with
    // ASCII case folded. "CC", "Edit", "Keyswitch", "DrumPad" and "AutoLane" differ there, and
    // skip is each prefix's length.
    if (!text || !text[0] || !text[1])
        return false;
    int32_t base = 0, count = 0;
    size_t skip = 0;
    bool oneBased = true;
    switch (text[1] | 0x20) {
    case 'c':
        base = 0, count = kControllerSources, skip = 2, oneBased = false;
        break;
    case 'd':
        base = kKnobSourceBase, count = kKnobSources, skip = 4;
        break;
    case 'e':
        base = kKeyswitchSourceBase, count = kKeyswitchSources, skip = 9;
        break;
    case 'r':
        base = kDrumPadSourceBase, count = kDrumPadSources, skip = 7;
        break;
    case 'u':
        base = kAutomationSourceBase, count = kAutomationSources, skip = 8;
        break;
    default:
        return false;
    }
    int32_t n = count; // a missing number counts as the kind's count
    if (std::strlen(text) >= skip)
        parseXmlInteger(text + skip, &n);
    // One-based kinds turn "Edit3" into offset 2. A text with no usable number stays at count, so
    // for a one-based kind it resolves to the kind's last source, while "CC" alone falls out of
    // range.
    if (oneBased)
        --n;
    if (n < 0 || n >= count)
        return false;
    *source = base + n;
    return true;
}

void Q2Patch::readAssignment(const XmlNode* element, PartSlot* slot, bool deactivateConflicting)
{
    // The new assignment ends in one of three ways: it is added to its source, its Name is stored
    // as the source's name, or it is deleted and the failure logged.
    auto* a = new Q2Assignment;
    a->destination = slot;
    int32_t source = -1;
    const char* sourceTextRead = nullptr;
    const char* destText = nullptr;
    const char* nameText = nullptr;
    bool automationLane = false;
    qxDSP* part = slot->part;

    for (const XmlNode* child = element->firstChild; child; child = child->next) {
        if (nameIs(child, "Source")) {
            sourceTextRead = child->text;
            // Each Source attribute starts over at -1 and decides whether a later SourceValue is
            // ignored. The order of attributes matters, and writeAssignments puts Source first.
            source = -1;
            if (!resolveSource(child->text, &source))
                source = -1;
            automationLane = source >= kAutomationSourceBase;
        } else if (nameIs(child, "Dest")) {
            destText = child->text;
            a->destinationIndex = Q2Assignment::kUnresolved;
            if (!destText)
                continue;
            // For a part, "Mute" maps to the mute index before any row is searched. For the patch
            // itself, its rows are searched first, so a row with that id wins.
            if (part != this && std::strcmp(destText, "Mute") == 0) {
                a->destinationIndex = kPartMuteIndex;
                continue;
            }
            const int32_t rows = part->getNumParameters(true);
            for (int32_t row = 0; row < rows; ++row) {
                const qxParameterDescriptor* d = part->getParameterDescriptor(row);
                if (d && d->id && std::strcmp(d->id, destText) == 0) {
                    a->destinationIndex = uint32_t(row);
                    break;
                }
            }
            if (a->destinationIndex == Q2Assignment::kUnresolved) {
                if (std::strcmp(destText, "Mute") == 0)
                    a->destinationIndex = kPartMuteIndex;
                else if (std::strcmp(destText, "Solo") == 0)
                    a->destinationIndex = kPartSoloIndex;
            }
        } else if (nameIs(child, "Name")) {
            nameText = child->text;
        } else if (nameIs(child, "Mode")) {
            a->mode = Q2Assignment::modeFromName(child->text);
        } else if (nameIs(child, "Min")) {
            // Min and Max start from 0 and 1 before their text is parsed, so each falls back to
            // that value wherever parseXmlFloat leaves its output as it was.
            a->min = 0.0f;
            parseXmlFloat(child->text, a->min);
        } else if (nameIs(child, "Max")) {
            a->max = 1.0f;
            parseXmlFloat(child->text, a->max);
        } else if (nameIs(child, "Active")) {
            a->active = child->getBool() ? 1 : 0;
        } else if (nameIs(child, "SourceValue")) {
            if (!automationLane) {
                float value = 0.5f;
                parseXmlFloat(child->text, value);
                a->value = value;
            }
        }
    }
    // A drum-pad source overrides any Mode and Dest that were read, so the assignment always
    // resolves.
    if (source >= kDrumPadSourceBase && source < kAutomationSourceBase) {
        a->mode = Q2Assignment::DrumPad;
        a->destinationIndex = 0;
    }

    const char* indent = part == this ? "" : "  ";
    if (a->destinationIndex != Q2Assignment::kUnresolved && source >= 0) {
        // With deactivateConflicting set, the assignment is added inactive if its source is not a
        // controller, or is a controller that already has assignments. applyPartElement sets this
        // unless assignments are to be kept active.
        if (deactivateConflicting && (source >= kControllerSources || sources[source]))
            a->active = 0;
        addAssignmentToSource(source, a);
        q2Print(4, "%s  Assign %s to %s%s", indent, orEmpty(sourceTextRead), orEmpty(destText), "");
        return;
    }
    // Name-only entries, as getState writes them, apply only to sources below the drum pads. A
    // provisional head of that source is removed first, then the name is stored with its
    // terminator.
    if (nameText && source >= 0 && source < kDrumPadSourceBase) {
        if (Q2Assignment* head = sources[source]; head && head->provisional) {
            storeSource(source, nullptr);
            retireAssignment(head, true);
        }
        sourceName(source)->assign(nameText, 0);
        q2Print(4, "  %s name = %s", orEmpty(sourceTextRead), nameText);
        delete a;
        return;
    }
    // No resolved destination and no usable name: the assignment is dropped.
    delete a;
    q2Print(0, "%s  Assign %s to %s%s", indent, orEmpty(sourceTextRead), orEmpty(destText), " - failed!");
}

bool Q2Patch::setPartParameterFromXml(PartSlot* slot, const XmlNode* element, int32_t* hint)
{
    qxDSP* part = slot->part;
    if (!part)
        return false;
    // Each search starts after the last row found, so children in table order are found quickly.
    // The index found becomes the new hint.
    const int32_t index = part->findParameterIndex(element->name, *hint + 1);
    if (index < 0)
        return false;
    *hint = index;
    const qxParameterDescriptor* d = part->getParameterDescriptor(index);
    const char* text = element->text;
    if (d && d->type) {
        const qxParameterType* type = d->type;
        int32_t options = 0;
        float value = d->defaultValue;
        if (type->getNumSteps() != 0 && type->getStrings(&options)) {
            value = type->getValueFromText(orEmpty(text), value);
        } else if (type->getNumSteps() != 0) {
            int32_t n = 0;
            // Text that is not a number leaves n at 0, so the row takes its first step.
            parseXmlInteger(text, &n);
            value = type->getValueFromIndex(n);
        } else if (text) {
            // A damaged number leaves the row as it is.
            if (!parseXmlFloat(text, value))
                return true;
            value = zel::clamp01(value);
        }
        // The cached value of a public row is updated before the part is set, so writeParameters
        // sees the same value for relative rows.
        if (index < slot->publicCount && slot->valueCache)
            slot->valueCache[index].value = value;
        setPartParameter(slot, uint32_t(index), value);
        q2Print(4, "  %s = %s (%.4f)", element->name, orEmpty(text), double(value));
        return true;
    }
    if (d && d->kind == kXmlTextKind) {
        const char* value = orEmpty(text);
        // Text is stored with its terminator; an element with no text stores 0 bytes.
        return part->setProperty(uint32_t(index), value, text ? uint32_t(std::strlen(value) + 1) : 0);
    }
    const std::vector<uint8_t> bytes = hexToBytes(text);
    if (!part->setProperty(uint32_t(index), bytes.data(), uint32_t(bytes.size())))
        return false;
    q2Print(4, "  %s = %s", element->name, orEmpty(text));
    return true;
}

void Q2Patch::applyPartElement(const XmlNode* element, PartSlot* slot, bool keepAssignmentsActive, bool setId,
                               bool readAssignments)
{
    qxDSP* part = slot->part;
    // The part is reset to defaults, and each typed row is pushed through setPartParameter. This
    // keeps the slot's bookkeeping in line with the part before the XML overrides single rows.
    part->loadDefaultValues();
    const int32_t rows = part->getNumParameters(true);
    for (int32_t row = 0; row < rows; ++row) {
        const qxParameterDescriptor* d = part->getParameterDescriptor(row);
        if (d && d->type)
            setPartParameter(slot, uint32_t(row), part->getParameter(row));
    }
    ReadRows read;
    int32_t hint = -1;
    for (const XmlNode* child = element->firstChild; child; child = child->next) {
        if (child->isAttribute) {
            // Of the attributes, only "id" is applied here, and only when setId is set. Type,
            // Name, Mute and Solo are only logged.
            if (setId && child->text && nameIs(child, "id"))
                part->setName(child->text);
            q2Print(4, "  %s = %s", child->name, orEmpty(child->text));
            continue;
        }
        if (nameIs(child, "Q2Assign")) {
            if (readAssignments)
                readAssignment(child, slot, !keepAssignmentsActive);
            continue;
        }
        if (!setPartParameterFromXml(slot, child, &hint)) {
            q2Print(4, "  ignored: %s = %s", child->name, orEmpty(child->text));
            continue;
        }
        // hint now holds the index of the row just set.
        read.add(part, child, hint);
    }
    // Runs after all children are in, so rows whose type a later row switched are parsed again
    // with their final type.
    read.rereadSwitched(part, [&](const XmlNode* row, int32_t index) { rereadPartParameter(slot, row, index); });
}

void Q2Patch::rereadPartParameter(PartSlot* slot, const XmlNode* element, int32_t index)
{
    // A hint of index - 1 makes the search start at index, so the same row is found again.
    int32_t hint = index - 1;
    setPartParameterFromXml(slot, element, &hint);
}

void Q2Patch::readPartElement(const XmlNode* element, bool skipAssignments, int32_t& created)
{
    PartArray* array = parts.latest();
    // created is both the next entry to fill and the number of parts made so far. The array's last
    // entry is never filled.
    if (!array || created >= array->count - 1)
        return;
    PartEntry& entry = array->entries[created];
    auto* slot = new PartSlot;
    const char* type = nullptr;
    const char* rememberedId = nullptr;
    const XmlNode* child = element->firstChild;
    // Attributes are read until the first child that is not an attribute or has no text. That
    // child starts the rows read below.
    for (; child && child->isAttribute && child->text; child = child->next) {
        if (nameIs(child, "Name")) {
            slot->name.assign(child->text);
        } else if (nameIs(child, "Type")) {
            type = child->text;
            // Only the first Type attribute creates a part. A later one only changes the type text
            // that is logged.
            if (slot->part)
                continue;
            Q2Factory::create(slot, child->text, this, streamInfo);
            if (!slot->part)
                continue;
            // An id read before Type is kept and applied once the part exists.
            if (rememberedId)
                slot->part->setName(rememberedId);
            rebuildValueCache(slot);
            slot->part->setProperty(kXmlPartEntryId, &entry, sizeof(PartEntry));
            slot->part->setProperty(kXmlPatchStateId, &state, sizeof(PatchState));
        } else if (nameIs(child, "id")) {
            if (slot->part)
                slot->part->setName(child->text);
            else
                rememberedId = child->text;
        } else if (nameIs(child, "Mute")) {
            // Mute and Solo take effect only after Type has created the part; before that they are
            // dropped.
            if (slot->part)
                setPartParameter(slot, kPartMuteIndex, child->getBool() ? 1.0f : 0.0f);
        } else if (nameIs(child, "Solo")) {
            if (slot->part)
                setPartParameter(slot, kPartSoloIndex, child->getBool() ? 1.0f : 0.0f);
        } else if (nameIs(child, "Children")) {
            int32_t n = 0;
            parseXmlInteger(child->text, &n);
            // Taken as written; setState bounds it later with clipChildCounts.
            entry.childCount = n;
        } else {
            q2Print(4, "  ignored attribute: %s = %s", child->name, child->text);
        }
    }
    // On failure the entry stays empty and created does not advance, so the next part element
    // reuses the same entry.
    if (!slot->part) {
        q2Print(0, "  failed to create %s \"%s\"", orEmpty(type), orEmpty(slot->name.get()));
        q2Print(0, " ");
        delete slot;
        return;
    }
    q2Print(4, "  created %s \"%s\"", orEmpty(type), orEmpty(slot->name.get()));
    entry.slot = slot;
    ++created;
    ReadRows read;
    int32_t hint = -1;
    for (; child; child = child->next) {
        if (nameIs(child, "Q2Assign")) {
            if (!skipAssignments)
                readAssignment(child, slot, false);
        } else if (!setPartParameterFromXml(slot, child, &hint)) {
            q2Print(4, "  ignored: %s = %s", child->name, orEmpty(child->text));
        } else {
            read.add(slot->part, child, hint);
        }
    }
    read.rereadSwitched(slot->part, [&](const XmlNode* row, int32_t index) { rereadPartParameter(slot, row, index); });
    q2Print(4, " ");
}

void Q2Patch::clipChildCounts(PartArray* array, int32_t count)
{
    // Counts come from outside: every subtree must end inside the used
    // entries and inside the subtree around it.
    std::vector<int32_t> ends;
    // The stack holds the last index of each enclosing subtree, and its bottom is the last used
    // entry. For example, count 4 with child counts [5,1,3,0] becomes [3,1,0,0].
    ends.reserve(size_t(count) + 1);
    ends.push_back(count - 1);
    for (int32_t j = 0; j < array->count; ++j) {
        PartEntry& entry = array->entries[j];
        // Entries past the used count, or without a slot, get no children.
        if (j >= count || !entry.slot) {
            entry.childCount = 0;
            continue;
        }
        // Subtrees that end before j are closed. The bottom entry always stays.
        while (ends.size() > 1 && ends.back() < j)
            ends.pop_back();
        if (entry.childCount < 0)
            entry.childCount = 0;
        const int32_t end = ends.back();
        if (j + entry.childCount > end)
            entry.childCount = end - j;
        if (entry.childCount > 0)
            ends.push_back(j + entry.childCount);
    }
}

bool Q2Patch::setState(const char* bytes, int32_t length, bool keepParts, bool skipAssignments)
{
    q2Print(4, "patch setState:");
    if (!bytes)
        return false;
    // Without keepParts, the call is refused while any part array exists, whether latest, current
    // or pending.
    if (!keepParts && (parts.latest() || parts.getCurrent() || parts.getPending())) {
        q2Print(0, "Q2Patch::setState should not be called if parts already exist!");
        return false;
    }
    XmlNode* root = parseXml(bytes, length);
    if (!root)
        return false;
    if (!nameIs(root, "Q2Patch")) {
        delete root;
        return false;
    }

    // With keepParts, these rows keep their values. They are saved here and restored after
    // reading, so the XML's values for them are overwritten.
    static constexpr int32_t kKept[] = {P::Mute,   P::Solo,    P::Level,   P::Pan,
                                        P::OutputBus, P::MidiChannel, P::MidiBus, P::AutomationChannel};
    float kept[std::size(kKept)] = {};
    int32_t created = 0;
    if (keepParts) {
        // The other rows up to SoloSafe return to their defaults. Rows after SoloSafe keep their
        // values unless the XML sets them.
        for (int32_t row = 0; row <= P::SoloSafe; ++row) {
            bool keep = false;
            for (size_t k = 0; k < std::size(kKept); ++k) {
                if (kKept[k] == row) {
                    kept[k] = getParameter(row);
                    keep = true;
                }
            }
            if (!keep)
                setParameter(row, descriptors[row].defaultValue);
        }
    } else {
        // partCount stays 0 while the new array is filled, and receives the final count once the
        // child counts are clipped.
        partCount.store(0, std::memory_order_release);
        int32_t n = 0;
        for (const XmlNode* child = root->firstChild; child; child = child->next)
            if (!child->isAttribute && nameIs(child, "Q2Part"))
                ++n;
        // One entry more than there are Q2Part elements, matching readPartElement's rule that the
        // last entry stays empty.
        parts.publish(new PartArray(n + 1));
    }

    int32_t hint = -1;
    for (const XmlNode* child = root->firstChild; child; child = child->next) {
        const char* name = child->name ? child->name : "";
        if (nameIs(child, "Q2Part")) {
            // With keepParts, part elements are skipped completely, including their assignments.
            if (!keepParts && !child->isAttribute)
                readPartElement(child, skipAssignments, created);
        } else if (nameIs(child, "id")) {
            setName(orEmpty(child->text));
        } else if (nameIs(child, "Q2Assign")) {
            if (!skipAssignments)
                readAssignment(child, &selfSlot, false);
        } else if (nameIs(child, "Q2System")) {
            for (const XmlNode* item = child->firstChild; item; item = item->next) {
                if (nameIs(item, "Debug")) {
                    int32_t mask = 0;
                    // A Debug element without text gives mask 0; text that is not a number enables
                    // mask 65535.
                    if (item->text && !parseXmlInteger(item->text, &mask))
                        mask = 65535;
                    setQ2DebugLevelMask(mask);
                    q2Print(0, "  Enabled Q2 debug text output (level %d)", mask);
                } else if (nameIs(item, "FactoryPatch")) {
                    int32_t kind = 0;
                    parseXmlInteger(item->text, &kind);
                    const auto* instance = dynamic_cast<const Q2Instance*>(owner);
                    // Kinds 1 and 2 set the keyswitch start note from the instance, and only when
                    // the owner is a Q2Instance.
                    if ((kind == 1 || kind == 2) && instance) {
                        const qxParameterType* type = descriptors[P::KeyswitchStartNote].type;
                        setParameter(P::KeyswitchStartNote,
                                     type->getValueFromIndex(instance->getFactoryKeyswitchNote(kind)));
                    }
                }
            }
        } else if (std::strncmp(name, "CCName", 6) == 0) {
            const int32_t n = suffixNumber(name, 6);
            if (n >= 0 && n < kControllerSources && child->text)
                controllerNames[n].assign(child->text, 0);
        } else if (std::strncmp(name, "KnobName", 8) == 0) {
            const int32_t n = suffixNumber(name, 8);
            if (n >= 1 && n <= kKnobSources && child->text)
                knobNames[n - 1].assign(child->text, 0);
        } else if (std::strncmp(name, "KeyName", 7) == 0) {
            const int32_t n = suffixNumber(name, 7);
            if (n >= 1 && n <= kKeyswitchSources && child->text) {
                // An empty name for the current keyswitch, when that keyswitch has no assignments,
                // resets CurrentKeyswitch to 0.
                if (!child->text[0] && !sources[kKeyswitchSourceBase + n - 1] && state.keyswitch == n - 1)
                    setParameter(P::CurrentKeyswitch, 0.0f);
                keyswitchNames[n - 1].assign(child->text, 0);
            }
        } else if (!setPartParameterFromXml(&selfSlot, child, &hint)) {
            q2Print(4, "  ignored: %s = %s", name, orEmpty(child->text));
        }
    }

    if (keepParts) {
        for (size_t k = 0; k < std::size(kKept); ++k)
            setParameter(kKept[k], kept[k]);
    } else {
        if (PartArray* array = parts.latest())
            clipChildCounts(array, created);
        partCount.store(created, std::memory_order_release);
    }
    delete root;
    return true;
}

bool Q2Patch::setPartState(int32_t i, const char* xml, int32_t length, bool rename, bool setId, bool readAssignments)
{
    // Replaces one part's values with its defaults and then the XML's, keeping assignments active.
    // The element's Type must equal the slot's.
    PartSlot* slot = getPartSlot(i);
    if (!slot || !slot->part || !xml)
        return false;
    const char* name = nullptr;
    XmlNode* root = parsePartOfSlotType(*slot, xml, length, &name);
    if (!root)
        return false;
    if (rename && name)
        renamePart(i, name);
    applyPartElement(root, slot, true, setId, readAssignments);
    delete root;
    return true;
}

bool Q2Patch::setPartParametersFromXml(int32_t i, const char* xml, int32_t length, bool setId)
{
    // Unlike setPartState, this keeps the part's current values outside the XML and skips every
    // Q2Assign. It also renames whenever a Name is present.
    PartSlot* slot = getPartSlot(i);
    if (!slot || !slot->part || !xml)
        return false;
    const char* name = nullptr;
    XmlNode* root = parsePartOfSlotType(*slot, xml, length, &name);
    if (!root)
        return false;
    if (name)
        renamePart(i, name);
    ReadRows read;
    int32_t hint = -1;
    for (const XmlNode* child = root->firstChild; child; child = child->next) {
        if (child->isAttribute) {
            if (setId && child->text && nameIs(child, "id"))
                slot->part->setName(child->text);
            continue;
        }
        if (nameIs(child, "Q2Assign"))
            continue;
        if (!setPartParameterFromXml(slot, child, &hint))
            q2Print(4, "  ignored: %s = %s", child->name, orEmpty(child->text));
        else
            read.add(slot->part, child, hint);
    }
    read.rereadSwitched(slot->part, [&](const XmlNode* row, int32_t index) { rereadPartParameter(slot, row, index); });
    delete root;
    return true;
}

} // namespace Zel::Q2
