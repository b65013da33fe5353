#pragma once
#include <QString>

#include "Doc/CommandManager.h"
#include "Doc/DocumentObject.h"
#include "Doc/Uid.h"

// The identity of a referenced document: its uid, a version (empty for the
// current version; otherwise the version's time stamp in 100 ns ticks since
// 1 January of year 1, and the document cannot be edited) and whether it
// lives in local files only.
struct ReferenceData {
    Uid uid;
    QString version;
    bool local = true;

    // Registry order: the uid (Uid order), then the version; not local.
    bool operator<(const ReferenceData& other) const;
    bool sameKey(const ReferenceData& other) const { return uid == other.uid && version == other.version; }

    // "<uid text>.dorv", then "." and the version when there is one.
    QString fileName() const;
    // folder + fileName(); an empty folder means the library's base folder
    // (FileContext::baseFolder, never the current folder).
    QString filePath(const QString& folder) const;
    // A start tag carrying "uid", "version" (when set) and "local" (when
    // set) as attributes; closeAtOnce ends it with its end tag on the same
    // line, otherwise it stays open for content.
    void writeElement(XmlWriter& writer, const char* name, bool closeAtOnce) const;
    // Reads the identity from the element's attributes; false when "uid" is
    // missing or unreadable. A missing "version" is empty; "local" is false
    // when missing, empty or starting with 0, f or F.
    bool readAttributes(const Zel::Q2::XmlNode* element);
};

// Posted on a referenced document when its modified state changes.
class ModifiedChangedEvent : public Event {};

// The part of a referenced document that carries its identity: its own
// command manager (history and command log beside the reference file),
// the modified and locked state, saving, reverting and loading, and the
// process-wide registry that resolves an identity to the live document.
//
// Folders: the reference file and its log live in the content folder (the
// base folder when that is empty). Database hooks may keep references
// elsewhere; none is installed by default.
//
// A referenced document derives from its document base first and from
// ReferenceObject second (so that its document part outlives this part),
// sets _document, and uses this part's writeXml as its own.
//
// Documents are edited on one thread; the registry may also be used by a
// loader thread (it has its own lock).
class ReferenceObject : public ReferenceData, public CommandManager {
public:
    // A new identity (new uid, current version, local), registered.
    ReferenceObject();
    // Leaves the registry; writes pending commands and deletes the log.
    ~ReferenceObject() override;

    // A fixed version answers -933 (the command is deleted). Locks the
    // reference, starts the log when needed and marks it modified.
    ErrorCode executeCommand(std::unique_ptr<Command> command) override;
    // -966 with nothing to undo; locks, starts the log, marks modified.
    ErrorCode _undoSingle() override;

    virtual ErrorCode saveDependentObjects(const QString& path, bool modifiedOnly);
    virtual ErrorCode revertDependentObjects();
    virtual bool isDependentObjectModified();
    virtual ErrorCode lockDependentObjects();
    // The document this reference part belongs to, counted.
    virtual ref_ptr<DocumentObject> Object() = 0;
    // Empties the document to its constructed content; identity, history
    // and registry stay.
    virtual void reset() = 0;
    // Saves the dependents, then (unless modifiedOnly and not modified) the
    // document to filePath(path); clears modified and locked.
    virtual ErrorCode saveReference(const QString& path, bool modifiedOnly);
    // Reads the document again from its file; on failure the content from
    // before comes back.
    virtual ErrorCode revertReference();
    virtual void _prepareSave() {}
    virtual void _prepareRevert() {}

    // Takes another identity (and its registry entry).
    void setReferenceData(const ReferenceData& data);
    // filePath of the base folder.
    QString ReferenceFile() const { return filePath(QString()); }
    // The reference file in the content folder (base folder when empty),
    // which load, open and the command log use.
    QString contentFile() const;

    // Modified locks, unmodified unlocks; a change posts ModifiedChangedEvent
    // on the document; the first modification starts a fresh log when
    // logging is on.
    ErrorCode setModified(bool modified);
    ErrorCode markModified() { return setModified(true); }
    ErrorCode setLocked(bool lock);

    // " (Version <date>)" for a fixed version, then "*" when modified.
    QString versionLabel() const;

    // Reads the document from its file (or the database hook); -982 when
    // it cannot be read.
    ErrorCode loadReference();
    // Replays the log beside the file when there is one, else loads; a
    // failed replay falls back to the file and no log is started again.
    ErrorCode openReference();
    // Closes and deletes the log; without an open log deletes the file when
    // removeFile is set. 0.
    ErrorCode removeLog(bool removeFile);

    // The referenced document's element: the identity as attributes, then
    // the document's content.
    void writeXml(XmlWriter& writer);

    // The live reference of that identity, or null.
    static ReferenceObject* findReference(const ReferenceData& key);
    // The live document of that identity, counted; null when there is none
    // or its last reference is being released.
    static ref_ptr<DocumentObject> findDocument(const ReferenceData& key);

    // Database hooks; null by default.
    static inline ErrorCode (*_pLockByDB)(ReferenceObject& reference, bool lock) = nullptr;
    static inline ErrorCode (*_pSaveToDB)(ReferenceObject& reference) = nullptr;
    static inline ErrorCode (*_pLoadFromDB)(ReferenceObject& reference) = nullptr;

    bool modified = false;
    bool locked = false;
    bool replaying = false;

protected:
    // The document object itself, for registry look-ups without a virtual
    // call; derived documents set it in their constructor.
    DocumentObject* _document = nullptr;

private:
    ErrorCode startLogIfNeeded(int line);
    QString logFile() const { return contentFile() + ".log"; }
};

// The document a reference element names, as a T: the live one of that
// identity, else a new T given the identity and opened (log or file). Null
// when the element names no identity, the live document is of another
// class, or the new one cannot be opened.
template <class T>
ref_ptr<T> resolveReference(const Zel::Q2::XmlNode* element)
{
    ReferenceData key;
    if (!key.readAttributes(element))
        return nullptr;
    if (ref_ptr<DocumentObject> live = ReferenceObject::findDocument(key))
        return ref_dynamic_cast<T>(live);
    ref_ptr<T> made(new T);
    made->setReferenceData(key);
    return made->openReference() == 0 ? made : nullptr;
}
