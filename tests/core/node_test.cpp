/*
 * Tests the node tree and the interface and object registries. Nodes attach to a parent through
 * their constructor, resolve slash-separated paths with "." and "..", report paths back, and
 * detach both ways on destruction; the final path segment can name an attribute asked of the last
 * node. Interface components answer their own id, mapped compounds answer registered components by
 * id without owning them, and factories keep string-keyed creators per factory type. Factory
 * registrations live beyond one test, so each test unregisters what it adds, directly or through a
 * Registrar.
 */
#include "zelInterfaceComponent.h"
#include "zelNode.h"
#include "zelObjectRegistry.h"
#include "zelPluginInterfaces.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace node_test {

using namespace zel;

namespace {

// Returns the node so a name can be set inside an expression.
Node* named(Node* n, const char* name)
{
    n->setName(name);
    return n;
}

// root -> a -> b -> c, plus root -> d.
struct Tree : ::testing::Test {
    // Members are built in declaration order, so each parent exists before the children
    // constructed with it, and children are destroyed first.
    Node root;
    Node a{&root};
    Node b{&a};
    Node c{&b};
    Node d{&root};
    Tree()
    {
        named(&a, "a");
        named(&b, "b");
        named(&c, "c");
        named(&d, "d");
    }
};

// An empty path, "/" and "." all give the root; a leading or doubled slash is ignored. ".." cannot
// climb above the start node, names compare case-sensitively, and a missing node fails the path
// even when ".." would step back over it.
TEST_F(Tree, PathsResolveLikeAFileSystem)
{
    const struct {
        const char* path;
        INode* expected;
    } cases[] = {
        {"", &root},       {"/", &root},          {".", &root},       {"./", &root},
        {"a/b/c", &c},     {"a/b/c/", &c},        {"/a/b/c", &c},     {"a//b/", &b},
        {"a/./b", &b},     {"a/../a", &a},        {"a/b/c/..", &b},   {"a/b/../../d", &d},
        {"..", nullptr},   {"../a", nullptr},     {"a/x", nullptr},   {"a/x/..", nullptr},
        {"A", nullptr},    {"a/b/c/d", nullptr},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(findNodeByPath(&root, tc.path), tc.expected) << "path \"" << tc.path << "\"";
    // A null start node gives null.
    EXPECT_EQ(findNodeByPath(nullptr, "a"), nullptr);
    EXPECT_EQ(findNodeByPath(&a, "b/c"), &c) << "relative to an inner root";
}

TEST_F(Tree, NodePathRoundTrips)
{
    // Paths end in a slash, and the start node's own path is empty.
    EXPECT_EQ(getNodePath(&root, &c), "a/b/c/");
    EXPECT_EQ(findNodeByPath(&root, getNodePath(&root, &c)), &c);
    EXPECT_EQ(getNodePath(&root, &root), "");
    EXPECT_EQ(getNodePath(&a, &c), "b/c/");
    // d is not below a: the path runs from the top of the tree (the unnamed
    // root gives the leading "/"), and still resolves from there.
    EXPECT_EQ(getNodePath(&a, &d), "/d/");
    EXPECT_EQ(findNodeByPath(&root, getNodePath(&a, &d)), &d);
    // A null target gives an empty path.
    EXPECT_EQ(getNodePath(&root, nullptr), "");
}

// A node with attributes; it records which names it was asked for.
class AttributeNode : public Node {
public:
    using Node::Node;
    struct Attr : IAttribute {};
    // Records every name asked for; asked is mutable so this const method can record, and the
    // const_cast hands out a pointer into the const map.
    IAttribute* getAttribute(const std::string& name) const override
    {
        asked.push_back(name);
        auto it = attrs.find(name);
        return it == attrs.end() ? nullptr : const_cast<Attr*>(&it->second);
    }
    bool hasAttribute(const std::string& name) const override { return attrs.count(name) > 0; }
    std::map<std::string, Attr> attrs;
    mutable std::vector<std::string> asked;
};

// Only the final node is asked for the attribute: intermediate nodes are walked by name, so a is
// never asked and "a/x" finds nothing even though root has an x.
TEST(NodeAttributes, PathEndsInAnAttributeName)
{
    AttributeNode root;
    AttributeNode a(&root);
    AttributeNode b(&a);
    a.setName("a");
    b.setName("b");
    root.attrs["x"];
    b.attrs["x"];

    EXPECT_EQ(findAttributeByPath(&root, "x"), &root.attrs["x"]);
    EXPECT_EQ(findAttributeByPath(&root, "a/b/x"), &b.attrs["x"]);
    EXPECT_EQ(b.asked, std::vector<std::string>{"x"});
    EXPECT_TRUE(a.asked.empty());
    EXPECT_EQ(findAttributeByPath(&root, "a/x"), nullptr);
    EXPECT_EQ(findAttributeByPath(&root, "a/missing/x"), nullptr);
    // A trailing slash leaves an empty attribute name, which gives null.
    EXPECT_EQ(findAttributeByPath(&root, "a/b/"), nullptr) << "empty attribute name";

    Node plain;
    // A plain Node has no attributes.
    EXPECT_EQ(plain.getAttribute("x"), nullptr);
    EXPECT_FALSE(plain.hasAttribute("x"));
}

// getChild returns the first child with the name, getChildren lists every match in order of
// attachment, and an empty name lists all children. removeChild by name removes only the first
// match and clears its parent.
TEST(NodeChildren, RemovingByNameTakesTheFirstOfEqualNames)
{
    Node root;
    Node first(&root), second(&root), other(&root);
    first.setName("dup");
    second.setName("dup");
    other.setName("dupe");

    EXPECT_EQ(root.getChild("dup"), &first);
    EXPECT_EQ(root.getChildren("dup"), (std::vector<INode*>{&first, &second}));
    EXPECT_EQ(root.getChildren("").size(), 3u);

    EXPECT_TRUE(root.removeChild("dup"));
    EXPECT_EQ(first.getParent(), nullptr);
    EXPECT_EQ(second.getParent(), &root);
    EXPECT_EQ(root.getChild("dup"), &second);
    EXPECT_TRUE(root.removeChild("dup"));
    EXPECT_FALSE(root.removeChild("dup"));
    EXPECT_FALSE(root.hasChild("dup"));
    EXPECT_TRUE(root.hasChild("dupe")) << "names compare exactly, not by prefix";
    // Removing a node that is no longer a child returns false.
    EXPECT_FALSE(root.removeChild(&first)) << "already removed";
}

TEST(NodeChildren, AttachOnlyThroughConstruction)
{
    Node root;
    Node loose;
    // setParent alone sets the upward link but does not add the node to root's children.
    loose.setParent(&root);
    EXPECT_FALSE(root.hasChild(""));
    loose.setParent(nullptr);

    Node child(&root);
    EXPECT_EQ(child.getParent(), &root);
    EXPECT_EQ(root.getChildren(""), std::vector<INode*>{&child});
    // Returns true when children were removed, and clears each child's parent.
    EXPECT_TRUE(root.removeAllChildren());
    EXPECT_EQ(child.getParent(), nullptr);
    EXPECT_TRUE(root.getChildren("").empty());
}

TEST(NodeChildren, DestructionDetachesBothWays)
{
    Node root;
    auto parent = std::make_unique<Node>(&root);
    Node kept(parent.get());
    {
        // A destroyed child removes itself from its parent's list.
        Node shortLived(parent.get());
        EXPECT_EQ(parent->getChildren("").size(), 2u);
    }
    EXPECT_EQ(parent->getChildren(""), std::vector<INode*>{&kept});

    // Destroying a parent clears its children's parent links and removes it from its own parent's
    // list.
    parent.reset();
    EXPECT_EQ(kept.getParent(), nullptr) << "children outlive their parent, detached";
    EXPECT_TRUE(root.getChildren("").empty()) << "the parent left the root's list";
}

// ---- interface components ----

struct Greeter {
    virtual ~Greeter() = default;
    virtual int greet() = 0;
};

// Carries Greeter so a dynamic_cast shows which component answered a query.
struct GreeterComponent : CInterfaceComponent, Greeter {
    explicit GreeterComponent(int32_t id, int v = 0) : CInterfaceComponent(id), value(v) {}
    int greet() override { return value; }
    int value;
};

// A single component answers only its own id, with itself. It holds no others: addInterface gives
// null and removeInterface fails. It counts as top level with no owner or with itself as owner,
// and setInterfaceId changes the id it answers.
TEST(InterfaceComponent, AnswersItsOwnIdOnly)
{
    GreeterComponent g(42, 5);
    auto* answer = dynamic_cast<Greeter*>(g.queryInterface(42));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->greet(), 5);
    EXPECT_EQ(g.queryInterface(43), nullptr);

    GreeterComponent other(7);
    EXPECT_EQ(g.addInterface(&other), nullptr);
    EXPECT_EQ(g.queryInterface(7), nullptr);
    EXPECT_FALSE(g.removeInterface(42));
    EXPECT_FALSE(g.removeInterface(&g));

    EXPECT_TRUE(g.isTopLevel());
    g.setOwner(&g);
    EXPECT_TRUE(g.isTopLevel());
    g.setOwner(&other);
    EXPECT_FALSE(g.isTopLevel());
    g.setInterfaceId(43);
    EXPECT_EQ(g.queryInterface(43), &g);
}

// The compound answers its own id with itself and each registered component under that component's
// id; the test relies on kStreamInfoInterfaceId being 1 and kGUIInterfaceId 1005. A successful
// addInterface returns the component.
TEST(MappedInterfaceCompound, AnswersRegisteredComponentsById)
{
    CMappedInterfaceCompound plugin(kPluginInterfaceId);
    GreeterComponent stream(kStreamInfoInterfaceId, 1), gui(kGUIInterfaceId, 2);

    EXPECT_EQ(plugin.addInterface(&stream), &stream);
    EXPECT_EQ(plugin.addInterface(&gui), &gui);
    EXPECT_EQ(plugin.queryInterface(kPluginInterfaceId), static_cast<CInterfaceComponent*>(&plugin));
    EXPECT_EQ(dynamic_cast<Greeter*>(plugin.queryInterface(1))->greet(), 1);
    EXPECT_EQ(dynamic_cast<Greeter*>(plugin.queryInterface(1005))->greet(), 2);
    EXPECT_EQ(plugin.queryInterface(1002), nullptr);
    // A component answering an interface it does not implement reads as missing.
    EXPECT_EQ(dynamic_cast<zelPlugin::IDSPInterface*>(plugin.queryInterface(1)), nullptr);

    // One component under further ids (as the host adapter is, under 2 and 1003).
    EXPECT_EQ(plugin.addInterface(&stream, 2), &stream);
    EXPECT_EQ(plugin.queryInterface(2), static_cast<CInterfaceComponent*>(&stream));
    EXPECT_TRUE(plugin.removeInterface(2));
    EXPECT_FALSE(plugin.removeInterface(2));
    EXPECT_EQ(plugin.queryInterface(1), static_cast<CInterfaceComponent*>(&stream));
    // Adding null returns null and registers nothing under the id.
    EXPECT_EQ(plugin.addInterface(nullptr, 9), nullptr);
    EXPECT_EQ(plugin.queryInterface(9), nullptr);
}

TEST(MappedInterfaceCompound, TakenIdKeepsTheFirstAndRemovalNeverHitsAnother)
{
    CMappedInterfaceCompound plugin;
    GreeterComponent first(1, 1), second(1, 2);
    EXPECT_EQ(plugin.addInterface(&first), &first);
    // An id already taken keeps its first component, and the second add returns null.
    EXPECT_EQ(plugin.addInterface(&second), nullptr);
    EXPECT_EQ(dynamic_cast<Greeter*>(plugin.queryInterface(1))->greet(), 1);

    // Removing by pointer takes out only a registered component, so the unregistered second cannot
    // remove first, which shares its id.
    EXPECT_FALSE(plugin.removeInterface(&second)) << "second was never registered";
    EXPECT_EQ(plugin.queryInterface(1), static_cast<CInterfaceComponent*>(&first));
    EXPECT_TRUE(plugin.removeInterface(&first));
    EXPECT_EQ(plugin.queryInterface(1), nullptr);
}

TEST(MappedInterfaceCompound, ClearCountsAndNeverDeletes)
{
    CMappedInterfaceCompound plugin;
    // clearInterfaces returns the number removed, 0 when empty, and deletes none of them.
    EXPECT_EQ(plugin.clearInterfaces(), 0);
    GreeterComponent a(1), b(5), c(6);
    plugin.addInterface(&a);
    plugin.addInterface(&b);
    plugin.addInterface(&c);
    EXPECT_EQ(plugin.clearInterfaces(), 3);
    EXPECT_EQ(plugin.queryInterface(5), nullptr);
    EXPECT_EQ(b.greet(), 0) << "components are still alive";
    {
        CMappedInterfaceCompound scoped;
        scoped.addInterface(&a);
    }
    // Destroying a compound leaves its registered components intact.
    EXPECT_EQ(a.getInterfaceId(), 1);
}

// ---- object registry ----

struct Product {
    virtual ~Product() = default;
    int tag = 0;
    std::string arg;
};
// Each maker sets a distinct tag so a test can tell which creator ran.
Product* makeOne()
{
    auto* p = new Product;
    p->tag = 1;
    return p;
}
Product* makeTwo()
{
    auto* p = new Product;
    p->tag = 2;
    return p;
}
Product* makeWithArg(const char* a)
{
    auto* p = new Product;
    p->tag = 3;
    p->arg = a;
    return p;
}

using ProductFactory = CFactory<Product>;
using ProductChildFactory = CFactory1<Product, const char*>;

// Registering a key again replaces its creator, so "thing" now makes tag 2. Keys compare exactly,
// unregister returns how many entries it removed (1, then 0), and an unknown key creates null.
TEST(ObjectRegistry, LastRegistrationWinsAndUnknownKeysGiveNull)
{
    ProductFactory::registerCreator("thing", makeOne);
    ProductFactory::registerCreator("thing", makeTwo);
    std::unique_ptr<Product> p(createRegisteredObject<Product>("thing"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tag, 2);

    EXPECT_EQ(createRegisteredObject<Product>("Thing"), nullptr) << "keys match exactly";
    EXPECT_EQ(createRegisteredObject<Product>("missing"), nullptr);
    EXPECT_EQ(ProductFactory::unregister("thing"), 1u);
    EXPECT_EQ(ProductFactory::unregister("thing"), 0u);
    EXPECT_EQ(createRegisteredObject<Product>("thing"), nullptr);
}

// A one-argument factory has its own keys and passes its argument to the creator; the plain
// factory does not see "page".
TEST(ObjectRegistry, FactoryTypesKeepSeparateKeysAndPassTheArgument)
{
    ProductChildFactory::Registrar registrar("page", makeWithArg);
    std::unique_ptr<Product> p(createRegisteredChild<Product, const char*>("page", "parent"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tag, 3);
    EXPECT_EQ(p->arg, "parent");
    EXPECT_EQ(createRegisteredObject<Product>("page"), nullptr) << "another factory type";
    EXPECT_NE(ProductFactory::typeName(), ProductChildFactory::typeName());
}

TEST(ObjectRegistry, RegistrarUnregistersAtDestruction)
{
    {
        // The registration lasts only as long as the Registrar.
        ProductFactory::Registrar r("scoped", makeOne);
        std::unique_ptr<Product> p(ProductFactory::create("scoped"));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->tag, 1);
    }
    EXPECT_EQ(ProductFactory::create("scoped"), nullptr);
}

struct TestPlugin : zelPlugin::CPlugin {
    explicit TestPlugin(zelPlugin::CExternalInterfaceAdapter* host) : CPlugin(0), host(host)
    {
        // Registers the plugin under kPluginInterfaceId, so querying that id answers with the
        // plugin itself.
        addInterface(this, kPluginInterfaceId);
    }
    zelPlugin::CExternalInterfaceAdapter* host;
};
zelPlugin::CPlugin* createTestPlugin(zelPlugin::CExternalInterfaceAdapter* host) { return new TestPlugin(host); }

struct HostAdapter : zelPlugin::CExternalInterfaceAdapter {
    // Subclasses the adapter, so the factory argument reaches the creator as a base-class pointer.
    HostAdapter() : CExternalInterfaceAdapter(kAutomationInterfaceId) {}
};

TEST(ObjectRegistry, PluginInstanceThroughAnAdapterSubclass)
{
    // Called before registering, so the plugin instance registry exists when the Registrar adds to
    // it.
    ensurePluginInstanceRegistry();
    PluginInstanceFactory::Registrar r("ZELPluginInstance", createTestPlugin);
    HostAdapter adapter;
    std::unique_ptr<zelPlugin::CPlugin> plugin(
        createRegisteredChild<zelPlugin::CPlugin, zelPlugin::CExternalInterfaceAdapter*>("ZELPluginInstance",
                                                                                       &adapter));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(static_cast<TestPlugin*>(plugin.get())->host, &adapter);
    EXPECT_EQ(plugin->queryInterface(kPluginInterfaceId), static_cast<zel::CInterfaceComponent*>(plugin.get()));
    // Nothing is registered for "ZELInitObject", so creating one gives null.
    EXPECT_EQ(createRegisteredObject<zelPlugin::CInitObject>("ZELInitObject"), nullptr);
}

} // namespace

} // namespace node_test
