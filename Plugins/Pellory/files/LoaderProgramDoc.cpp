/*
 * Adapts a cell-grid program to the loader. Cell counts and merge switches are read from the
 * program's cells, and each cell's segment is handed out through a cached LoaderSegmentDoc view.
 */
#include "LoaderProgramDoc.h"

int LoaderProgramDoc::cellCount() const { return _program ? int(_program->Cells().size()) : 0; }

LoaderSegment* LoaderProgramDoc::cellSegment(int cell) const
{
    if (cell < 0 || cell >= cellCount())
        return nullptr;
    const ref_ptr<SegmentDoc>& segment = _program->Cells()[size_t(cell)]->Segment();
    if (!segment)
        return nullptr;
    // The view cache grows lazily to the cell count, and a view is replaced once its cell holds
    // another segment.
    if (_views.size() < _program->Cells().size())
        _views.resize(_program->Cells().size());
    ref_ptr<LoaderSegmentDoc>& view = _views[size_t(cell)];
    if (!view || view->segment() != segment)
        view = new LoaderSegmentDoc(segment);
    return view.get();
}

bool LoaderProgramDoc::cellMergingDisabled(int cell) const
{
    return cell >= 0 && cell < cellCount() && _program->Cells()[size_t(cell)]->disableMerge;
}

float LoaderProgramDoc::preloadFactor() const { return _program ? _program->PreloadFactor() : 1.0f; }
