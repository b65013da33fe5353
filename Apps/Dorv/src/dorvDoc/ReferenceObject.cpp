/*
 * Keeps a process-wide registry from identity to live reference, behind its own mutex.
 * ReferenceData turns an identity into a file name and XML attributes. ReferenceObject ties that
 * identity to a command manager with modified and locked state, an optional command log beside the
 * content file, and save, revert, load and open paths that call optional database hooks for
 * non-local references. Editing goes through executeCommand or _undoSingle, which lock, start the
 * log and mark the document modified. saveReference clears both flags again.
 */
#include "dorvDoc/ReferenceObject.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <cstring>
#include <map>
#include <mutex>

#include "Doc/CommandLogFile.h"
#include "Doc/CommandReplay.h"
#include "Doc/LibraryContext.h"
#include "File/ErrorLog.h"
#include "File/LibraryHelpers.h"

namespace {

struct Registry {
    std::mutex mutex;
    std::map<ReferenceData, ReferenceObject*> entries;
};

Registry& registry()
{
    // The registry is never destroyed, so enter and leave stay usable even during static
    // destruction.
    static Registry* r = new Registry; // lives until the process ends
    return *r;
}

void enter(const ReferenceData& key, ReferenceObject* object)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A second object with an equal key replaces the first one's entry.
    r.entries[key] = object;
}

void leave(const ReferenceData& key)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.erase(key);
}

#define LOG_REFERENCE(line, method, expression, rc)                                                              \
    logError("Apps/Dorv/src/dorvDoc/ReferenceObject(" #line "):ReferenceObject::" method "(): " expression         \
             " fails with rc=%d",                                                                                \
             int(rc))

constexpr const char* kStartLogging = "startLogging( ReferenceFile() + \".log\", Object(), true )";

bool logReferenceCommands() { return LibrarySwitches::referenceCommandLogs.load(std::memory_order_relaxed); }

// A file about to be written in the default base folder: that folder is made
// first (it does not exist before the first document is kept there).
void prepareFolderOf(const QString& file)
{
    const FileContext& context = FileContext::instance();
    const QString base = context.baseFolder();
    // Only applies without a project folder and for files under the base folder.
    if (context.projectFolder.isEmpty() && file.startsWith(base))
        QDir().mkpath(base);
}

} // namespace

// ---------------------------------------------------------------- identity

bool ReferenceData::operator<(const ReferenceData& other) const
{
    // local takes no part in the order, so identities that differ only in local share one registry
    // entry.
    if (uid != other.uid)
        return uid < other.uid;
    return version < other.version;
}

QString ReferenceData::fileName() const
{
    QString name = QString::fromLatin1(uidText(uid, LibrarySwitches::dashedUids.load())) + ".dorv";
    // For example, version "5" gives "<uid text>.dorv.5".
    if (!version.isEmpty())
        name += '.' + version;
    return name;
}

QString ReferenceData::filePath(const QString& folder) const
{
    return (folder.isEmpty() ? FileContext::instance().baseFolder() : folder) + fileName();
}

void ReferenceData::writeElement(XmlWriter& writer, const char* name, bool closeAtOnce) const
{
    writer.openElement(name);
    writer.writeTagAttribute("uid", uidText(uid, LibrarySwitches::dashedUids.load()));
    if (!version.isEmpty())
        writer.writeTagAttribute("version", xmlEscapedUtf8(version));
    if (local)
        writer.writeTagAttribute("local", "True");
    if (closeAtOnce)
        writer.endOpenElementInline();
    else
        writer.closeStartTag();
}

bool ReferenceData::readAttributes(const Zel::Q2::XmlNode* element)
{
    if (!element)
        return false;
    bool haveUid = false;
    version.clear();
    local = false;
    // Attributes come first among the children, so the loop stops at the first child that is not
    // an attribute; a repeated attribute overrides the earlier one.
    for (const Zel::Q2::XmlNode* a = element->firstChild; a && a->isAttribute; a = a->next) {
        const char* name = a->name ? a->name : "";
        const char* text = a->text ? a->text : "";
        if (std::strcmp(name, "uid") == 0)
            haveUid = parseUid(text, uid);
        else if (std::strcmp(name, "version") == 0)
            version = QString::fromUtf8(text);
        else if (std::strcmp(name, "local") == 0)
            local = text[0] != '\0' && text[0] != '0' && text[0] != 'f' && text[0] != 'F';
    }
    return haveUid;
}

// ---------------------------------------------------------------- life

ReferenceObject::ReferenceObject()
{
    // Each new object is registered under a fresh uid with the current version.
    uid = Uid::create();
    enter(*this, this);
}

ReferenceObject::~ReferenceObject()
{
    leave(*this);
    removeLog(false);
}

void ReferenceObject::setReferenceData(const ReferenceData& data)
{
    // The entry is moved: the old key leaves before the fields change, and the new key enters
    // after.
    leave(*this);
    uid = data.uid;
    version = data.version;
    local = data.local;
    enter(*this, this);
}

