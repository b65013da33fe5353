#pragma once
#include "SvfFilter.h"
#include "VoiceRenderContext.h"

// Filter families as policies of the render kernel. A family gives:
//  - Filter<R, N>: built once per writer call from the context; filters one
//    sample of sample channel c (`operator()`), each channel on its own
//    state, and ends each frame (`endFrame`, for families whose
//    coefficients move per frame in some layouts);
//  - controlStep(voice): what the block drivers run at every 32-frame grid
//    point (coefficient update first, then the voice's control update);
//  - startCoefficients(voice): what a starting voice computes so that its
//    first frames are filtered at the start cutoff;
//  - tailActive(voice, channels): whether an ended voice still rings in its
//    first `channels` channels and so renders on.
// The writers, partial blocks and drivers are generated over the family;
// a family's members are instantiated in a .cpp of its own.
namespace Pellory {

namespace detail {

inline LadderFilter& ladderOf(const VoiceRenderContext& context)
{
    return (*context.filterContext)->_ladder;
}

inline MultimodeFilter& multimodeOf(const VoiceRenderContext& context)
{
    return (*context.filterContext)->_multimodeFilter;
}

} // namespace detail

// No filter.
struct F0 {
    template <Route R, int N>
    struct Filter {
        explicit Filter(const VoiceRenderContext&) {}
        float operator()(int, float x) const { return x; }
        void endFrame() {}
    };

    template <class Voice>
    static void controlStep(Voice& voice)
    {
        voice._controlTick();
    }

    static void startCoefficients(VoiceOutputState&) {}
    static bool tailActive(const VoiceOutputState&, int32_t) { return false; }
};

// The ladder families: a step on the voice's ladder record and its
// coefficient update, run on the grid before the voice's control update and,
// where the step says so, at voice start and after every frame.
template <class Step>
struct LadderFamily {
    template <Route R, int N>
    struct Filter {
        explicit Filter(const VoiceRenderContext& context) : ladder(detail::ladderOf(context)) {}
        float operator()(int c, float x) { return Step::process(ladder, c, x); }
        void endFrame()
        {
            if constexpr (Step::template kEveryFrame<R, N>)
                Step::update(ladder);
        }
        LadderFilter& ladder;
    };

    template <class Voice>
    static void controlStep(Voice& voice)
    {
        Step::update(voice._ladder);
        voice._controlTickLadder();
    }

    static void startCoefficients(VoiceOutputState& voice)
    {
        if constexpr (Step::kAtStart)
            Step::update(voice._ladder);
    }

    static bool tailActive(const VoiceOutputState& voice, int32_t channels)
    {
        return ladderTailActive(voice._ladder, channels);
    }
};

namespace detail {

// The driven ladder; the stereo writers of the main route also move the
// coefficients after every frame.
struct DrivenStep {
    template <Route R, int N>
    static constexpr bool kEveryFrame = R == Route::Main && N == 2;
    static constexpr bool kAtStart = true;
    static float process(LadderFilter& f, int c, float x)
    {
        return LadderFilter::processChannelDriven(f.channels[c], x, f);
    }
    static void update(LadderFilter& f) { f.updateDrivenCoefficients(); }
};

// The economy one-pole low-pass on the ladder record.
struct OnePoleStep {
    template <Route, int>
    static constexpr bool kEveryFrame = false;
    static constexpr bool kAtStart = true;
    static float process(LadderFilter& f, int c, float x) { return f.processOnePole(c, x); }
    static void update(LadderFilter& f) { f.updateOnePoleCoefficients(); }
};

// The plain ladder of the second filter version, for every filtered voice
// of a part set to it; its first coefficients come with the first grid
// point.
struct PlainStep {
    template <Route, int>
    static constexpr bool kEveryFrame = false;
    static constexpr bool kAtStart = false;
    static float process(LadderFilter& f, int c, float x) { return f.processChannel(c, x); }
    static void update(LadderFilter& f) { f.updateCoefficients(); }
};

} // namespace detail

struct F1 : LadderFamily<detail::DrivenStep> {};
struct F2 : LadderFamily<detail::OnePoleStep> {};
struct FV : LadderFamily<detail::PlainStep> {};

// The state-variable families share the control step: the voice's update
// sets the multimode filter's coefficients.
template <class Step>
struct SvfFamily {
    template <Route R, int N>
    struct Filter {
        explicit Filter(const VoiceRenderContext& context) : filter(detail::multimodeOf(context)) {}
        float operator()(int c, float x) { return Step::process(filter, c, x); }
        void endFrame() {}
        MultimodeFilter& filter;
    };

    template <class Voice>
    static void controlStep(Voice& voice)
    {
        voice._controlTickSvf();
    }

    static void startCoefficients(VoiceOutputState&) {}

    static bool tailActive(const VoiceOutputState& voice, int32_t channels)
    {
        return filterTailActive(voice._multimodeFilter, channels);
    }
};

namespace detail {

// Band-pass and high-pass: both sections, the second one sample late.
struct BothSectionsStep {
    static float process(MultimodeFilter& f, int32_t c, float x) { return SvfFilter::processChannel(f, c, x); }
};

// LP12, LP6 and BP12: the first section alone.
struct FirstSectionStep {
    static float process(MultimodeFilter& f, int32_t c, float x) { return SvfFilter::processSection(f, c, x); }
};

// LP24: the four-pole low-pass chain, DC gain 2.
struct LowPassChainStep {
    static float process(MultimodeFilter& f, int32_t c, float x) { return SvfStage::tick(f, c, x); }
};

} // namespace detail

struct F3 : SvfFamily<detail::BothSectionsStep> {};
struct F4 : SvfFamily<detail::FirstSectionStep> {};
struct F5 : SvfFamily<detail::LowPassChainStep> {};

} // namespace Pellory
