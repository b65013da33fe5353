/*
 * Builds and walks folder trees in which each folder owns raw entry pointers and each entry keeps
 * a back pointer to its folder. addEntry and removeEntry are the only places that change both
 * sides, and setParent and the destructors go through them. Trees are written as nested Folder and
 * Entry elements and read back through handler tables, where the folder's kind decides which
 * entries are made. For cell trees, assignIndices turns each entry's cell into its position in the
 * program's cell list before writing, and resolveEntries turns read positions back into cells
 * afterwards.
 */
#include "dorvDoc/CellFolder.h"

#include <algorithm>
#include <cstring>

#include "File/LibraryHelpers.h"
#include "dorvDoc/SegmentDoc.h"
#include "zelNumberText.h"

namespace {

// The element's attribute of that name, or null.
const char* attributeText(const Zel::Q2::XmlNode* element, const char* name)
{
    // Attributes come first among the children, so the walk stops at the first non-attribute
    // child; an attribute without text answers "" rather than null, which keeps present-but-empty
    // apart from absent.
    for (const Zel::Q2::XmlNode* a = element ? element->firstChild : nullptr; a && a->isAttribute; a = a->next)
        if (a->name && std::strcmp(a->name, name) == 0)
            return a->text ? a->text : "";
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- entry

ObjectFolderEntry::~ObjectFolderEntry()
{
    // Without this the parent's vector would keep a pointer to the destroyed entry.
    if (_parent)
        _parent->removeEntry(this);
}

void ObjectFolderEntry::writeXml(XmlWriter& writer)
{
    writer.openElement("Entry");
    writer.endElement();
}

bool ObjectFolderEntry::setParent(ObjectFolder* folder)
{
    if (folder == _parent)
        return false;
    // Removing first lets a null folder mean out of every folder, since addEntry is called only
    // for a real folder.
    if (_parent)
        _parent->removeEntry(this);
    if (folder)
        folder->addEntry(this);
    return true;
}

// ---------------------------------------------------------------- folder

ObjectFolder::~ObjectFolder()
{
    while (!_entries.empty()) {
        ObjectFolderEntry* entry = _entries.back();
        // The entry is unlinked and popped before delete, so its destructor sees no parent and
        // does not call back into removeEntry; the base destructor afterwards takes this folder
        // out of its own parent.
        entry->_parent = nullptr;
        _entries.pop_back();
        delete entry;
    }
}

void ObjectFolder::addEntry(ObjectFolderEntry* entry)
{
    if (!entry || entry->_parent == this)
        return;
    if (entry->_parent)
        entry->_parent->removeEntry(entry);
    entry->_parent = this;
    _entries.push_back(entry);
}

void ObjectFolder::removeEntry(ObjectFolderEntry* entry)
{
    // The parent check guarantees std::find below finds the entry, so erase never gets end().
    if (!entry || entry->_parent != this)
        return;
    entry->_parent = nullptr;
    _entries.erase(std::find(_entries.begin(), _entries.end(), entry));
}

ObjectFolder* ObjectFolder::childFolder(const QString& name) const
{
    for (ObjectFolderEntry* e : _entries)
        if (e->isFolder() && static_cast<ObjectFolder*>(e)->_name == name)
            return static_cast<ObjectFolder*>(e);
    return nullptr;
}

// A root gives "/", its child "a" gives "/a/", and a child "b" of that gives "/a/b/".
QString ObjectFolder::path() const { return parent() ? parent()->path() + _name + "/" : QString("/"); }

ObjectFolder* ObjectFolder::topmost()
{
    ObjectFolder* f = this;
    while (f->parent())
        f = f->parent();
    return f;
}

void ObjectFolder::writeXml(XmlWriter& writer)
{
    writer.openElement("Folder");
    writer.writeTagAttribute("Name", xmlEscapedUtf8(_name));
    for (ObjectFolderEntry* e : _entries)
        e->writeXml(writer);
    writer.endElement();
}

QString ObjectFolder::nameAttribute(const Zel::Q2::XmlNode* element)
{
    const char* name = attributeText(element, "Name");
    return name ? QString::fromUtf8(name) : QString();
}

void ObjectFolder::readFolder(const Zel::Q2::XmlNode* element, void* folder)
{
    auto* self = static_cast<ObjectFolder*>(folder);
    ObjectFolder* child = self->createFolder(nameAttribute(element));
    // createFolder is virtual, so a CellFolder makes CellFolders; the child joins the tree before
    // its own children are read, so lookups through topmost during reading reach the whole tree.
    self->addEntry(child);
    child->readXml(element);
}

void ObjectFolder::readEntry(const Zel::Q2::XmlNode* element, void* folder)
{
    auto* self = static_cast<ObjectFolder*>(folder);
    ObjectFolderEntry* entry = self->createEntry();
    // The base folder makes no entries, so its Entry elements are skipped.
    if (!entry)
        return;
    self->addEntry(entry);
    entry->readXml(element);
}

void ObjectFolder::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        XML::Handler::call("Folder", &ObjectFolder::readFolder, this),
        XML::Handler::call("Entry", &ObjectFolder::readEntry, this),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
}

ObjectFolder* findFolder(ObjectFolder* start, const QString& path)
{
    if (!start)
        return nullptr;
    // "/a//b" from any folder starts at the topmost one and looks up "a" then "b"; "" returns
    // start and "/" the topmost folder.
    ObjectFolder* f = path.startsWith('/') ? start->topmost() : start;
    for (const QString& part : path.split('/', Qt::SkipEmptyParts)) {
        f = f->childFolder(part);
        if (!f)
            return nullptr;
    }
    return f;
}

ObjectFolder* ensureFolderPath(ObjectFolder* start, const QString& path)
{
    if (!start)
        return nullptr;
    if (path.startsWith('/') && start->parent())
        start = start->topmost();
    QStringList parts = path.split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return nullptr;
    ObjectFolder* f = start->childFolder(parts.front());
    if (!f) {
        f = start->createFolder(parts.front());
        start->addEntry(f);
    }
    parts.removeFirst();
    // One level per call: for "x/y" it finds or creates "x" under start, then recurses with "y"
    // from there.
    return parts.isEmpty() ? f : ensureFolderPath(f, parts.join('/'));
}

// ---------------------------------------------------------------- cells

QString CellFolderEntry::Name() const
{
    return object && object->Segment() ? object->Segment()->ClipDoc::Title() : QString();
}

void CellFolderEntry::writeXml(XmlWriter& writer)
{
    // An entry that assignIndices could not place is left out of the file.
    if (index < 0)
        return;
    writer.openElement("Entry");
    writer.writeTagAttribute("Idx", QByteArray::number(index));
    writer.endElement();
}

void CellFolderEntry::readXml(const Zel::Q2::XmlNode* element)
{
    const char* text = attributeText(element, "Idx");
    long long value = -1;
    // Text that fails to parse or does not fit int32_t, such as "abc" or "5000000000", becomes -1.
    index = text && zel::parseInt(text, value) && value >= INT32_MIN && value <= INT32_MAX ? int32_t(value) : -1;
}

void CellFolder::readCellEntry(const Zel::Q2::XmlNode* element, void* folder)
{
    auto* self = static_cast<CellFolder*>(folder);
    auto* entry = new CellFolderEntry;
    entry->readXml(element);
    auto* root = static_cast<CellFolder*>(self->topmost());
    // A second Entry with an index already in the tree moves that earlier entry here and drops the
    // new one; unreadable indexes all read as -1 and are matched the same way.
    if (CellFolderEntry* found = root->findEntryByIndex(entry->index)) {
        delete entry;
        self->addEntry(found);
    } else {
        self->addEntry(entry);
    }
}

void CellFolder::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        XML::Handler::call("Folder", &ObjectFolder::readFolder, this),
        XML::Handler::call("Entry", &CellFolder::readCellEntry, this),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
}

