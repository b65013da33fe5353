/*
 * Builds and tears down a tree of one program's cells, with one level per playback dimension.
 * `update` keeps the named dimensions that the program has, in the order of the given list.
 * `placeCell` walks each cell down through its range in every dimension and hangs a leaf for the
 * cell under the last range node. `declareRanges` then prunes empty undeclared ranges and adds
 * declared ones. Deleting any node unlinks it from its parent and deletes its whole subtree.
 */
#include "ProgramDimensionMap.h"

#include <algorithm>

namespace Pellory {

namespace {

// The declared-range key of a range: maximum in the high 16 bits.
int32_t declaredKey(int32_t min, int32_t max) { return int32_t(uint32_t(max) << 16 | (uint32_t(min) & 0xffff)); }

// A key present with a null name does not count as declared.
bool isDeclaredIn(const DimensionDescription& d, int32_t min, int32_t max)
{
    const auto it = d.rangeNames.find(declaredKey(min, max));
    return it != d.rangeNames.end() && !it->second.isNull();
}

} // namespace

// --- DimTreeItem ----------------------------------------------------------------

DimTreeItem::DimTreeItem(const DimensionRange& range, DimTreeItem* parent, ProgramDimensionMap* map)
    : _rangeMin(range.min), _rangeMax(range.max), _rangeFadeMin(range.fadeMin), _rangeFadeMax(range.fadeMax),
      _map(map)
{
    if (parent)
        parent->addChild(this);
}

DimTreeItem::DimTreeItem(int32_t cellIndex, DimTreeItem* parent, ProgramDimensionMap* map) : _map(map)
{
    setCell(cellIndex, nullptr);
    if (parent)
        parent->addChild(this);
}

// Clearing the map's root first stops the map from deleting this node again.
DimTreeItem::~DimTreeItem()
{
    if (_map && _map->_root == this)
        _map->_root = nullptr;
    if (_parent)
        _parent->removeChild(this);
    // While this is set, each child's destructor calls `removeChild` here, which returns at once,
    // so `_children` is not erased during the loop.
    _destroying = true;
    for (auto& entry : _children)
        delete entry.second;
    _children.clear();
    _destroying = false;
    // With index -1 and no cell, the fallback lookup also yields null, so the cell is released.
    setCell(-1, nullptr);
}

ref_ptr<QeltProgramDoc> DimTreeItem::program() const { return _map ? _map->_program : nullptr; }

ref_ptr<CellDoc> DimTreeItem::cell() const
{
    if (_cell)
        return _cell;
    if (_cellIndex < 0 || !_map || !_map->_program)
        return nullptr;
    const auto& cells = _map->_program->Cells();
    // An index outside the list (only while another program's tree is
    // built) gives no cell.
    return size_t(_cellIndex) < cells.size() ? cells[size_t(_cellIndex)] : nullptr;
}

std::vector<DimensionRange> DimTreeItem::ranges() const
{
    return _map ? _map->pathRanges(this) : std::vector<DimensionRange>();
}

DimTreeItem* DimTreeItem::findOrCreateChild(const DimensionRange& range)
{
    // Children are keyed by maximum only, so equal maxima are scanned for the matching minimum.
    for (auto it = _children.lower_bound(range.max); it != _children.end() && it->first == range.max; ++it)
        if (it->second->_rangeMin == range.min)
            return it->second;
    return new DimTreeItem(range, this, _map);
}

void DimTreeItem::addChild(DimTreeItem* child)
{
    // `upper_bound` puts a new child after earlier ones with the same maximum, keeping insertion
    // order.
    _children.insert(_children.upper_bound(child->_rangeMax), Children::value_type(child->_rangeMax, child));
    child->_parent = this;
}

void DimTreeItem::removeChild(DimTreeItem* child)
{
    if (_destroying)
        return;
    for (auto it = _children.lower_bound(child->_rangeMax); it != _children.end() && it->first == child->_rangeMax;
         ++it) {
        if (it->second == child) {
            _children.erase(it);
            return;
        }
    }
}

void DimTreeItem::setCell(int32_t index, ref_ptr<CellDoc> cell)
{
    if (index == _cellIndex && cell == _cell)
        return;
    _cellIndex = index;
    _cell = std::move(cell);
    // A null cell falls back to the program's list at the index.
    if (!_cell)
        _cell = this->cell();
}

// --- ProgramDimensionMap --------------------------------------------------------

ProgramDimensionMap::ProgramDimensionMap(ref_ptr<QeltProgramDoc> program) : _program(std::move(program)) {}

ProgramDimensionMap::~ProgramDimensionMap()
{
    delete _root; // clears _root
    _dimensions.clear();
    _program = nullptr;
}

void ProgramDimensionMap::update(const QVector<QString>& playbackDimensions)
{
    _dimensions.clear();
    // The root's destructor resets `_root`, so a missing program leaves the map with no tree.
    delete _root;
    if (!_program)
        return;
    const auto& all = _program->Dimensions();
    for (const QString& name : playbackDimensions) {
        // Names the program lacks are skipped.
        const auto it = std::find_if(all.begin(), all.end(), [&](const DimensionDescription& d) { return d.name == name; });
        if (it != all.end())
            _dimensions.append(*it);
    }
    _root = new DimTreeItem(-1, nullptr, this);
    const auto& cells = _program->Cells();
    for (size_t i = 0; i < cells.size(); ++i)
        placeCell(cells[i], int32_t(i));
    declareRanges(0, _root);
}

DimTreeItem* ProgramDimensionMap::placeCell(const ref_ptr<CellDoc>& cell, int32_t index)
{
    DimTreeItem* node = _root;
    for (const DimensionDescription& d : _dimensions) {
        // A cell with no range in this dimension takes the dimension's full span with zero fades.
        DimensionRange r{d.min, d.max, 0, 0, d.name};
        if (cell) {
            const int32_t k = cell->findDimensionRange(d.name);
            if (k >= 0)
                r = cell->Ranges()[size_t(k)];
        }
        node = node->findOrCreateChild(r);
    }
    // One leaf per cell, so cells with identical ranges become sibling leaves.
    auto* leaf = new DimTreeItem(-1, node, this);
    leaf->setCell(index, cell);
    return leaf;
}

void ProgramDimensionMap::declareRanges(int32_t depth, DimTreeItem* node)
{
    // Zero dimensions stop here at once; cell leaves are never pruned.
    if (!node || depth >= dimensionCount())
        return;
    // Deeper levels are settled first, so each child's list is final before it is tested for
    // emptiness.
    for (auto& entry : node->_children)
        if (!entry.second->_children.empty())
            declareRanges(depth + 1, entry.second);

    const DimensionDescription& d = _dimensions[depth];
    std::vector<DimTreeItem*> unused;
    for (auto& entry : node->_children) {
        DimTreeItem* child = entry.second;
        // A range that has cells below it stays even when undeclared.
        if (child->_children.empty() && !isDeclaredIn(d, child->_rangeMin, child->_rangeMax))
            unused.push_back(child);
    }
    for (DimTreeItem* child : unused)
        delete child; // leaves node's list
    for (auto& entry : node->_children)
        entry.second->_declared = false;

    for (const auto& [key, name] : d.rangeNames) {
        const auto min = int32_t(int16_t(uint16_t(uint32_t(key) & 0xffff)));
        const auto max = int32_t(int16_t(uint16_t(uint32_t(key) >> 16)));
        // An existing child with these bounds is reused and keeps its fade widths.
        node->findOrCreateChild({min, max, 0, 0, d.name})->_declared = true;
    }
}

std::vector<DimensionRange> ProgramDimensionMap::pathRanges(const DimTreeItem* node) const
{
    std::vector<const DimTreeItem*> path;
    // Stops before the root; the path runs from the node upwards.
    for (const DimTreeItem* n = node; n && n->_parent; n = n->_parent)
        path.push_back(n);
    std::vector<DimensionRange> out;
    // Capped at the dimension count so a leaf adds no range. With 2 dimensions, a leaf's path
    // [leaf, r1, r0] yields r0 and r1.
    for (size_t k = 0; k < path.size() && k < size_t(_dimensions.size()); ++k) {
        const DimTreeItem* n = path[path.size() - 1 - k];
        out.push_back({n->_rangeMin, n->_rangeMax, n->_rangeFadeMin, n->_rangeFadeMax, _dimensions[int(k)].name});
    }
    return out;
}

} // namespace Pellory
