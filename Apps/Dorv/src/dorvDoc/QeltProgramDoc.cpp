/*
 * Holds a multi-dimensional sample program: an ordered list of cells, each pointing to a segment
 * and holding parameters and one range per dimension. Alongside the cells it keeps the dimension
 * descriptions, a mixer, tags, metadata and a folder tree that places the cells. The program
 * observes its cells, mixer and tags and re-posts their events as child-changed events; each
 * setter posts its own event only when the stored value changes. Cells get a folder entry in
 * insertCell and lose it in removeFirstCell, so cells are added and removed through those two
 * methods. XML writing stores the distinct segments and the cells as chains of one full entry
 * followed by differences, and reading rebuilds them in the same order.
 */
#include "dorvDoc/QeltProgramDoc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/ErrorLog.h"
#include "File/FileContext.h"
#include "File/LibraryHelpers.h"
#include "File/PathMapping.h"
#include "dorvDoc/ProgramDoc.h"
#include "dorvDoc/ProgramFileHelpers.h"
#include "dorvDoc/SegmentDoc.h"
#include "qxParameterType.h"
#include "zelNumberText.h"

// Logs a failed call under a fixed source tag; line and method are pasted into the text, and rc is
// printed as an int.
#define LOG_PROGRAM(line, method, expression, rc)                                                               \
    logError("Apps/Dorv/src/dorvDoc/QeltProgramDoc(" #line "):QeltProgramDoc::" method "(): " expression        \
             " fails with rc=%d",                                                                               \
             int(rc))

// ---------------------------------------------------------------- dimensions

void DimensionDescription::setRangeName(int32_t key, const QString& text)
{
    // An empty text removes the key's name instead of storing an empty one.
    if (text.isEmpty())
        rangeNames.erase(key);
    else
        rangeNames[key] = text;
}

std::map<QString, int32_t> DimensionDescription::rangeKeysByName() const
{
    // When two keys share a name, the higher key wins, because std::map is walked in ascending key
    // order.
    std::map<QString, int32_t> byName;
    for (const auto& [key, text] : rangeNames)
        byName[text] = key;
    return byName;
}

void DimensionDescription::writeXml(XmlWriter& writer) const
{
    writer.writeAttribute("isPlaybackDimension", flagText(isPlaybackDimension));
    writer.writeAttribute("dimMin", min);
    writer.writeAttribute("dimMax", max);
    writer.writeAttribute("dimController", controller);
    writer.writeAttribute("dimName", xmlEscapedUtf8(name));
    // Range names are written as child elements in ascending key order.
    for (const auto& [key, text] : rangeNames) {
        writer.startElement("rangeName");
        writer.writeAttribute("key", key);
        writer.writeAttribute("name", xmlEscapedUtf8(text));
        writer.endElement();
    }
}

namespace {

struct RangeNameRead {
    static void read(const Zel::Q2::XmlNode* element, void* dimension)
    {
        QString text;
        // -1 marks a missing key, and such entries are dropped. A present key with an empty name
        // erases that key through setRangeName.
        int32_t key = -1;
        const XML::Handler table[] = {
            XML::Handler::call("name", &readTextValue, &text),
            XML::Handler::int32("key", &key),
            XML::Handler::end(),
        };
        XML::readHandlers(element, table, nullptr);
        if (key >= 0)
            static_cast<DimensionDescription*>(dimension)->setRangeName(key, text);
    }
};

} // namespace

