#pragma once
#include <QString>

#include "Q2ContentPool.h"
#include "q2Sample.h"

// A REX loop loaded through a private content pool (slices back to back,
// 32-bit float frames): sample is null when nothing loaded. The loop and
// the pool go together.
struct RexLoop {
    explicit RexLoop(const QString& path)
    {
        Zel::Q2::Q2ContentItem* item = pool.load(path.toUtf8().constData(), true, false);
        if (item && item->isSample && static_cast<Zel::Q2::Sample*>(item)->dataFormat == 32 && item->data)
            sample = static_cast<Zel::Q2::Sample*>(item);
        else if (item)
            item->release();
    }
    ~RexLoop()
    {
        if (sample)
            sample->release();
    }
    RexLoop(const RexLoop&) = delete;
    RexLoop& operator=(const RexLoop&) = delete;

    Zel::Q2::content pool;
    Zel::Q2::Sample* sample = nullptr;
};
