#pragma once
#include "q2ContentItem.h"
#include "realtime/SpscRing.h"
#include "zelOwnedText.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zel::Q2 {

class ContentPoolReaders;
class Q2PathHandler;

// Told about the pool's loads, unloads and failures.
class ContentListener {
public:
    enum Event {
        kLoaded = 0,       // an item was loaded or shared and is announced
        kUnloaded = 1,     // a shared item was unloaded
        kOpenFailed = 2,   // a file could not be opened (not for preview loads)
        kReadFailed = 3,   // a file was opened but could not be read or understood
        kPoolDestroyed = 4 // the pool is going away (path null)
    };
    virtual ~ContentListener() = default;
    virtual void notify(int event, const char* path) = 0;
};

// One content file a part holds, as it reports it. Deleting a record
// deletes the records linked after it.
struct ContentEntry {
    ContentEntry(const char* name, const char* text);
    ~ContentEntry();
    ContentEntry(const ContentEntry&) = delete;
    ContentEntry& operator=(const ContentEntry&) = delete;

    zel::OwnedText name; // the path
    zel::OwnedText text; // a second text, or null
    ContentEntry* next = nullptr;
};

// Puts rest behind the last entry of chain; answers chain (rest when chain is null).
inline ContentEntry* joinContentChains(ContentEntry* chain, ContentEntry* rest)
{
    if (!chain)
        return rest;
    ContentEntry* last = chain;
    while (last->next)
        last = last->next;
    last->next = rest;
    return chain;
}

// The engine instance's content pool: loads each file once, shares it by
// path, counts its users and unloads it some idle passes after the last
// user let it go. Loads, purges and destruction run on the idle thread;
// releaseDeferred is the only call for the audio thread.
class content : public ContentPoolInterface {
public:
    // Frames a preview load keeps, in seconds of the file.
    static constexpr float kPreviewSeconds = 20.0f;
    // Files other than samples and REX loops are read whole up to this size.
    static constexpr int kMaxFileBytes = 10000000;
    // Purge passes between two size reports.
    static constexpr int kPurgesPerReport = 50;
    // Items the audio thread can queue for release between two purges.
    static constexpr uint32_t kReleaseQueueCapacity = 4096;

    content();
    ~content() override;
    content(const content&) = delete;
    content& operator=(const content&) = delete;

    // The caller owns one reference to the result (or null). share lets the
    // item be registered and shared with later loads of the same path;
    // preview keeps at most the first 20 seconds of a sample file and keeps
    // the load silent toward the listener. REX loops are laid out back to back.
    Q2ContentItem* load(const char* path, bool share, bool preview) override;
    // The same with the REX slice layout of this request: back to back, or
    // re-timed to the loop's tempo. A shared REX loop is shared only with
    // loads asking for the same layout.
    Q2ContentItem* load(const char* path, bool share, bool preview, bool rexSlicesBackToBack);

    // Idle step: releases queued items and counts down, then unloads, items
    // without users.
    void purge();

    // Audio thread: queues one reference for release by the next purge.
    // Never locks or allocates. False when the queue is full: the caller
    // keeps its reference and tries again later.
    bool releaseDeferred(Q2ContentItem* item) noexcept;

    // An item of this pool lost its last user (called by Q2ContentItem::release).
    void itemReleased(Q2ContentItem* item) override;

    // The handler that opens files (owned). Null restores the default one.
    Q2PathHandler* getPathHandler() const { return _pathHandler; }
    void setPathHandler(Q2PathHandler* handler);

    // The file readers (owned). Null restores the engine's own.
    void setReaders(ContentPoolReaders* readers);

    ContentListener* listener = nullptr; // not owned
    bool allow32BitSamples = true;

    // Newest shared item first, linked through each item's next.
    Q2ContentItem* getItems() const { return _items; }
    int64_t getTotalBytes() const { return _totalBytes; }
    int32_t getReleaseCount() const { return _releaseCount; }
    int32_t getPurgedCount() const { return _purgedCount; }

private:
    Q2ContentItem* loadFile(char* path, int capacity, bool share, bool preview, bool rexBackToBack);
    Q2ContentItem* renderRegion(const char* regionText, bool share);
    Q2ContentItem* findShared(const char* path, bool retimedRex);
    void registerItem(Q2ContentItem* item, bool preview);
    void unload(Q2ContentItem* item, Q2ContentItem* previous);
    void drainReleaseQueue();
    void notify(int event, const char* path);
    bool isRetimed(const Q2ContentItem* item) const;

    Q2PathHandler* _pathHandler = nullptr;
    std::unique_ptr<ContentPoolReaders> _readers;
    Q2ContentItem* _items = nullptr;
    int64_t _totalBytes = 0;
    int64_t _reportedBytes = 0;
    int32_t _releaseCount = 0;
    int32_t _purgedCount = 0;
    int32_t _purgeCalls = 0;
    // Shared REX loops that were loaded re-timed.
    std::vector<const Q2ContentItem*> _retimedItems;

    // Producer: the audio thread (releaseDeferred); consumer: purge.
    zel::SpscRing<Q2ContentItem*, kReleaseQueueCapacity> _releases;
};

// The tuning table of a Scala scale text (".scl"): a new 648-byte block
// (std::malloc'd): the note count, a zero word, the deviation in semitones
// of degrees 0 to 127 from the equal-tempered scale, and the description.
void* convertScalaTuning(const char* text, int length);

} // namespace Zel::Q2
