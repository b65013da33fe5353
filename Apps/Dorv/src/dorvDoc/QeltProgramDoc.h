#pragma once
#include <QString>
#include <QVariantHash>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Doc/SampleBaseObject.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/CellFolder.h"
#include "dorvDoc/MixerDoc.h"
#include "dorvDoc/ReferenceObject.h"
#include "dorvDoc/TagInfo.h"

// Events a program posts on itself.
class CellListEvent : public Event {
public:
    CellListEvent(ref_ptr<CellDoc> cell, int32_t index) : cell(std::move(cell)), index(index) {}
    ref_ptr<CellDoc> cell;
    int32_t index;
};
class CellAddedEvent : public CellListEvent {
    using CellListEvent::CellListEvent;
};
class CellRemoveEvent : public CellListEvent {
    using CellListEvent::CellListEvent;
};
class CellRemovedEvent : public CellListEvent {
    using CellListEvent::CellListEvent;
};
class CellFolderChangedEvent : public Event {
public:
    CellFolderChangedEvent(QString oldPath, QString newPath, int32_t index)
        : oldPath(std::move(oldPath)), newPath(std::move(newPath)), index(index)
    {
    }
    QString oldPath;
    QString newPath;
    int32_t index;
};
class CellFolderChangingEvent : public CellFolderChangedEvent {
    using CellFolderChangedEvent::CellFolderChangedEvent;
};
class DimensionNameEvent : public Event {
public:
    explicit DimensionNameEvent(QString name) : name(std::move(name)) {}
    QString name;
};
class QeltProgramDimensionAddedEvent : public DimensionNameEvent {
    using DimensionNameEvent::DimensionNameEvent;
};
class QeltProgramDimensionRemovedEvent : public DimensionNameEvent {
    using DimensionNameEvent::DimensionNameEvent;
};
class PolyphonyChangedEvent : public Event {};
class KeyRangeChangedEvent : public Event {};
class VarSelectModeChangedEvent : public Event {};
class VarSelectParamChangedEvent : public Event {};
class ProgramOutChannelsChangedEvent : public Event {};
class VarChannelGroupChangedEvent : public Event {
public:
    explicit VarChannelGroupChangedEvent(int32_t group) : group(group) {}
    int32_t group;
};
class QeltProgramPreloadFactorChangedEvent : public Event {};
class QeltProgramMetaDataChangedEvent : public Event {
public:
    explicit QeltProgramMetaDataChangedEvent(QString previous) : previous(std::move(previous)) {}
    QString previous; // the metadata text before the change
};
class ProgramNameChangedEvent : public Event {};

// One dimension of a program: its value span, the controller that drives
// it in the sampler, its name (cells carry it in their ranges) and named
// sub-ranges.
struct DimensionDescription {
    int32_t min = 0;
    int32_t max = 127;
    int32_t controller = 0;
    QString name;
    bool isPlaybackDimension = true;
    std::map<int32_t, QString> rangeNames;

    bool operator==(const DimensionDescription&) const = default;
    // An empty name removes the key.
    void setRangeName(int32_t key, const QString& name);
    // Name -> key; of two keys with one name the larger wins.
    std::map<QString, int32_t> rangeKeysByName() const;
    void writeXml(XmlWriter& writer) const;
    void readXml(const Zel::Q2::XmlNode* element);
};

// The 32 groups as "%g" values joined by ",".
QByteArray varChannelGroupsText(const std::array<int32_t, 32>& groups);
// Decimal numbers joined by single commas, truncated, up to the first text
// that is no number; at most 32; the rest -1.
std::array<int32_t, 32> parseVarChannelGroups(const QString& text);

class ProgramDoc;

// The program the streaming sampler plays: cells over named dimensions,
// settings, a mixer, tags and a folder tree of the cells. A referenced
// document whose cells' segments are its dependents. Built, read and
// edited on one thread at a time, never the audio thread.
class QeltProgramDoc : public SampleBaseObject, public Observer, public ReferenceObject {
public:
    static constexpr int32_t kGroups = 32;

    QeltProgramDoc();
    // Removes the cells first, so that their folder entries go with them.
    ~QeltProgramDoc() override;

    static ref_ptr<QeltProgramDoc> createWithDefaultDimensions();
    // One cell per variation of the keygroup program, in tree order, with
    // the key group's key range and the layer's expression range; the
    // variation's values go through the cells' parameter scales. Marked
    // modified.
    static ref_ptr<QeltProgramDoc> createFromProgramDoc(const ProgramDoc& source);
    // "Key" (controller 1), "Layer" (2) and "Folder" (2, not playback).
    void addDefaultDimensions();

