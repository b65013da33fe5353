#pragma once
// Segments over files of the test sample type, for the document tests.

#include "testsamplefile.h"

#include "dorvDoc/SegmentDoc.h"

#include <gtest/gtest.h>

namespace dorvtest {

// A segment over one new file of those lines (EXPECTs its insertion).
inline ref_ptr<SegmentDoc> segmentOver(TestSamples& files, const QString& name, const QByteArray& lines)
{
    ref_ptr<SegmentDoc> s(new SegmentDoc);
    EXPECT_EQ(s->_insertRegion(0, files.write(name, lines), 0, -1), 0);
    return s;
}

} // namespace dorvtest
