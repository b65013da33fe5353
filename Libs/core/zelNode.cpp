/*
 * Implements the node tree as plain pointer lists. A node records its parent and an ordered list
 * of children, and every lookup by name filters that list through findChildren. Links are kept in
 * step by hand on both sides: construction with a parent appends to the parent's list, removal
 * clears the removed child's parent, and destruction unhooks the node from its parent and orphans
 * its children. Free functions walk "/"-separated paths down from a root and build a path back up
 * from a node.
 */
#include "zelNode.h"

#include <algorithm>

namespace zel {

Node::Node(INode* parent)
{
    if (parent) {
        // The parent's addChild only appends, so the parent pointer is set here as well.
        parent->addChild(this);
        _parent = parent;
    }
}

Node::~Node()
{
    // Removing itself first means the parent's list no longer holds this node once it is
    // destroyed.
    if (_parent)
        _parent->removeChild(static_cast<INode*>(this));
    // The children are copied first, because removeChild erases from _children while the loop
    // runs; Node:: names this class's versions explicitly.
    std::vector<INode*> children;
    Node::findChildren(children, std::string());
    for (INode* child : children)
        Node::removeChild(child);
}

INode* Node::getParent() const { return _parent; }
void Node::setParent(INode* parent) { _parent = parent; }
std::string Node::getName() const { return _name; }
void Node::setName(const std::string& name) { _name = name; }
void Node::addChild(INode* child) { _children.push_back(child); }

bool Node::removeChild(INode* child)
{
    auto it = std::find(_children.begin(), _children.end(), child);
    if (it == _children.end())
        return false;
    // A null entry can be removed too, but it has no parent to clear.
    if (child)
        child->setParent(nullptr);
    _children.erase(it);
    return true;
}

bool Node::removeChild(const std::string& name)
{
    auto it = std::find_if(_children.begin(), _children.end(),
                           [&](INode* c) { return c && c->getName() == name; });
    if (it == _children.end())
        return false;
    (*it)->setParent(nullptr);
    _children.erase(it);
    return true;
}

void Node::findChildren(std::vector<INode*>& out, const std::string& name) const
{
    for (INode* c : _children) {
        // An empty name matches every entry, null ones included; a non-empty name skips null
        // entries.
        if (name.empty() || (c && c->getName() == name))
            out.push_back(c);
    }
}

bool Node::hasChild(const std::string& name) const
{
    std::vector<INode*> found;
    findChildren(found, name);
    return !found.empty();
}

INode* Node::getChild(const std::string& name) const
{
    std::vector<INode*> found;
    findChildren(found, name);
    return found.empty() ? nullptr : found.front();
}

std::vector<INode*> Node::getChildren(const std::string& name) const
{
    std::vector<INode*> found;
    findChildren(found, name);
    return found;
}

bool Node::removeAllChildren()
{
    std::vector<INode*> all;
    findChildren(all, std::string());
    for (INode* c : all)
        removeChild(c);
    return true;
}

INode::IAttribute* Node::getAttribute(const std::string&) const { return nullptr; }
bool Node::hasAttribute(const std::string&) const { return false; }

namespace {
// One path step; null when it leads nowhere.
INode* step(INode* current, const std::string& segment)
{
    // ".." at the top yields the null parent, which ends the walk with null.
    if (segment == "..")
        return current->getParent();
    if (segment == ".")
        return current;
    return current->getChild(segment);
}
} // namespace

INode* findNodeByPath(INode* root, const std::string& path)
{
    INode* current = root;
    if (!current)
        return nullptr;
    std::string segment;
    for (char ch : path) {
        // Characters collect into a segment until a slash. Leading, trailing or repeated slashes
        // make empty segments, which are skipped; for example "a//b/" steps to a, then b.
        if (ch != '/') {
            segment += ch;
            continue;
        }
        if (segment.empty())
            continue;
        current = step(current, segment);
        if (!current)
            return nullptr;
        segment.clear();
    }
    // The last segment has no slash after it, so it is stepped here; a null result is returned as
    // is.
    if (!segment.empty())
        current = step(current, segment);
    return current;
}

INode::IAttribute* findAttributeByPath(INode* root, const std::string& path)
{
    // Without a slash, the whole path names an attribute of root itself. "x/y/gain" finds node x/y
    // and asks it for "gain".
    size_t slash = path.rfind('/');
    INode* node = root;
    std::string name = path;
    if (slash != std::string::npos) {
        node = findNodeByPath(root, path.substr(0, slash));
        name = path.substr(slash + 1);
    }
    return node ? node->getAttribute(name) : nullptr;
}

std::string getNodePath(const INode* root, const INode* node)
{
    std::string result;
    // Each step puts "name/" in front, so the path reads top-down and ends in a slash. If root is
    // never met, the loop stops at the node with no parent.
    while (node && node != root) {
        result = node->getName() + "/" + result;
        node = node->getParent();
    }
    return result;
}

} // namespace zel