    void registerUids(CommandManager* manager) override;
    const char* elementName() const override { return "QeltProgram"; }
    void writeAttributes(XmlWriter& writer) override;
    void writeXml(XmlWriter& writer) override { ReferenceObject::writeXml(writer); }
    ref_ptr<DocumentObject> copy(ref_ptr<DocumentObject> target) override;
    // Adds what the element holds; meant for a new program.
    void readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    ref_ptr<DocumentObject> Object() override { return ref_ptr<DocumentObject>(static_cast<SampleBaseObject*>(this)); }
    // Constructed settings (the metadata stays), no cells, no dimensions.
    void reset() override;
    ErrorCode saveDependentObjects(const QString& path, bool modifiedOnly) override;
    ErrorCode revertDependentObjects() override;
    bool isDependentObjectModified() override;
    ErrorCode lockDependentObjects() override;

    // Cells.
    const std::vector<ref_ptr<CellDoc>>& Cells() const { return _cells; }
    // Ranges for every dimension, not yet in the program.
    ref_ptr<CellDoc> createCell() const;
    // index below 0: the end. Files the cell in "/", CellAddedEvent;
    // answers the index. No cell: -971 (invalid argument), nothing changes.
    int32_t insertCell(ref_ptr<CellDoc> cell, int32_t index);
    // Null when empty.
    ref_ptr<CellDoc> removeFirstCell();
    // Moves the cell's entry to the folder of path (created when missing);
    // an empty path takes it out of the tree. -971 for no such cell.
    ErrorCode setCellFolder(int32_t index, const QString& path);
    // The widest segment's channel count; 0 without segments.
    int32_t maxChannels() const;
    CellFolder& folderRoot() { return *_root; }
    const CellFolder& folderRoot() const { return *_root; }
    // The path of the folder holding the cell's entry; "" without one.
    QString cellFolderPath(int32_t index) const;

    // Dimensions.
    const std::vector<DimensionDescription>& Dimensions() const { return _dimensions; }
    int32_t insertDimension(int32_t index, const DimensionDescription& dimension);
    void removeDimension(int32_t index);
    int32_t findDimension(const QString& name) const;

    // Settings; each posts its event only on a change.
    ErrorCode setName(const QString& name);
    ErrorCode setPolyphony(int32_t value);
    void setLowKey(int32_t key);
    void setHighKey(int32_t key);
    void setVarSelectMode(int32_t mode);
    void setVarSelectParam(int32_t param);
    void setOutChannels(int32_t channels);
    void setVarChannelGroup(int32_t group, int32_t value);
    void setPreloadFactor(float factor);

    const QString& Name() const { return _name; }
    int32_t Polyphony() const { return _polyphony; }
    int32_t LowKey() const { return _lowKey; }
    int32_t HighKey() const { return _highKey; }
    int32_t VarSelectMode() const { return _varSelectMode; }
    int32_t VarSelectParam() const { return _varSelectParam; }
    int32_t OutChannels() const { return _outChannels; }
    float PreloadFactor() const { return _preloadFactor; }
    const std::array<int32_t, kGroups>& VarChannelGroups() const { return _varChannelGroups; }
    const ref_ptr<MixerDoc>& Mixer() const { return _mixer; }
    const ref_ptr<TagInfo>& Tags() const { return _tags; }

    ref_ptr<QeltProgramDoc> copyTo(ref_ptr<QeltProgramDoc> target) const;

    bool switchByVelocity = true;
    QVariantHash metadata; // "title" mirrors the name

private:
    struct Reading;
    void setDefaults();

    std::vector<ref_ptr<CellDoc>> _cells;
    ref_ptr<TagInfo> _tags;
    ref_ptr<MixerDoc> _mixer;
    int32_t _polyphony = 32;
    int32_t _varSelectMode = 0;
    int32_t _varSelectParam = 1;
    std::array<int32_t, kGroups> _varChannelGroups;
    int32_t _outChannels = 2;
    float _preloadFactor = 2.0f;
    std::vector<DimensionDescription> _dimensions;
    int32_t _lowKey = 0;
    int32_t _highKey = 127;
    QString _name;
    std::unique_ptr<CellFolder> _root;
};