template <class F>
CellFolderEntry* CellFolder::firstEntry(F&& f) const
{
    // Subfolders are cast to CellFolder, which holds because CellFolder::createFolder makes only
    // CellFolders; a visitor that answers false walks every entry.
    for (ObjectFolderEntry* e : entries()) {
        if (e->isFolder()) {
            if (CellFolderEntry* found = static_cast<const CellFolder*>(e)->firstEntry(f))
                return found;
        } else if (f(static_cast<CellFolderEntry*>(e))) {
            return static_cast<CellFolderEntry*>(e);
        }
    }
    return nullptr;
}

CellFolderEntry* CellFolder::findEntry(const CellDoc* cell) const
{
    return firstEntry([cell](CellFolderEntry* e) { return e->object.get() == cell; });
}

CellFolderEntry* CellFolder::findEntryByIndex(int32_t index) const
{
    return firstEntry([index](CellFolderEntry* e) { return e->index == index; });
}

void CellFolder::setEntryIndex(CellFolderEntry* entry, const CellList& cells, const CellDoc* cell, int32_t hint)
{
    // The hint skips the linear search: hint 3 with cells[3] == cell gives index 3 directly.
    if (hint >= 0 && hint < int32_t(cells.size()) && cells[size_t(hint)].get() == cell) {
        entry->index = hint;
        return;
    }
    const auto it = std::find_if(cells.begin(), cells.end(), [cell](const auto& c) { return c.get() == cell; });
    // A null cell gets -1 even when cells holds a null pointer.
    entry->index = cell && it != cells.end() ? int32_t(it - cells.begin()) : -1;
}

void CellFolder::assignIndices(const CellList& cells)
{
    firstEntry([&cells](CellFolderEntry* e) {
        setEntryIndex(e, cells, e->object.get(), -1);
        return false;
    });
}

void CellFolder::resolveEntries(const CellList& cells)
{
    firstEntry([&cells](CellFolderEntry* e) {
        // Entries with index -1 or past the end keep the object they had.
        if (e->index >= 0 && e->index < int32_t(cells.size()))
            e->object = cells[size_t(e->index)];
        return false;
    });
}
