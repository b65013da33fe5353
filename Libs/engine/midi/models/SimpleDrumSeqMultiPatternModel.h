#pragma once
// The drum sequencer's sixteen patterns: selection and chaining requests,
// clipboard and clearing. Created and owned by the sequencer; its listener
// list is shared with the drum pattern model. Editor thread.

#include "DrumSeqHost.h"
#include "PatternModelInterfaces.h"

namespace Zel::Q2 {

class SimpleDrumSeqMultiPatternModel : public AbstractMultiPatternModel {
public:
    explicit SimpleDrumSeqMultiPatternModel(DrumSeqHost& host);
    virtual ~SimpleDrumSeqMultiPatternModel() = default;

    int32_t addListener(PatternListener callback, void* context) override;
    void removeListener(PatternListener callback, void* context) override;
    void notifySelectionChanged() override;
    void notifyContentChanged() override;
    // The chained patterns in index order, or the current one alone.
    const int32_t* getActivePatterns(int32_t* count) override;
    int32_t getCurrentPattern() override { return host.getCurrentPattern(); }
    // "1 - C3" … "16 - D#4": the trigger key of each pattern.
    std::string getPatternName(int32_t index) override;
    // Without chaining: select the index folded into 0..15. With chaining:
    // the request is the index (16..31 toggle pattern − 16 in the chain), or
    // index + 16 with add set; requests outside 0..31 are refused.
    void selectPattern(int32_t index, int32_t add) override;
    void releasePattern() override {}
    void copyPattern(int32_t index) override;
    void pastePattern(int32_t index) override;
    void clearPattern(int32_t index) override;

    PatternListeners& getListeners() { return listeners; }

private:
    DrumSeqHost& host;
    PatternListeners listeners;
    int32_t active[DrumSeqHost::kPatternCount] = {};
};

} // namespace Zel::Q2
