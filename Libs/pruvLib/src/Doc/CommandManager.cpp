#include "Doc/CommandManager.h"

#include "Doc/DocumentObject.h"

CommandManager::CommandManager() = default;

CommandManager::~CommandManager() = default;

void CommandManager::registerUid(ref_ptr<DocumentObject> object, const Uid& uid)
{
    if (_uidMap)
        (*_uidMap)[uid] = std::move(object);
}