ReferenceObject* ReferenceObject::findReference(const ReferenceData& key)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(key);
    return it == r.entries.end() ? nullptr : it->second;
}

ref_ptr<DocumentObject> ReferenceObject::findDocument(const ReferenceData& key)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(key);
    DocumentObject* document = it == r.entries.end() ? nullptr : it->second->_document;
    // The registry lock keeps the entry from leaving between the lookup and tryAddRef, and
    // tryAddRef refuses a document whose count has already reached zero.
    if (!document || !document->tryAddRef())
        return nullptr;
    ref_ptr<DocumentObject> counted(document); // a second reference ...
    ref_base::release(document);               // ... for the one taken above
    return counted;
}

QString ReferenceObject::contentFile() const { return filePath(FileContext::instance().contentFolder); }

// ---------------------------------------------------------------- state

ErrorCode ReferenceObject::setLocked(bool lock)
{
    if (lock == locked)
        return 0;
    // Only non-local references ask the hook; if it fails, locked keeps its old value.
    if (_pLockByDB && !local) {
        const ErrorCode rc = _pLockByDB(*this, lock);
        if (rc != 0) {
            LOG_REFERENCE(108, "setLocked", "_pLockByDB( *this, lock )", rc);
            return rc;
        }
    }
    locked = lock;
    return 0;
}

ErrorCode ReferenceObject::setModified(bool mod)
{
    // A failed lock leaves modified unchanged and posts nothing.
    ErrorCode rc = setLocked(mod);
    if (rc != 0) {
        LOG_REFERENCE(78, "setModified", "setLocked( mod )", rc);
        return rc;
    }
    if (mod != modified) {
        modified = mod;
        if (ref_ptr<DocumentObject> document = Object())
            document->notify(new ModifiedChangedEvent);
    }
    // Logging starts only on a change to modified while no log is open.
    if (logReferenceCommands() && mod && !_logFile) {
        prepareFolderOf(logFile());
        return startLogging(logFile(), Object(), false);
    }
    return 0;
}

ErrorCode ReferenceObject::startLogIfNeeded(int line)
{
    // No log is started during a replay, when logging is switched off, or when a log is already
    // open.
    if (replaying || !logReferenceCommands() || _logFile)
        return 0;
    prepareFolderOf(logFile());
    const ErrorCode rc = startLogging(logFile(), Object(), true);
    // The tag 136 names executeCommand in the message; any other tag names _undoSingle.
    if (rc != 0)
        logError("Apps/Dorv/src/dorvDoc/ReferenceObject(%d):ReferenceObject::%s(): %s fails with rc=%d", line,
                 line == 136 ? "executeCommand" : "_undoSingle", kStartLogging, int(rc));
    return rc;
}

ErrorCode ReferenceObject::executeCommand(std::unique_ptr<Command> command)
{
    // Fixed versions are refused before anything is locked.
    if (!version.isEmpty())
        return Err::ReadOnlyVersion;
    ErrorCode rc = setLocked(true);
    if (rc != 0) {
        LOG_REFERENCE(134, "executeCommand", "setLocked( true )", rc);
        return rc;
    }
    rc = startLogIfNeeded(136);
    if (rc != 0)
        return rc;
    const bool wasModified = modified;
    // modified is set directly, so no ModifiedChangedEvent is posted; if the command fails, the
    // previous value comes back.
    modified = true;
    rc = CommandManager::executeCommand(std::move(command));
    if (rc != 0)
        modified = wasModified;
    return rc;
}

ErrorCode ReferenceObject::_undoSingle()
{
    // An empty stack returns before locking, so it neither locks nor logs.
    if (_undoStack.empty())
        return Err::NothingToUndo;
    ErrorCode rc = setLocked(true);
    if (rc != 0) {
        LOG_REFERENCE(155, "_undoSingle", "setLocked( true )", rc);
        return rc;
    }
    rc = startLogIfNeeded(157);
    if (rc != 0)
        return rc;
    rc = CommandManager::_undoSingle();
    if (rc != 0) {
        LOG_REFERENCE(159, "_undoSingle", "CommandManager::_undoSingle()", rc);
        return rc;
    }
    // modified is set only after a successful undo.
    modified = true;
    return 0;
}

QString ReferenceObject::versionLabel() const
{
    QString label;
    if (!version.isEmpty()) {
        const int64_t ticks = version.toLongLong();
        // Subtracts a fixed tick count, divides by 10,000,000 ticks per second, and adds the
        // result to a fixed local base date. For example, base plus 36,000,000,000 ticks gives the
        // base date plus one hour.
        const int32_t seconds = int32_t((ticks - 632342592000000000LL) / 10000000);
        const QDateTime moment = QDateTime(QDate(2004, 10, 25), QTime(0, 0), Qt::LocalTime).addSecs(seconds);
        label = " (Version " + QLocale::c().toString(moment, "ddd MMM d hh:mm:ss yyyy") + ")";
    }
    if (modified)
        label += '*';
    return label;
}

