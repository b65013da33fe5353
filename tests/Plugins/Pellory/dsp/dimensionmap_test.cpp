// The dimension tree of a program, drawn as text: a range node is
// "min-max" (with "~in/out" for fades, "*" when declared) and its children
// in braces, a leaf is "#" and its cell index.
#include "ProgramDimensionMap.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dimensionmap_test {

namespace {

using namespace Pellory;

// Leaves return at once as "#" and their cell index, so a leaf's children are never drawn. The
// root has no parent and adds no range text, which is why every expected tree begins with "{".
// Children are joined by commas in the order children() iterates them.
std::string draw(const DimTreeItem& node)
{
    std::string s;
    if (node.cellIndex() >= 0)
        return "#" + std::to_string(node.cellIndex());
    if (node.hasParent()) {
        s = std::to_string(node.rangeMin()) + "-" + std::to_string(node.rangeMax());
        // The fade part is added when either fade is nonzero, so key(0, 63, 2, 3) draws as
        // "0-63~2/3" while key(0, 63) draws as plain "0-63".
        if (node._rangeFadeMin || node._rangeFadeMax)
            s += "~" + std::to_string(node._rangeFadeMin) + "/" + std::to_string(node._rangeFadeMax);
        if (node.isDeclared())
            s += "*";
    }
    // A childless node that is not a leaf ends here without braces, as the declared but unused
    // "100-127*" does in the cases.
    if (node.children().empty())
        return s;
    s += "{";
    bool first = true;
    for (const auto& [max, child] : node.children()) {
        s += (first ? "" : ",") + draw(*child);
        first = false;
    }
    return s + "}";
}

struct Cell {
    std::vector<DimensionRange> ranges;
};

// Each dimension, and each range of a cell, is appended at the current end of its list, so the
// order is the order given. A Cell with no ranges yields a cell with none.
ref_ptr<QeltProgramDoc> program(const std::vector<DimensionDescription>& dimensions, const std::vector<Cell>& cells)
{
    ref_ptr<QeltProgramDoc> p(new QeltProgramDoc);
    for (const DimensionDescription& d : dimensions)
        p->insertDimension(int32_t(p->Dimensions().size()), d);
    for (const Cell& c : cells) {
        ref_ptr<CellDoc> cell(new CellDoc);
        for (const DimensionRange& r : c.ranges)
            cell->insertDimensionRange(int32_t(cell->Ranges().size()), r);
        p->insertCell(cell, -1);
    }
    return p;
}

// Only dimensions flagged as playback dimensions are named, in dimension order. update() gets this
// list, and the cases expect a dimension left out of it to add no tree level.
QVector<QString> playbackNames(const QeltProgramDoc& p)
{
    QVector<QString> names;
    for (const DimensionDescription& d : p.Dimensions())
        if (d.isPlaybackDimension)
            names.append(d.name);
    return names;
}

// The braces fill min, max, controller, name and the playback flag in that order and leave the
// last member empty. Without bounds a dimension spans 0 to 127.
DimensionDescription dim(const char* name, int32_t controller, bool playback = true, int32_t min = 0, int32_t max = 127)
{
    return {min, max, controller, name, playback, {}};
}

DimensionRange key(int32_t min, int32_t max, int32_t fadeMin = 0, int32_t fadeMax = 0)
{
    return {min, max, fadeMin, fadeMax, "Key"};
}
DimensionRange layer(int32_t min, int32_t max) { return {min, max, 0, 0, "Layer"}; }

TEST(DimensionMap, TreesOfTheProgramsCells)
{
    DimensionDescription declared = dim("Key", 1);
    // The first argument puts max above bit 16 and min below it. So 40 << 16 | 0 names 0-40 and
    // 127 << 16 | 100 names 100-127, the two nodes drawn with "*" in the declared case.
    declared.setRangeName(40 << 16 | 0, "Low");
    declared.setRangeName(127 << 16 | 100, "Top");
    struct Case {
        const char* name;
        std::vector<DimensionDescription> dimensions;
        std::vector<Cell> cells;
        std::string tree;
    };
    // In the second case cell 0 has no Key range and takes the dimension's 10-100, while cell 1
    // has 0-5. Sorted by maximum, 5 comes before 100, giving "{0-5{#1},10-100{#0}}". In the fourth
    // case the maxima 127, 64, 64, 63 sort to 63, 64, 64, 127, with cell 1 kept ahead of cell 2.
    const Case cases[] = {
        {"no playback dimension: the leaves under the root, in cell order",
         {dim("Folder", 2, false)}, {{{}}, {{}}, {{}}}, "{#0,#1,#2}"},
        {"a missing range is the dimension's full range",
         {dim("Key", 1, true, 10, 100)}, {{{}}, {{key(0, 5)}}}, "{0-5{#1},10-100{#0}}"},
        {"equal ranges in every dimension: sibling leaves",
         {dim("Key", 1), dim("Layer", 2)},
         {{{key(0, 63), layer(0, 127)}}, {{key(64, 127), layer(0, 127)}}, {{key(0, 63), layer(0, 127)}}},
         "{0-63{0-127{#0,#2}},64-127{0-127{#1}}}"},
        {"equal maxima keep their placement order, others ascend",
         {dim("Key", 1)}, {{{key(64, 127)}}, {{key(60, 64)}}, {{key(58, 64)}}, {{key(0, 63)}}},
         "{0-63{#3},60-64{#1},58-64{#2},64-127{#0}}"},
        {"ranges differing only in fades share the first one's node",
         {dim("Key", 1)}, {{{key(0, 63, 2, 3)}}, {{key(0, 63, 5, 0)}}}, "{0-63~2/3{#0,#1}}"},
        {"declared ranges without cells stay, childless; used ones are marked",
         {declared}, {{{key(0, 40)}}, {{key(41, 60)}}}, "{0-40*{#0},41-60{#1},100-127*}"},
        {"a dimension that is no playback dimension adds no level",
         {dim("Key", 1), dim("Folder", 2, false)}, {{{key(0, 10), {0, 5, 0, 0, "Folder"}}}}, "{0-10{#0}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ref_ptr<QeltProgramDoc> p = program(c.dimensions, c.cells);
        // Each case builds its own program and map, so no tree carries over between cases.
        ProgramDimensionMap map(p);
        map.update(playbackNames(*p));
        ASSERT_NE(map.root(), nullptr);
        EXPECT_EQ(draw(*map.root()), c.tree);
    }
}

TEST(DimensionMap, LeavesKnowTheirCellAndPath)
{
    ref_ptr<QeltProgramDoc> p =
        program({dim("Key", 1), dim("Layer", 2), dim("Folder", 2, false)}, {{{key(0, 63, 1, 2), layer(10, 20)}}});
    ProgramDimensionMap map(p);
    map.update(playbackNames(*p));
    // Three dimensions are declared, but Folder is not a playback dimension, so the map counts
    // two.
    EXPECT_EQ(map.dimensionCount(), 2);
    EXPECT_TRUE(map.pathRanges(map.root()).empty());
    // The root's first child is the Key node 0-63. Its first child is the Layer node 10-20, whose
    // first child is the only leaf.
    const DimTreeItem* rangeNode = map.root()->children().begin()->second;
    const DimTreeItem* leaf = rangeNode->children().begin()->second->children().begin()->second;
    ASSERT_EQ(leaf->cellIndex(), 0);
    EXPECT_EQ(leaf->cell(), p->Cells()[0]);
    EXPECT_EQ(leaf->program(), p);
    const std::vector<DimensionRange> expected = {key(0, 63, 1, 2), layer(10, 20)};
    // The leaf reports every range of its cell, fades included, while pathRanges of the Key node
    // stops at that node's own level.
    EXPECT_EQ(leaf->ranges(), expected);
    EXPECT_EQ(map.pathRanges(rangeNode), std::vector<DimensionRange>{key(0, 63, 1, 2)});
    // The map keeps its program alive.
    const int32_t before = p->refCount();
    {
        // Constructing a second map takes one reference on the program, and destroying it gives
        // the reference back.
        ProgramDimensionMap other(p);
        EXPECT_EQ(p->refCount(), before + 1);
    }
    EXPECT_EQ(p->refCount(), before);
}

TEST(DimensionMap, ANodeLeavesItsParentAndALargeTreeFreesEveryNodeOnce)
{
    ref_ptr<QeltProgramDoc> p = program({dim("Key", 1)}, {{{key(0, 10)}}, {{key(11, 20)}}});
    ProgramDimensionMap map(p);
    map.update(playbackNames(*p));
    DimTreeItem* first = map.root()->children().begin()->second;
    // Deleting a node is expected to unlink it from its parent, so the root keeps only the 11-20
    // branch.
    delete first;
    EXPECT_EQ(draw(*map.root()), "{11-20{#1}}");

    // Three levels of random ranges over 3000 cells; AddressSanitizer
    // reports a node freed twice or never.
    ref_ptr<QeltProgramDoc> big(new QeltProgramDoc);
    // Key gets controller 1; Layer and Mod get controller 2.
    for (const char* name : {"Key", "Layer", "Mod"})
        big->insertDimension(int32_t(big->Dimensions().size()), dim(name, name[0] == 'K' ? 1 : 2));
    // A fixed seed makes the 3000 cells identical on every run.
    zel::Random15 random(5);
    for (int i = 0; i < 3000; ++i) {
        ref_ptr<CellDoc> cell(new CellDoc);
        for (const char* name : {"Key", "Layer", "Mod"}) {
            // lo is 0 to 99 and the width is 0 to 27, so every range lies inside the default
            // 0-127, at most 99-126.
            const int32_t lo = random.next() % 100;
            cell->insertDimensionRange(int32_t(cell->Ranges().size()), {lo, lo + random.next() % 28, 0, 0, name});
        }
        big->insertCell(cell, -1);
    }
    auto* large = new ProgramDimensionMap(big);
    large->update(playbackNames(*big));
    int leaves = 0;
    // A depth-first walk with an explicit stack counts the nodes that carry a cell index.
    std::vector<const DimTreeItem*> stack{large->root()};
    while (!stack.empty()) {
        const DimTreeItem* n = stack.back();
        stack.pop_back();
        leaves += n->cellIndex() >= 0;
        for (const auto& [max, child] : n->children())
            stack.push_back(child);
    }
    // The test expects one leaf per cell.
    EXPECT_EQ(leaves, 3000);
    delete large;
    // After the map is deleted, only big holds the program.
    EXPECT_EQ(big->refCount(), 1);
}

} // namespace

} // namespace dimensionmap_test