void DimensionDescription::readXml(const Zel::Q2::XmlNode* element)
{
    // rangeNames is not cleared first, so names already present stay unless a rangeName element
    // overwrites them.
    const XML::Handler table[] = {
        XML::Handler::call("dimName", &readTextValue, &name),
        XML::Handler::boolean("isPlaybackDimension", &isPlaybackDimension),
        XML::Handler::int32("dimMin", &min),
        XML::Handler::int32("dimMax", &max),
        XML::Handler::int32("dimController", &controller),
        XML::Handler::call("rangeName", &RangeNameRead::read, this),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
}

QByteArray varChannelGroupsText(const std::array<int32_t, 32>& groups)
{
    double values[32];
    // Copied into doubles so the shared list writer can be used; all 32 groups are written, unset
    // ones as -1.
    std::copy(groups.begin(), groups.end(), values);
    return numberListText(values, groups.size());
}

std::array<int32_t, 32> parseVarChannelGroups(const QString& text)
{
    std::array<int32_t, 32> groups;
    // Groups missing from the text stay -1 (unset).
    groups.fill(-1);
    size_t i = 0;
    for (double value : parseNumberList(text, groups.size())) {
        // Stops at the first value outside the int32 range and keeps the earlier ones. Fractions
        // truncate toward zero, e.g. -2.7 becomes -2.
        if (std::abs(value) > 2147483647.0)
            break;
        groups[i++] = int32_t(std::trunc(value));
    }
    return groups;
}

// ---------------------------------------------------------------- program

QeltProgramDoc::QeltProgramDoc() : _tags(new TagInfo), _mixer(new MixerDoc), _root(new CellFolder)
{
    _document = this;
    // All groups start unset (-1), matching setDefaults.
    _varChannelGroups.fill(-1);
    // Observing the tags and the mixer lets handle() re-post their events.
    _tags->attach(this);
    _mixer->attach(this);
}

QeltProgramDoc::~QeltProgramDoc()
{
    // Removing cells one at a time posts their remove events and drops their folder entries before
    // the mixer and tags are detached.
    while (removeFirstCell()) {
    }
    _mixer->detach(this);
    _tags->detach(this);
}

ref_ptr<QeltProgramDoc> QeltProgramDoc::createWithDefaultDimensions()
{
    ref_ptr<QeltProgramDoc> program(new QeltProgramDoc);
    program->addDefaultDimensions();
    return program;
}

namespace {

// A level in dB on the cells' -100 … +12 dB scale.
float levelParam(float dB)
{
    // Built on the first call and shared by every later call.
    static const qxParameterTypedB scale("%.1f", "dB", -100.0f, 12.0f, "-inf");
    return scale.getValueFromPlain(dB);
}

// Cents on the cells' bi-squared +-1200 cent scale.
float centsParam(float cents)
{
    // Example: -300 cents gives r = 0.25 and s = 0.5, so (-0.5 + 1) / 2 = 0.25. 0 cents gives 0.5,
    // and values beyond ±1200 give 0 or 1.
    const float r = std::min(std::fabs(cents) / 1200.0f, 1.0f);
    const float s = std::sqrt(r);
    return ((cents < 0.0f ? -s : s) + 1.0f) * 0.5f;
}

float unitParam(float value) { return std::clamp(value, 0.0f, 1.0f); }

} // namespace

ref_ptr<QeltProgramDoc> QeltProgramDoc::createFromProgramDoc(const ProgramDoc& source)
{
    // The default Key, Layer and Folder dimensions exist first, so createCell gives every cell
    // ranges 0 (key) and 1 (layer), which are set below.
    ref_ptr<QeltProgramDoc> program = createWithDefaultDimensions();
    program->setName(source.name);
    program->setLowKey(source.lowKey);
    program->setHighKey(source.highKey);
    program->setVarSelectMode(source.varSelectMode);
    program->setVarSelectParam(source.varSelectParam);
    program->setOutChannels(source.outChannels);
    program->setPolyphony(source.polyphony);
    for (int32_t g = 0; g < kGroups; ++g)
        program->setVarChannelGroup(g, source.varChannelGroups[size_t(g)]);
    source.Tags()->copyTo(program->_tags);
    // Each group, layer and variation combination becomes one cell, appended in nested order.
    for (const auto& group : source.KeyGroups())
        for (const auto& layer : group->Layers())
            for (const auto& v : layer->Variations()) {
                ref_ptr<CellDoc> cell = program->createCell();
                cell->setSegment(v->Segment());
                // Rank is in percent: 50 becomes 0.5, and values outside 0..100 are clamped.
                cell->setParam(0, unitParam(float(v->rank) / 100.0f));
                cell->setParam(1, levelParam(v->gain));
                cell->setParam(2, levelParam(v->releasegain));
                // The fade type is clamped to 0..1, so any type above 1 stores 1.
                cell->setParam(3, unitParam(float(v->releaseXFadeType)));
                cell->setParam(CellDoc::eCellDetune, centsParam(v->detune));
                cell->setParam(8, v->mute ? 1.0f : 0.0f);
                cell->setParam(9, v->pitchtrack ? 1.0f : 0.0f);
                // Channel gains fill the params from 14 onward, one per channel.
                for (int32_t c = 0; c < VariationDoc::kChannels; ++c)
                    cell->setParam(14 + c, unitParam(v->channelGains[size_t(c)]));
                // Keeps the cell's current fades and takes the range ends from the key group and
                // the layer.
                const DimensionRange& key = cell->Ranges()[0];
                cell->setDimensionRange(0, group->lowKey, group->highKey, key.fadeMin, key.fadeMax);
                const DimensionRange& expr = cell->Ranges()[1];
                cell->setDimensionRange(1, layer->lowExpr, layer->highExpr, expr.fadeMin, expr.fadeMax);
                program->insertCell(cell, -1);
            }
    // A converted program is flagged modified even though nothing in it was edited.
    program->setModified(true);
    return program;
}

void QeltProgramDoc::addDefaultDimensions()
{
    // Key and Layer are playback dimensions; Folder is not.
    insertDimension(0, {0, 127, 1, "Key", true, {}});
    insertDimension(1, {0, 127, 2, "Layer", true, {}});
    insertDimension(2, {0, 127, 2, "Folder", false, {}});
}

ErrorCode QeltProgramDoc::handle(ObservedSubject* subject, Event* event)
{
    // Every event from an observed cell, the mixer or the tags is wrapped together with its sender
    // and posted again.
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

void QeltProgramDoc::registerUids(CommandManager* manager)
{
    DocumentObject::registerUids(manager);
    for (const auto& c : _cells)
        c->registerUids(manager);
    _mixer->registerUids(manager);
    _tags->registerUids(manager);
}

ref_ptr<CellDoc> QeltProgramDoc::createCell() const
{
    ref_ptr<CellDoc> cell(new CellDoc);
    // Each new cell gets one range per current dimension, spanning its min..max with zero fades.
    for (size_t i = 0; i < _dimensions.size(); ++i) {
        const DimensionDescription& d = _dimensions[i];
        cell->insertDimensionRange(int32_t(i), {d.min, d.max, 0, 0, d.name});
    }
    return cell;
}

int32_t QeltProgramDoc::insertCell(ref_ptr<CellDoc> cell, int32_t index)
{
    if (!cell)
        return Err::InvalidArgument;
    // An out-of-range index, such as -1, appends.
    if (index < 0 || index > int32_t(_cells.size()))
        index = int32_t(_cells.size());
    _cells.insert(_cells.begin() + index, cell);
    cell->attach(this);
    // A new cell goes into the root folder "/" before listeners hear of it.
    setCellFolder(index, "/");
    notify(new CellAddedEvent(cell, index));
    return index;
}

ref_ptr<CellDoc> QeltProgramDoc::removeFirstCell()
{
    if (_cells.empty())
        return nullptr;
    ref_ptr<CellDoc> cell = _cells.front();
    // Listeners get CellRemoveEvent while the cell is still at index 0. Its folder entry is then
    // dropped through an empty path before the erase.
    notify(new CellRemoveEvent(cell, 0));
    setCellFolder(0, QString());
    _cells.erase(_cells.begin());
    cell->detach(this);
    notify(new CellRemovedEvent(cell, 0));
    return cell;
}

QString QeltProgramDoc::cellFolderPath(int32_t index) const
{
    if (index < 0 || index >= int32_t(_cells.size()))
        return {};
    const CellFolderEntry* entry = _root->findEntry(_cells[size_t(index)].get());
    // A cell without an entry, or an entry without a parent, has no folder path.
    return entry && entry->parent() ? entry->parent()->path() : QString();
}

ErrorCode QeltProgramDoc::setCellFolder(int32_t index, const QString& path)
{
    // -971 for an index outside the cells.
    if (index < 0 || index >= int32_t(_cells.size()))
        return -971;
    CellFolder* target = nullptr;
    if (!path.isEmpty()) {
        ObjectFolder* found = findFolder(_root.get(), path);
        // An existing folder is reused, otherwise ensureFolderPath is asked for one. If the result
        // is not a CellFolder, target stays null and the entry is removed as for an empty path.
        target = dynamic_cast<CellFolder*>(found ? found : ensureFolderPath(_root.get(), path));
    }
    const ref_ptr<CellDoc>& cell = _cells[size_t(index)];
    CellFolderEntry* entry = _root->findEntry(cell.get());
    // The old path is taken before the move, for both events.
    const QString oldPath = entry && entry->parent() ? entry->parent()->path() : QString();
    notify(new CellFolderChangingEvent(oldPath, path, index));
    if (target) {
        if (entry) {
            entry->setParent(target);
        } else {
            auto* made = static_cast<CellFolderEntry*>(target->createEntry(cell));
            target->addEntry(made);
            // The new entry's position is set from the cell's index in _cells.
            CellFolder::setEntryIndex(made, _cells, cell.get(), index);
        }
    } else {
        // For an empty path or no folder, the entry is deleted if there is one; delete on null
        // does nothing.
        delete entry;
    }
    notify(new CellFolderChangedEvent(oldPath, path, index));
    return 0;
}

int32_t QeltProgramDoc::maxChannels() const
{
    // 0 when no cell has a segment.
    int32_t most = 0;
    for (const auto& c : _cells)
        if (c->Segment())
            most = std::max(most, c->Segment()->Channels);
    return most;
}

int32_t QeltProgramDoc::insertDimension(int32_t index, const DimensionDescription& dimension)
{
    // -1 for an index beyond the end; index == size appends. Existing cells get no range for the
    // new dimension here.
    if (index < 0 || index > int32_t(_dimensions.size()))
        return -1;
    _dimensions.insert(_dimensions.begin() + index, dimension);
    notify(new QeltProgramDimensionAddedEvent(dimension.name));
    return index;
}

void QeltProgramDoc::removeDimension(int32_t index)
{
    if (index < 0 || index >= int32_t(_dimensions.size()))
        return;
    // The name is copied first because the event is posted after the element is erased.
    const QString name = _dimensions[size_t(index)].name;
    _dimensions.erase(_dimensions.begin() + index);
    notify(new QeltProgramDimensionRemovedEvent(name));
}

int32_t QeltProgramDoc::findDimension(const QString& name) const
{
    for (size_t i = 0; i < _dimensions.size(); ++i)
        if (_dimensions[i].name == name)
            return int32_t(i);
    return -1;
}

// ---------------------------------------------------------------- settings

ErrorCode QeltProgramDoc::setName(const QString& name)
{
    if (name == _name)
        return 0;
    _name = name;
    const auto title = metadata.find("title");
    // A stored title that differs is overwritten, and the metadata text as it was goes with the
    // event. Without a title key, the metadata is left alone.
    if (title != metadata.end() && title->toString() != name) {
        const QString before = writeValueMap(metadata);
        *title = name;
        notify(new QeltProgramMetaDataChangedEvent(before));
    }
    notify(new ProgramNameChangedEvent);
    return 0;
}

namespace {

// Stores value and posts E when it changed.
template <class E, class T>
void store(QeltProgramDoc& program, T& field, T value)
{
    if (field == value)
        return;
    field = value;
    program.notify(new E);
}

} // namespace

ErrorCode QeltProgramDoc::setPolyphony(int32_t value)
{
    // Clamped to at least 1 before comparing, so 0 stores 1.
    store<PolyphonyChangedEvent>(*this, _polyphony, std::max(value, 1));
    return 0;
}

// Each end is clamped to 0..127 on its own and posts the same event.
void QeltProgramDoc::setLowKey(int32_t key) { store<KeyRangeChangedEvent>(*this, _lowKey, std::clamp(key, 0, 127)); }
void QeltProgramDoc::setHighKey(int32_t key) { store<KeyRangeChangedEvent>(*this, _highKey, std::clamp(key, 0, 127)); }
void QeltProgramDoc::setVarSelectMode(int32_t mode)
{
    // Modes run 0..4; e.g. 7 stores 4.
    store<VarSelectModeChangedEvent>(*this, _varSelectMode, std::clamp(mode, 0, 4));
}
void QeltProgramDoc::setVarSelectParam(int32_t param) { store<VarSelectParamChangedEvent>(*this, _varSelectParam, param); }
void QeltProgramDoc::setOutChannels(int32_t channels)
{
    store<ProgramOutChannelsChangedEvent>(*this, _outChannels, std::max(channels, 1));
}
void QeltProgramDoc::setPreloadFactor(float factor)
{
    // The factor is limited to 1..10000.
    store<QeltProgramPreloadFactorChangedEvent>(*this, _preloadFactor, std::clamp(factor, 1.0f, 10000.0f));
}

void QeltProgramDoc::setVarChannelGroup(int32_t group, int32_t value)
{
    // An unknown group or an unchanged value posts nothing.
    if (group < 0 || group >= kGroups || _varChannelGroups[size_t(group)] == value)
        return;
    _varChannelGroups[size_t(group)] = value;
    notify(new VarChannelGroupChangedEvent(group));
}

// ---------------------------------------------------------------- copies

void QeltProgramDoc::setDefaults()
{
    // Sets the fields directly, without events, unlike the setters.
    _varChannelGroups.fill(-1);
    _preloadFactor = 2.0f;
    _name.clear();
    _lowKey = 0;
    _highKey = 127;
    _polyphony = 32;
    switchByVelocity = true;
    _varSelectMode = 0;
    _varSelectParam = 1;
    _outChannels = 2;
}

void QeltProgramDoc::reset()
{
    // Cells go first, so their folder entries are gone before the dimensions, mixer and tags are
    // cleared; metadata is not touched here.
    while (removeFirstCell()) {
    }
    while (!_dimensions.empty())
        removeDimension(0);
    _mixer->reset();
    _tags->reset();
    setDefaults();
}

namespace {

void copyFolders(const ObjectFolder& from, ObjectFolder& to)
{
    // Only folders are copied, by name and recursively; cell entries are placed afterwards through
    // setCellFolder.
    for (const ObjectFolderEntry* e : from.entries())
        if (e->isFolder())
            if (ObjectFolder* made = ensureFolderPath(&to, e->Name()))
                copyFolders(*static_cast<const ObjectFolder*>(e), *made);
}

} // namespace

ref_ptr<QeltProgramDoc> QeltProgramDoc::copyTo(ref_ptr<QeltProgramDoc> target) const
{
    if (!target)
        target = new QeltProgramDoc;
    // Copied cells are appended after any the target already has; first is the index of the first
    // copy.
    const int32_t first = int32_t(target->_cells.size());
    for (const auto& c : _cells)
        target->insertCell(c->copyTo(nullptr), -1);
    for (size_t j = 0; j < _dimensions.size(); ++j)
        target->insertDimension(int32_t(j), _dimensions[j]);
    _mixer->copyTo(target->_mixer);
    _tags->copyTo(target->_tags);
    target->_varChannelGroups = _varChannelGroups;
    target->_preloadFactor = _preloadFactor;
    target->_name = _name;
    target->_lowKey = _lowKey;
    target->_highKey = _highKey;
    target->_polyphony = _polyphony;
    target->switchByVelocity = switchByVelocity;
    target->_varSelectMode = _varSelectMode;
    target->_varSelectParam = _varSelectParam;
    target->_outChannels = _outChannels;
    target->metadata = metadata;
    copyFolders(*_root, *target->_root);
    for (size_t k = 0; k < _cells.size(); ++k) {
        const CellFolderEntry* entry = _root->findEntry(_cells[k].get());
        // No entry maps to "/". An entry without a parent gives an empty path, which leaves the
        // copy with no folder entry.
        const QString path = !entry ? QString("/") : entry->parent() ? entry->parent()->path() : QString();
        target->setCellFolder(first + int32_t(k), path);
    }
    return target;
}

ref_ptr<DocumentObject> QeltProgramDoc::copy(ref_ptr<DocumentObject> target)
{
    ref_ptr<QeltProgramDoc> program = ref_dynamic_cast<QeltProgramDoc>(target);
    // A target that is not a QeltProgramDoc gives null from the cast, so copyTo makes a new
    // program.
    return ref_ptr<DocumentObject>(static_cast<SampleBaseObject*>(copyTo(program).get()));
}

// ---------------------------------------------------------------- dependents

ErrorCode QeltProgramDoc::saveDependentObjects(const QString& path, bool modifiedOnly)
{
    for (const auto& cell : _cells) {
        const ref_ptr<SegmentDoc>& segment = cell->Segment();
        if (!segment)
            continue;
        // A local segment of a program that is not local is marked modified and made non-local
        // before saving.
        if (segment->local && !local) {
            segment->setModified(true);
            segment->local = false;
        }
        // Stops at the first failure; segments saved before it stay saved.
        if (ErrorCode rc = segment->saveReference(path, modifiedOnly)) {
            LOG_PROGRAM(188, "saveDependentObjects", "cell->Segment()->saveReference( path, modifiedOnly )", rc);
            return rc;
        }
    }
    return 0;
}

ErrorCode QeltProgramDoc::revertDependentObjects()
{
    // Revert and lock stop at the first failure in the same way.
    for (const auto& cell : _cells)
        if (cell->Segment())
            if (ErrorCode rc = cell->Segment()->revertReference()) {
                LOG_PROGRAM(200, "revertDependentObjects", "cell->Segment()->revertReference()", rc);
                return rc;
            }
    return 0;
}

ErrorCode QeltProgramDoc::lockDependentObjects()
{
    for (const auto& cell : _cells)
        if (cell->Segment())
            if (ErrorCode rc = cell->Segment()->setLocked(true)) {
                LOG_PROGRAM(211, "lockDependentObjects", "cell->Segment()->setLocked( true )", rc);
                return rc;
            }
    return 0;
}

bool QeltProgramDoc::isDependentObjectModified()
{
    // Cells without a segment do not count.
    return std::any_of(_cells.begin(), _cells.end(),
                       [](const auto& c) { return c->Segment() && c->Segment()->modified; });
}

// ---------------------------------------------------------------- XML

namespace {

// The distinct segments of the cells, in first-use order.
std::vector<ref_ptr<SegmentDoc>> segmentsOf(const std::vector<ref_ptr<CellDoc>>& cells)
{
    std::vector<ref_ptr<SegmentDoc>> segments;
    // A segment shared by several cells appears only once.
    for (const auto& c : cells)
        if (c->Segment() && std::find(segments.begin(), segments.end(), c->Segment()) == segments.end())
            segments.push_back(c->Segment());
    return segments;
}

void writeAudioFiles(XmlWriter& writer, const std::vector<ref_ptr<SegmentDoc>>& segments)
{
    // The map keeps one file per name and orders the names byte by byte.
    std::map<QByteArray, AudioFile*> files; // byte order of the names
    for (const auto& s : segments)
        for (int32_t r = 0; r < s->RegionCount(); ++r)
            if (AudioFile* f = s->Region(r)->file)
                files.emplace(f->Name(), f);
    for (const auto& [name, file] : files) {
        char format[1024] = {};
        // A file without a readable "format" header value is left out.
        if (file->getHeaderValue("format", format, int(sizeof format)) != 0)
            continue;
        writer.startElement("AudioFile");
        writer.writeAttribute("File", xmlEscapedUtf8(mapFilePath(QString::fromUtf8(name))));
        writer.writeAttribute("Format", xmlEscapedUtf8(QString::fromUtf8(format)));
        writer.endElement();
    }
}

} // namespace

void QeltProgramDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    writer.writeAttribute("Name", xmlEscapedUtf8(_name));
    writer.writeAttribute("Polyphony", _polyphony);
    writer.writeAttribute("varSelectMode", _varSelectMode);
    writer.writeAttribute("varSelectParam", _varSelectParam);
    writer.writeAttribute("preloadFactor", double(_preloadFactor));
    writer.writeAttribute("LowKey", _lowKey);
    writer.writeAttribute("HighKey", _highKey);
    writer.writeAttribute("outChannels", _outChannels);
    if (!switchByVelocity) // only the non-default, so default texts stay as they were
        writer.writeAttribute("switchByVelocity", flagText(false));
    writer.writeAttribute("Metadata", xmlEscapedUtf8(writeValueMap(metadata)));
    writer.writeAttribute("VarChannelGroups", varChannelGroupsText(_varChannelGroups));
    const std::vector<ref_ptr<SegmentDoc>> segments = segmentsOf(_cells);
    writeAudioFiles(writer, segments);
    // The first segment is written in full and each later one as differences from the one before
    // it; Reading::segmentDiff rebuilds them in this order.
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i == 0) {
            segments[i]->writeXml(writer);
        } else {
            writer.startElement("SegmentDiff");
            segments[i]->writeDiffAttributes(writer, segments[i - 1]);
            writer.endElement();
        }
    }
    // Cells follow the same scheme: the first is written in full, the others as differences from
    // their predecessor.
    for (size_t i = 0; i < _cells.size(); ++i) {
        writer.startElement("Cell");
        if (i == 0)
            _cells[i]->writeAttributes(writer);
        else
            _cells[i]->writeDiffAttributes(writer, *_cells[i - 1]);
        writer.endElement();
    }
    for (const DimensionDescription& d : _dimensions) {
        writer.startElement("DimensionDescription");
        d.writeXml(writer);
        writer.endElement();
    }
    _mixer->writeXml(writer);
    _tags->writeXml(writer);
    // Folder entries get indices from the cells' positions just before the tree is written.
    _root->assignIndices(_cells);
    _root->writeXml(writer);
}

