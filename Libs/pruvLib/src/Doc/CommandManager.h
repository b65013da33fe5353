#pragma once
#include <map>
#include <memory>

#include "Doc/Uid.h"
#include "File/RefCount.h"

class DocumentObject;

// Executes commands and keeps their history. So far it holds the uid map that
// documents feed while a command log is replayed.
class CommandManager {
public:
    CommandManager();
    virtual ~CommandManager();
    CommandManager(const CommandManager&) = delete;
    CommandManager& operator=(const CommandManager&) = delete;

    // While the uid map exists, records the object under the id (replacing an
    // earlier entry) and keeps a counted reference; otherwise does nothing.
    void registerUid(ref_ptr<DocumentObject> object, const Uid& uid);

    using UidMap = std::map<Uid, ref_ptr<DocumentObject>>;
    // Exists only while a command log is replayed.
    std::unique_ptr<UidMap> _uidMap;
};
