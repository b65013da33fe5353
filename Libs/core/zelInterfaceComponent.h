#pragma once
#include "zelNode.h"

#include <cstdint>
#include <map>

namespace zel {

// Integer interface ids under which components answer.
enum InterfaceId : int32_t {
    kStreamInfoInterfaceId = 1,
    kAutomationInterfaceId = 2,
    kMidiInterfaceId = 3,
    kAsyncMidiInterfaceId = 4,
    kProgramListInterfaceId = 5,
    kProgramChangeInterfaceId = 6,
    kPluginInterfaceId = 7,
    kDSPInterfaceId = 1002,
    kDSPParentInterfaceId = 1003,
    kPluginInfoInterfaceId = 1004,
    kGUIInterfaceId = 1005,
    kVstVendorSpecificInitializationId = 5001,
    kVstParameterPropertiesId = 5002,
};

// An object that answers a query for one integer interface id: itself.
// Callers cast the answer at run time to the interface class they expect.
class CInterfaceComponent : public IObject {
public:
    explicit CInterfaceComponent(int32_t interfaceId = 0, CInterfaceComponent* owner = nullptr);
    ~CInterfaceComponent() override = default;

    virtual IObject* queryInterface(const int32_t& id);
    // A plain component holds no others: adding gives null, removing false.
    virtual CInterfaceComponent* addInterface(CInterfaceComponent* component);
    virtual bool removeInterface(const int32_t& id);
    virtual bool removeInterface(CInterfaceComponent* component);
    virtual void setOwner(CInterfaceComponent* owner);
    // True when there is no owner or the owner is this object.
    virtual bool isTopLevel() const;
    virtual int32_t getInterfaceId() const;
    virtual void setInterfaceId(int32_t id);

private:
    CInterfaceComponent* _owner;
    int32_t _interfaceId;
};

class CInterfaceCompound {
public:
    virtual ~CInterfaceCompound() = default;
};

// A component that also answers for the components registered in its map.
// It never deletes them.
class CMappedInterfaceCompound : public CInterfaceCompound, public CInterfaceComponent {
public:
    explicit CMappedInterfaceCompound(int32_t interfaceId = 0, CInterfaceComponent* owner = nullptr);
    ~CMappedInterfaceCompound() override = default;

    // Itself for its own id, else the component registered under id, else null.
    IObject* queryInterface(const int32_t& id) override;
    // Adds under the component's own id.
    CInterfaceComponent* addInterface(CInterfaceComponent* component) override;
    bool removeInterface(const int32_t& id) override;
    // Erases the entry under the component's own id, only when it is this
    // component: another component registered under that id stays.
    bool removeInterface(CInterfaceComponent* component) override;

    // Null, with the map unchanged, when the id is taken (or no component given).
    virtual CInterfaceComponent* addInterface(CInterfaceComponent* component, const int32_t& id);
    // Returns the number of entries removed.
    virtual int32_t clearInterfaces();

private:
    std::map<int32_t, IObject*> _interfaces;
};

} // namespace zel
