/*
 * Owns named actions and hands them out as node attributes: getAttribute and hasAttribute look in
 * the map that addAction fills and the destructor empties by deleting each action.
 */
#include "BaseActionController.h"

#include "Action.h"

BaseActionController::~BaseActionController()
{
    for (auto& [name, action] : actions)
        delete action;
}

zel::INode::IAttribute* BaseActionController::getAttribute(const std::string& name) const
{
    const auto found = actions.find(name);
    return found == actions.end() ? nullptr : found->second;
}

bool BaseActionController::hasAttribute(const std::string& name) const { return actions.count(name) != 0; }

void BaseActionController::addAction(const std::string& name, Action* action)
{
    // operator[] makes an empty slot for a new name; re-adding the same pointer keeps it alive,
    // and any other one in the slot is deleted.
    Action*& slot = actions[name];
    if (slot != action)
        delete slot;
    slot = action;
}

void BaseActionController::triggerAction(const std::string& name)
{
    const auto found = actions.find(name);
    // Unknown names and null entries do nothing.
    if (found != actions.end() && found->second)
        found->second->trigger();
}
