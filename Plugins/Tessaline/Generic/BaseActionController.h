#pragma once
#include "zelInterfaceComponent.h"
#include "zelNode.h"

#include <map>
#include <string>

class Action;

// A node that hands out its actions by name (the editor binds buttons to
// "./<node name>/<action name>"); owns them. GUI thread.
class BaseActionController : public zel::Node, public zel::CInterfaceComponent {
public:
    explicit BaseActionController(zel::INode* parent = nullptr) : zel::Node(parent), zel::CInterfaceComponent(0) {}
    ~BaseActionController() override;
    BaseActionController(const BaseActionController&) = delete;
    BaseActionController& operator=(const BaseActionController&) = delete;

    IAttribute* getAttribute(const std::string& name) const override;
    bool hasAttribute(const std::string& name) const override;
    // Takes the action; one replaced under the same name is deleted.
    virtual void addAction(const std::string& name, Action* action);
    virtual bool isActionController() const { return true; }
    virtual void triggerAction(const std::string& name);

private:
    std::map<std::string, Action*> actions;
};
