#pragma once
#include <cstdint>
#include <list>

namespace Zel::Q2 {

// Change callback of a pattern editor: (its context, the model's flag).
using PatternListener = void (*)(void* context, uint8_t flag);

// The listeners of one model, called synchronously in the order added.
// A pair added twice is called twice. Editor thread.
class PatternListeners {
public:
    // Appends the pair; answers the new count.
    int32_t add(PatternListener callback, void* context);
    // Removes the first entry with this callback and context.
    void remove(PatternListener callback, void* context);
    // Calls every entry; a listener may add or remove listeners meanwhile
    // (the call goes to the entries present when it began).
    void call(uint8_t flag) const;

    int32_t count() const { return int32_t(entries.size()); }

private:
    struct Entry {
        PatternListener callback;
        void* context;
    };
    std::list<Entry> entries;
};

} // namespace Zel::Q2
