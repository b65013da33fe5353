#pragma once
#include <vector>

#include "LoaderSegmentDoc.h"
#include "dorvDoc/QeltProgramDoc.h"

// A cell-grid program as the loader thread sees it: its cells, each cell's
// segment through a LoaderSegmentDoc view (none for a cell without
// segment), the cells' merge switches and the program's preload factor.
// Views follow the cells: a cell that got another segment gets a new view.
// Called by the loader under its program lock, while the program's own
// thread leaves the cells alone.
class LoaderProgramDoc final : public LoaderProgram {
public:
    explicit LoaderProgramDoc(ref_ptr<QeltProgramDoc> program) : _program(std::move(program)) {}

    const ref_ptr<QeltProgramDoc>& program() const { return _program; }

    int cellCount() const override;
    LoaderSegment* cellSegment(int cell) const override;
    bool cellMergingDisabled(int cell) const override;
    float preloadFactor() const override;

private:
    ref_ptr<QeltProgramDoc> _program;
    mutable std::vector<ref_ptr<LoaderSegmentDoc>> _views;
};