// What one read gathers until the end of the element.
struct QeltProgramDoc::Reading {
    QeltProgramDoc* program;
    QString metadataText;
    QString groupsText;
    std::vector<ref_ptr<SegmentDoc>> segments;
    // Audio files opened during the read, released at its end or when it throws.
    std::vector<AudioFile*> opened;
    // Set when some stored audio file path had to be changed to be found.
    bool moved = false;

    static void audioFile(const Zel::Q2::XmlNode* element, void* reading);
    static void segment(const Zel::Q2::XmlNode* element, void* reading);
    static void segmentDiff(const Zel::Q2::XmlNode* element, void* reading);
    static void cell(const Zel::Q2::XmlNode* element, void* reading);
    static void dimension(const Zel::Q2::XmlNode* element, void* reading);
    static void mixer(const Zel::Q2::XmlNode* element, void* reading);
    static void tags(const Zel::Q2::XmlNode* element, void* reading);
    static void folder(const Zel::Q2::XmlNode* element, void* reading);
};

void QeltProgramDoc::Reading::audioFile(const Zel::Q2::XmlNode* element, void* reading)
{
    auto& r = *static_cast<Reading*>(reading);
    QString name;
    QString format;
    const XML::Handler table[] = {
        XML::Handler::call("File", &readTextValue, &name),
        XML::Handler::call("Format", &readTextValue, &format),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, nullptr);
    if (name.isEmpty() || format.isEmpty())
        return;
    // Stored names are outside input: a file-name part that names no file
    // is refused.
    const QString leaf = name.mid(std::max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
    if (leaf.isEmpty() || leaf == "." || leaf == "..")
        return;
    const QString unmapped = name;
    // Either every file is looked for by leaf name in the content folder, or the stored path goes
    // through the path mappings.
    if (LibrarySwitches::regionFilesInContentFolder.load()) {
        const QString& content = FileContext::instance().contentFolder;
        if (!content.isEmpty())
            name = content + leaf;
    } else {
        name = mapFilePath(name);
    }
    AudioFactory& factory = *FileContext::instance().audioFactory;
    // Only a path that is missing, or shorter than 3 characters, is looked up and opened. If
    // opening fails, it falls back to a ".alg" placeholder that carries the stored format.
    if (name.size() < 3 || !factory.fileExists(name)) {
        name = lookupFilePath(name);
        AudioFile* file = factory.openAudioFile(name, true, true);
        if (!file) {
            name += ".alg";
            file = factory.openAudioFile(name, true, true);
            if (file)
                file->setHeaderValue("format", format.toUtf8().constData());
        }
        if (file)
            r.opened.push_back(file);
        // The new location is recorded as a mapping for the stored name.
        if (name != unmapped)
            addPathMapping(unmapped, name);
    }
    // A changed path marks the program modified once the read ends.
    if (name != unmapped)
        r.moved = true;
}

void QeltProgramDoc::Reading::segment(const Zel::Q2::XmlNode* element, void* reading)
{
    auto& r = *static_cast<Reading*>(reading);
    ref_ptr<SegmentDoc> s(new SegmentDoc);
    s->readXml(element);
    ReferenceData identity;
    // Reference data is kept only when the element carries it.
    if (identity.readAttributes(element))
        s->setReferenceData(identity);
    r.segments.push_back(s);
}

void QeltProgramDoc::Reading::segmentDiff(const Zel::Q2::XmlNode* element, void* reading)
{
    auto& r = *static_cast<Reading*>(reading);
    ref_ptr<SegmentDoc> s(new SegmentDoc);
    // A diff starts from the previous segment's base; with no previous segment it starts blank.
    if (!r.segments.empty())
        r.segments.back()->copyDiffBaseTo(s);
    s->readXml(element);
    r.segments.push_back(s);
}

void QeltProgramDoc::Reading::cell(const Zel::Q2::XmlNode* element, void* reading)
{
    auto& r = *static_cast<Reading*>(reading);
    ref_ptr<CellDoc> c(new CellDoc);
    const CellDoc* previous = r.program->_cells.empty() ? nullptr : r.program->_cells.back().get();
    // Parameters start from the previous cell's values, to match the differences the writer
    // stores.
    if (previous)
        for (int32_t i = 0; i < CellDoc::kParamCount; ++i)
            c->setParam(i, previous->param(i));
    // Only the segments read so far are passed, so a cell can refer only to segments that come
    // before it in the text.
    c->readDiffXml(element, previous, r.segments);
    r.program->insertCell(c, -1);
}

void QeltProgramDoc::Reading::dimension(const Zel::Q2::XmlNode* element, void* reading)
{
    auto& r = *static_cast<Reading*>(reading);
    DimensionDescription d;
    d.readXml(element);
    // Dimensions are appended in the order they are read.
    r.program->insertDimension(int32_t(r.program->_dimensions.size()), d);
}

void QeltProgramDoc::Reading::mixer(const Zel::Q2::XmlNode* element, void* reading)
{
    static_cast<Reading*>(reading)->program->_mixer->readXml(element);
}

void QeltProgramDoc::Reading::tags(const Zel::Q2::XmlNode* element, void* reading)
{
    static_cast<Reading*>(reading)->program->_tags->readXml(element);
}

void QeltProgramDoc::Reading::folder(const Zel::Q2::XmlNode* element, void* reading)
{
    CellFolder& root = *static_cast<Reading*>(reading)->program->_root;
    // The root folder is renamed and read in place.
    root.setName(ObjectFolder::nameAttribute(element));
    root.readXml(element);
}

void QeltProgramDoc::readXml(const Zel::Q2::XmlNode* element)
{
    Reading r{this, {}, {}, {}, {}, false};
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &this->DocumentObject::uid),
        XML::Handler::call("Name", &readTextValue, &_name),
        XML::Handler::call("Metadata", &readTextValue, &r.metadataText),
        XML::Handler::int32("Polyphony", &_polyphony),
        XML::Handler::int32("LowKey", &_lowKey),
        XML::Handler::int32("HighKey", &_highKey),
        XML::Handler::int32("varSelectMode", &_varSelectMode),
        XML::Handler::int32("varSelectParam", &_varSelectParam),
        XML::Handler::int32("outChannels", &_outChannels),
        XML::Handler::boolean("switchByVelocity", &switchByVelocity),
        XML::Handler::float32("preloadFactor", &_preloadFactor),
        XML::Handler::call("VarChannelGroups", &readTextValue, &r.groupsText),
        XML::Handler::call("AudioFile", &Reading::audioFile, &r),
        XML::Handler::call("Segment", &Reading::segment, &r),
        XML::Handler::call("SegmentDiff", &Reading::segmentDiff, &r),
        XML::Handler::call("Cell", &Reading::cell, &r),
        XML::Handler::call("DimensionDescription", &Reading::dimension, &r),
        XML::Handler::call("Mixer", &Reading::mixer, &r),
        XML::Handler::call(_tags->elementName(), &Reading::tags, &r),
        XML::Handler::call("Folder", &Reading::folder, &r),
        XML::Handler::end(),
    };
    // On a throw, the opened files are released and the exception passes on; cells and fields read
    // so far stay in the program.
    try {
        XML::readHandlers(element, table, this);
    } catch (...) {
        for (AudioFile* f : r.opened)
            FileContext::instance().audioFactory->releaseAudioFile(f);
        throw;
    }
    // Parsed after all attributes; without a VarChannelGroups attribute, every group is -1.
    _varChannelGroups = parseVarChannelGroups(r.groupsText);
    if (r.moved)
        setModified(true);
    // Metadata text that is not XML leaves the metadata empty.
    readValueMap(metadata, r.metadataText);
    const auto title = metadata.find("title");
    // A metadata title overrides the Name attribute.
    if (title != metadata.end() && title->toString() != _name)
        _name = title->toString();
    // Folder entries are linked to cells only after all cells exist.
    _root->resolveEntries(_cells);
    // A successful read releases the opened files as well.
    for (AudioFile* f : r.opened)
        FileContext::instance().audioFactory->releaseAudioFile(f);
}
