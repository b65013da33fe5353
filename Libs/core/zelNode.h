#pragma once
#include <string>
#include <vector>

namespace zel {

// Root of the object model.
class IObject {
public:
    virtual ~IObject() = default;
};

// A named node with a parent, children and attributes handed out by name.
class INode : public IObject {
public:
    // Something a node hands out by name; callers cast it to the class they expect.
    class IAttribute : public IObject {
    public:
        ~IAttribute() override = default;
    };

    ~INode() override = default;
    virtual INode* getParent() const = 0;
    // Stores the pointer only; no child list is touched.
    virtual void setParent(INode* parent) = 0;
    virtual std::string getName() const = 0;
    virtual void setName(const std::string& name) = 0;
    // Appends without a duplicate check; the child's parent is not changed.
    virtual void addChild(INode* child) = 0;
    virtual bool removeChild(const std::string& name) = 0;
    virtual bool removeChild(INode* child) = 0;
    virtual bool hasChild(const std::string& name) const = 0;
    virtual INode* getChild(const std::string& name) const = 0;
    virtual std::vector<INode*> getChildren(const std::string& name) const = 0;
    virtual IAttribute* getAttribute(const std::string& name) const = 0;
    virtual bool hasAttribute(const std::string& name) const = 0;
};

// The concrete node. Children and parent are not owned: a node constructed
// with a parent attaches itself to it, and detaches on destruction; its
// children are left alive with a null parent.
class Node : public INode {
public:
    explicit Node(INode* parent = nullptr);
    ~Node() override;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    INode* getParent() const override;
    void setParent(INode* parent) override;
    std::string getName() const override;
    void setName(const std::string& name) override;
    void addChild(INode* child) override;
    // Removes the first child of that exact name and clears its parent.
    bool removeChild(const std::string& name) override;
    // Removes the first entry equal to the pointer and clears its parent.
    bool removeChild(INode* child) override;
    bool hasChild(const std::string& name) const override;
    INode* getChild(const std::string& name) const override;
    std::vector<INode*> getChildren(const std::string& name) const override;
    IAttribute* getAttribute(const std::string& name) const override;
    bool hasAttribute(const std::string& name) const override;

    // Appends the children named name (all children for an empty name) to
    // out, in order. hasChild, getChild, getChildren and removeAllChildren
    // go through it.
    virtual void findChildren(std::vector<INode*>& out, const std::string& name) const;
    virtual bool removeAllChildren();

private:
    std::vector<INode*> _children;
    INode* _parent = nullptr;
    std::string _name;
};

// "/"-separated paths relative to a root the caller holds. Empty segments
// are ignored, "." stays and ".." goes to the parent; a missing child or a
// step above the top gives null.
INode* findNodeByPath(INode* root, const std::string& path);
// The text after the last "/" names an attribute of the node before it.
INode::IAttribute* findAttributeByPath(INode* root, const std::string& path);
// "a/b/c/" for c under root->a->b; empty for root itself. When root is not
// an ancestor the path runs from the top of node's tree.
std::string getNodePath(const INode* root, const INode* node);

} // namespace zel
