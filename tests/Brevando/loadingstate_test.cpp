// The editor's loading display state over a made-up clock and counters.
#include "BrevandoLoadingState.h"

#include <gtest/gtest.h>

namespace {

using S = BrevandoLoadingState;

TEST(LoadingState, LoadsThenShowsLoadedFor1300MsThenIdles)
{
    int64_t now = 50000;
    BrevandoLoadingState state([&] { return now; });
    const struct {
        int64_t at;
        int32_t loaded, requested, busy;
        S::State expected;
    } steps[] = {
        // Until the first loading step: "just loaded", however long.
        {50000, 0, 0, 0, S::kJustLoaded},
        {90000, 0, 0, 0, S::kJustLoaded},
        // Pending programs without a busy part are no loading step.
        {90010, 2, 5, 0, S::kJustLoaded},
        {90020, 2, 5, 1, S::kLoading},
        {90500, 4, 5, 2, S::kLoading},
        {90600, 5, 5, 0, S::kJustLoaded},
        {91799, 5, 5, 0, S::kJustLoaded},
        {91800, 5, 5, 0, S::kIdle},
        {99999, 5, 5, 1, S::kIdle},
        // A new request starts it again.
        {100000, 5, 6, 1, S::kLoading},
        {101299, 6, 6, 0, S::kJustLoaded},
        {101300, 6, 6, 0, S::kIdle},
    };
    for (const auto& s : steps) {
        now = s.at;
        EXPECT_EQ(state.update(s.loaded, s.requested, s.busy), s.expected) << s.at;
        EXPECT_EQ(state.state(), s.expected);
    }
}

TEST(LoadingState, MissingAudioIsReportedEachTimeItsCountRises)
{
    BrevandoLoadingState state;
    const struct {
        int32_t missing;
        bool rose;
    } steps[] = {{0, false}, {2, true}, {2, false}, {1, false}, {3, true}, {0, false}, {1, true}};
    for (const auto& s : steps) {
        EXPECT_EQ(state.missingAudioRose(s.missing), s.rose) << s.missing;
        EXPECT_EQ(state.missingAudio(), s.missing);
    }
}

} // namespace
