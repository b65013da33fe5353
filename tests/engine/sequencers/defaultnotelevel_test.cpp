/*
 * Checks defaultNoteLevel against an engine instance whose 'dfvl' answer comes from two globals.
 * Each case assigns them before building its Harness, so the factory-made instance answers with
 * them. A 4-byte answer is scaled by 127, while other sizes, an instance that does not answer and
 * a null sequencer give 1.
 */
#include "DefaultNoteLevel.h"
#include "SequencerHarness.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

namespace defaultnotelevel_test {

using namespace seqharness;

namespace {

// An engine instance that answers 'dfvl' with `size` bytes of `value`.
int32_t answerSize = 4;
int32_t answerValue = 0;

class LevelInstance : public Q2Instance {
public:
    using Q2Instance::Q2Instance;
    void* getProperty(uint32_t id, int32_t* size) override
    {
        // Any other id goes to the base class, so the harness keeps its usual properties.
        if (id != zel::fourCC("dfvl"))
            return Q2Instance::getProperty(id, size);
        *size = answerSize;
        // Returning the global keeps the pointer valid after the call.
        return &answerValue;
    }
};

Q2Instance* makeLevelInstance(qxStreamInfo* info) { return new LevelInstance(nullptr, info); }

} // namespace

TEST(DefaultNoteLevel, ScalesTheInstancesAnswerOrFallsBackToOne)
{
    struct Case {
        int32_t size, value;
        float level;
    };
    // 100 gives 100/127; 2- and 8-byte answers fall back to 1 whatever their value.
    const Case cases[] = {{4, 127, 1.0f}, {4, 100, 100.0f / 127.0f}, {4, 0, 0.0f}, {2, 100, 1.0f}, {8, 100, 1.0f}};
    for (const Case& c : cases) {
        answerSize = c.size;
        answerValue = c.value;
        Harness h(8000.0f, 120.0, "SeqProbe", &makeLevelInstance);
        EXPECT_FLOAT_EQ(defaultNoteLevel(&h.sequencer()), c.level) << c.size << " " << c.value;
    }
    Harness plain;
    EXPECT_FLOAT_EQ(defaultNoteLevel(&plain.sequencer()), 1.0f) << "nothing answers 'dfvl'";
    EXPECT_FLOAT_EQ(defaultNoteLevel(nullptr), 1.0f);
}

} // namespace defaultnotelevel_test
