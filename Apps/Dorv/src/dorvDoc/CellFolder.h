#pragma once
#include <QString>
#include <cstdint>
#include <vector>

#include "Doc/DocumentXml.h"
#include "File/RefCount.h"
#include "dorvDoc/CellDoc.h"

class ObjectFolder;

// A tree of named folders grouping objects for display and editing. Plain
// owned objects: no uid, no events, no counting. A folder owns its entries;
// they iterate in insertion order, so written texts do not vary from run to
// run. Used on the owning program's thread.
class ObjectFolderEntry {
public:
    ObjectFolderEntry() = default;
    // Leaves the parent folder.
    virtual ~ObjectFolderEntry();
    ObjectFolderEntry(const ObjectFolderEntry&) = delete;
    ObjectFolderEntry& operator=(const ObjectFolderEntry&) = delete;

    virtual QString Name() const = 0;
    virtual bool isFolder() const = 0;
    // The empty element "Entry".
    virtual void writeXml(XmlWriter& writer);
    virtual void readXml(const Zel::Q2::XmlNode*) {}

    ObjectFolder* parent() const { return _parent; }
    // False when folder is already the parent; else moves the entry there
    // (none: out of every folder).
    bool setParent(ObjectFolder* folder);

private:
    friend class ObjectFolder;
    ObjectFolder* _parent = nullptr;
};

template <class T>
class ObjectEntryT : public ObjectFolderEntry {
public:
    ObjectEntryT() = default;
    explicit ObjectEntryT(T object) : object(std::move(object)) {}
    QString Name() const override { return {}; }
    bool isFolder() const override { return false; }
    T object;
};

class ObjectFolder : public ObjectFolderEntry {
public:
    explicit ObjectFolder(const QString& name = {}) : _name(name) {}
    // Destroys every entry below, then leaves the parent.
    ~ObjectFolder() override;

    QString Name() const override { return _name; }
    bool isFolder() const override { return true; }
    // "Folder" with the attribute "Name", then every entry.
    void writeXml(XmlWriter& writer) override;
    // "Folder" children become subfolders, "Entry" children entries (when
    // the folder's kind makes them).
    void readXml(const Zel::Q2::XmlNode* element) override;
    virtual void setName(const QString& name) { _name = name; }
    // A new folder of the same kind, without parent.
    virtual ObjectFolder* createFolder(const QString& name) { return new ObjectFolder(name); }
    // A new empty entry of the folder's kind; none here.
    virtual ObjectFolderEntry* createEntry() { return nullptr; }

    // Takes the entry (from its old folder); nothing when already here.
    void addEntry(ObjectFolderEntry* entry);
    // Only an entry of this folder: it leaves, not destroyed.
    void removeEntry(ObjectFolderEntry* entry);
    const std::vector<ObjectFolderEntry*>& entries() const { return _entries; }

    // The first subfolder with this exact name, or none.
    ObjectFolder* childFolder(const QString& name) const;
    // "/" for a folder without parent, else the parent's path, name, "/".
    QString path() const;
    ObjectFolder* topmost();
    // A folder element's "Name" attribute; empty when absent.
    static QString nameAttribute(const Zel::Q2::XmlNode* element);

protected:
    static void readFolder(const Zel::Q2::XmlNode* element, void* folder);
    static void readEntry(const Zel::Q2::XmlNode* element, void* folder);

private:
    QString _name;
    std::vector<ObjectFolderEntry*> _entries;
};

// The folder a path names from start, or none. A leading "/" starts at the
// topmost ancestor; empty parts are dropped; "" gives start.
ObjectFolder* findFolder(ObjectFolder* start, const QString& path);
// The same, creating missing folders; none for a path without a name.
ObjectFolder* ensureFolderPath(ObjectFolder* start, const QString& path);

template <class T>
class ObjectFolderT : public ObjectFolder {
public:
    using ObjectFolder::createEntry;
    using ObjectFolder::ObjectFolder;
    virtual ObjectFolderEntry* createEntry(T object) { return new ObjectEntryT<T>(std::move(object)); }
};

using CellRef = ref_ptr<CellDoc>;
using CellList = std::vector<ref_ptr<CellDoc>>;

// An entry holding a cell, with the cell's position in the program's cell
// list while the tree is written or read.
class CellFolderEntry : public ObjectEntryT<CellRef> {
public:
    using ObjectEntryT::ObjectEntryT;
    // The title of the cell's segment; empty without one.
    QString Name() const override;
    // "Entry" with "Idx"; nothing when index is below 0.
    void writeXml(XmlWriter& writer) override;
    // index from "Idx"; -1 when absent or not a whole number.
    void readXml(const Zel::Q2::XmlNode* element) override;

    int32_t index = -1;
};

// The folder tree of a cell-grid program; every folder is a CellFolder and
// every entry a CellFolderEntry.
class CellFolder : public ObjectFolderT<CellRef> {
public:
    using ObjectFolderT::ObjectFolderT;
    // As ObjectFolder, but an index read a second time moves the entry
    // already filed under it into this folder.
    void readXml(const Zel::Q2::XmlNode* element) override;
    ObjectFolder* createFolder(const QString& name) override { return new CellFolder(name); }
    ObjectFolderEntry* createEntry() override { return new CellFolderEntry; }
    ObjectFolderEntry* createEntry(CellRef cell) override { return new CellFolderEntry(std::move(cell)); }

    // Depth-first in entry order.
    CellFolderEntry* findEntry(const CellDoc* cell) const;
    CellFolderEntry* findEntryByIndex(int32_t index) const;
    // Every entry's index from the cell's position in cells.
    void assignIndices(const CellList& cells);
    // Entries with an index inside cells take that cell.
    void resolveEntries(const CellList& cells);
    // index = hint when cells[hint] is cell, else the cell's position, or -1.
    static void setEntryIndex(CellFolderEntry* entry, const CellList& cells, const CellDoc* cell, int32_t hint);

private:
    static void readCellEntry(const Zel::Q2::XmlNode* element, void* folder);
    // Depth-first: the first entry f answers true for, or none.
    template <class F>
    CellFolderEntry* firstEntry(F&& f) const;
};