// ---------------------------------------------------------------- files

ErrorCode ReferenceObject::saveDependentObjects(const QString&, bool) { return 0; }

ErrorCode ReferenceObject::revertDependentObjects() { return 0; }

bool ReferenceObject::isDependentObjectModified() { return false; }

ErrorCode ReferenceObject::lockDependentObjects() { return 0; }

ErrorCode ReferenceObject::saveReference(const QString& path, bool modifiedOnly)
{
    _prepareSave();
    // Dependents are saved even when modifiedOnly skips the document itself.
    ErrorCode rc = saveDependentObjects(path, modifiedOnly);
    if (rc != 0) {
        LOG_REFERENCE(204, "saveReference", "saveDependentObjects( path, modifiedOnly )", rc);
        return rc;
    }
    const QString fname = filePath(path);
    if (modifiedOnly && !modified)
        return 0;
    prepareFolderOf(fname);
    rc = Object()->save(fname);
    if (rc != 0) {
        LOG_REFERENCE(209, "saveReference", "Object()->save( fname )", rc);
        return rc;
    }
    if (_pSaveToDB && !local) {
        rc = _pSaveToDB(*this);
        if (rc != 0) {
            LOG_REFERENCE(212, "saveReference", "(*_pSaveToDB)( *this )", rc);
            return rc;
        }
    }
    // This unlocks in place and logs the failure as setLocked would. Because locked is already
    // false when setModified(false) runs, its setLocked does nothing and it only clears modified
    // and posts the event.
    if (locked) {
        if (_pLockByDB && !local) {
            rc = _pLockByDB(*this, false);
            if (rc != 0) {
                LOG_REFERENCE(108, "setLocked", "_pLockByDB( *this, lock )", rc);
                LOG_REFERENCE(214, "saveReference", "setLocked( false )", rc);
                return rc;
            }
        }
        locked = false;
    }
    rc = setModified(false);
    if (rc != 0)
        LOG_REFERENCE(215, "saveReference", "setModified( false )", rc);
    return rc;
}

ErrorCode ReferenceObject::revertReference()
{
    _prepareRevert();
    ref_ptr<DocumentObject> document = Object();
    // The copy is taken before reset, so that the content can be restored if loading fails.
    ref_ptr<DocumentObject> backup = document->copy(nullptr);
    reset();
    ErrorCode rc = loadReference();
    if (rc != 0) {
        reset();
        if (backup)
            backup->copy(document);
        return rc;
    }
    // Deleting the log after a successful reload means a later openReference reads the file
    // instead of replaying.
    removeLog(true);
    rc = setModified(false);
    if (rc != 0)
        LOG_REFERENCE(239, "revertReference", "setModified( false )", rc);
    return rc;
}

ErrorCode ReferenceObject::loadReference()
{
    if (!local && _pLoadFromDB) {
        const ErrorCode rc = _pLoadFromDB(*this);
        // NothingToWorkOn means the hook did not handle this reference, so the file is read
        // instead; any other result is returned as it is.
        if (rc != Err::NothingToWorkOn)
            return rc;
    }
    ref_ptr<DocumentObject> document = Object();
    const XML::Handler table[] = {
        XML::Handler::call(document->elementName(), &DocumentObject::readObjectXml, document.get()),
        XML::Handler::end()};
    // Any load failure is reported as CannotOpen.
    return document->load(contentFile(), table) == 0 ? 0 : Err::CannotOpen;
}

ErrorCode ReferenceObject::openReference()
{
    const QString log = logFile();
    if (!QFile::exists(log))
        return loadReference();
    // replaying stops startLogIfNeeded during the replay. It stays set if the replay fails, so the
    // fallback load starts no log.
    replaying = true;
    ReplayData data;
    data.manager = this;
    data.document = Object();
    const XML::Handler snapshot[] = {
        XML::Handler::call(data.document->elementName(), &ReplayData::readSnapshot), XML::Handler::end()};
    if (replayLogfile(log, data, snapshot) == 0) {
        replaying = false;
        return 0;
    }
    return loadReference();
}

ErrorCode ReferenceObject::removeLog(bool removeFile)
{
    if (_logFile) {
        // The name is read before the pending commands are written and the log is cleared; the
        // file is then deleted. An open log is deleted even when removeFile is false.
        const QString name = _logFile->fileName();
        _flushCommands();
        clear();
        QFile::remove(name);
    } else if (removeFile) {
        QFile::remove(logFile());
    }
    return 0;
}

void ReferenceObject::writeXml(XmlWriter& writer)
{
    ref_ptr<DocumentObject> document = Object();
    // The start tag stays open so that the document's attributes become the element's content
    // before it is closed.
    writeElement(writer, document->elementName(), false);
    document->writeAttributes(writer);
    writer.endElement();
}
