/*
 * Interface lookup by integer id. A plain component answers only for its own id. The mapped
 * compound first checks its own id and then a map from id to registered component. Registration
 * refuses an id already taken rather than replacing it, and removal by component erases only when
 * the map entry is that very object. Neither removal nor clearing deletes components.
 */
#include "zelInterfaceComponent.h"

namespace zel {

CInterfaceComponent::CInterfaceComponent(int32_t interfaceId, CInterfaceComponent* owner)
    : _owner(owner), _interfaceId(interfaceId)
{
}

IObject* CInterfaceComponent::queryInterface(const int32_t& id)
{
    return id == _interfaceId ? this : nullptr;
}

CInterfaceComponent* CInterfaceComponent::addInterface(CInterfaceComponent*) { return nullptr; }
bool CInterfaceComponent::removeInterface(const int32_t&) { return false; }
bool CInterfaceComponent::removeInterface(CInterfaceComponent*) { return false; }
void CInterfaceComponent::setOwner(CInterfaceComponent* owner) { _owner = owner; }
bool CInterfaceComponent::isTopLevel() const { return _owner == nullptr || _owner == this; }
int32_t CInterfaceComponent::getInterfaceId() const { return _interfaceId; }
void CInterfaceComponent::setInterfaceId(int32_t id) { _interfaceId = id; }

CMappedInterfaceCompound::CMappedInterfaceCompound(int32_t interfaceId, CInterfaceComponent* owner)
    : CInterfaceComponent(interfaceId, owner)
{
}

IObject* CMappedInterfaceCompound::queryInterface(const int32_t& id)
{
    // The own id is checked before the map, so an entry registered under the same id is never
    // reached.
    if (id == getInterfaceId())
        return static_cast<CInterfaceComponent*>(this);
    auto it = _interfaces.find(id);
    return it == _interfaces.end() ? nullptr : it->second;
}

CInterfaceComponent* CMappedInterfaceCompound::addInterface(CInterfaceComponent* component)
{
    if (!component)
        return nullptr;
    return addInterface(component, component->getInterfaceId());
}

CInterfaceComponent* CMappedInterfaceCompound::addInterface(CInterfaceComponent* component, const int32_t& id)
{
    if (!component)
        return nullptr;
    // emplace leaves an existing entry in place and reports false. So a second component for id 3
    // gives null, and the first one keeps answering.
    return _interfaces.emplace(id, component).second ? component : nullptr;
}

bool CMappedInterfaceCompound::removeInterface(const int32_t& id) { return _interfaces.erase(id) > 0; }

bool CMappedInterfaceCompound::removeInterface(CInterfaceComponent* component)
{
    if (!component)
        return false;
    auto it = _interfaces.find(component->getInterfaceId());
    // Comparing against the map entry keeps a different component under the same id from being
    // erased. A component added under an id other than its own is not found here.
    if (it == _interfaces.end() || it->second != static_cast<IObject*>(component))
        return false;
    _interfaces.erase(it);
    return true;
}

int32_t CMappedInterfaceCompound::clearInterfaces()
{
    // The count is taken before the map is emptied.
    auto n = int32_t(_interfaces.size());
    _interfaces.clear();
    return n;
}

} // namespace zel
