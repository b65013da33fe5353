#pragma once
#include "File/ObservedSubject.h"
#include "File/RefCount.h"
#include "dorvDoc/QeltProgramDoc.h"

#include <QVector>
#include <boost/container/flat_map.hpp>
#include <cstdint>
#include <vector>

namespace Pellory {

class ProgramDimensionMap;

// A node of a program's dimension tree: the root (0..127, no cell), a range
// node (one range of the dimension of its depth) or a leaf (a cell). Built
// and destroyed on the idle thread; the audio thread reads a finished tree
// (children, ranges, cell index, cell) and never changes it.
class DimTreeItem {
public:
    // Children by their range's maximum, ascending; equal maxima in the
    // order they were added. The node owns its children.
    using Children = boost::container::flat_multimap<int32_t, DimTreeItem*>;

    // A range node with the range's bounds and fade widths under parent.
    DimTreeItem(const DimensionRange& range, DimTreeItem* parent, ProgramDimensionMap* map);
    // A leaf over the map program's cell cellIndex, or the root (-1, no
    // parent); range 0..127, fades 0.
    DimTreeItem(int32_t cellIndex, DimTreeItem* parent, ProgramDimensionMap* map);
    // Leaves its parent, deletes its children once each, drops its cell.
    ~DimTreeItem();
    DimTreeItem(const DimTreeItem&) = delete;
    DimTreeItem& operator=(const DimTreeItem&) = delete;

    ref_ptr<QeltProgramDoc> program() const;
    // The cached cell, else the map program's cell at the index, else null.
    ref_ptr<CellDoc> cell() const;
    // The cached cell without counting (audio thread: no release to do).
    CellDoc* cachedCell() const { return _cell.get(); }
    // The ranges of the path from the root down to this node.
    std::vector<DimensionRange> ranges() const;
    bool hasParent() const { return _parent != nullptr; }
    bool isDeclared() const { return _declared; }
    uint64_t tag() const { return _tag; }
    const Children& children() const { return _children; }
    int32_t rangeMin() const { return _rangeMin; }
    int32_t rangeMax() const { return _rangeMax; }
    int32_t cellIndex() const { return _cellIndex; }
    DimTreeItem* parent() const { return _parent; }

    // The child with range's bounds; made when there is none (a match on
    // the bounds keeps the first child's fade widths).
    DimTreeItem* findOrCreateChild(const DimensionRange& range);
    void addChild(DimTreeItem* child);
    void removeChild(DimTreeItem* child);
    // Null cell: the program's cell at the index (or none).
    void setCell(int32_t index, ref_ptr<CellDoc> cell);

    Children _children;
    DimTreeItem* _parent = nullptr;
    int32_t _rangeMin = 0;
    int32_t _rangeMax = 127;
    int32_t _rangeFadeMin = 0;
    int32_t _rangeFadeMax = 0;
    int32_t _cellIndex = -1;
    ref_ptr<CellDoc> _cell;
    ProgramDimensionMap* _map = nullptr;
    uint64_t _tag = 0;
    bool _declared = false;
    bool _destroying = false;
};

// One program's cells as a tree over its playback dimensions: depth d + 1
// holds the distinct ranges of playback dimension d, the leaves are the
// cells, so cells with equal ranges in every dimension are sibling leaves.
// Built on the idle thread by update, immutable afterwards, read by the
// audio thread, destroyed on the idle thread. Keeps its program alive.
class ProgramDimensionMap : public Observer {
public:
    explicit ProgramDimensionMap(ref_ptr<QeltProgramDoc> program);
    // Deletes the tree and releases the program.
    virtual ~ProgramDimensionMap();
    ProgramDimensionMap(const ProgramDimensionMap&) = delete;
    ProgramDimensionMap& operator=(const ProgramDimensionMap&) = delete;

    // The tree of the dimensions named (program order), every cell placed.
    void update(const QVector<QString>& playbackDimensions);
    DimTreeItem* placeCell(const ref_ptr<CellDoc>& cell, int32_t index);
    // Adds the declared ranges of dimension depth below node (childless
    // when no cell uses them) and drops childless undeclared ranges.
    void declareRanges(int32_t depth, DimTreeItem* node);
    // One range per level from the root's child down to node.
    std::vector<DimensionRange> pathRanges(const DimTreeItem* node) const;

    // Never attached: program changes reach the part, which rebuilds.
    ErrorCode handle(ObservedSubject*, Event*) override { return 0; }

    const ref_ptr<QeltProgramDoc>& program() const { return _program; }
    const QVector<DimensionDescription>& dimensions() const { return _dimensions; }
    int32_t dimensionCount() const { return int32_t(_dimensions.size()); }
    const DimTreeItem* root() const { return _root; }

    ref_ptr<QeltProgramDoc> _program;
    QVector<DimensionDescription> _dimensions;
    DimTreeItem* _root = nullptr;
};

} // namespace Pellory
