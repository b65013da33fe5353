#pragma once
#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// Swaps in network settings that would click (delay lengths, loop gains)
// behind a short fade: the parameter side records the requested settings and
// raises the request count; at the end of a block the audio side starts a
// fade-out, takes the requests once the fade has reached silence, and fades
// back in. Each half takes about 20 ms at any rate from 32 kHz up (884
// samples at 44.1 kHz).
//
// Parameter side: deferred(), beginRequest(), endRequest(). Audio side: the
// rest; the audio side never starts a fade or swaps while a request is
// being written.
class ReverbChangeFade {
public:
    // The fade gain is ramp * scale + offset with a ramp from 1 to 0.
    struct Shape {
        float outOffset, outScale; // fade-out half
        float inOffset, inScale;   // fade-in half
        // A request pending when a fade-in ends starts the next fade in the
        // same block end (otherwise at the next one).
        bool restartAtFadeEnd;
    };

    explicit ReverbChangeFade(const Shape& shape) : shape(shape) {}

    // Idle, no request, gain, offset and scale 0, immediate mode. Not while
    // audio runs.
    void reset(float sampleRate)
    {
        coefficient = 89.376f / sampleRate;
        ramp = 0.0f;
        gain = offset = scale = 0.0f;
        fading = fadeOutPhase = false;
        appliedCount = 0;
        requestCount.store(0, std::memory_order_relaxed);
        busy.store(false, std::memory_order_relaxed);
        deferredMode.store(false, std::memory_order_relaxed);
    }

    // Parameter side. In deferred mode setters bracket their writes with
    // these; in immediate mode (set-up) they apply their values at once.
    bool deferred() const { return deferredMode.load(std::memory_order_acquire); }
    void setDeferred(bool on) { deferredMode.store(on, std::memory_order_release); }
    void beginRequest() { busy.store(true, std::memory_order_seq_cst); }
    void endRequest()
    {
        requestCount.fetch_add(1, std::memory_order_release);
        busy.store(false, std::memory_order_release);
    }

    // Audio side: one sample of a running fade; the new fade gain.
    float next()
    {
        ramp += (kTarget - ramp) * coefficient;
        if (!(ramp > 0.0f))
            ramp = 0.0f;
        gain = ramp * scale + offset;
        return gain;
    }

    // Audio side, after each block. swap() takes the requested settings; it
    // runs when the fade-out has reached exactly 0 and no request is being
    // written.
    template <class Swap>
    void endBlock(Swap&& swap)
    {
        if (fading) {
            if (ramp != 0.0f)
                return;
            if (fadeOutPhase) {
                if (busy.load(std::memory_order_acquire))
                    return;
                appliedCount = requestCount.load(std::memory_order_acquire);
                swap();
                offset = shape.inOffset;
                scale = shape.inScale;
                fadeOutPhase = false;
                ramp = 1.0f;
                return;
            }
            fading = false;
            if (!shape.restartAtFadeEnd)
                return;
        }
        if (requestCount.load(std::memory_order_acquire) != appliedCount && !busy.load(std::memory_order_acquire)) {
            fading = true;
            fadeOutPhase = true;
            offset = shape.outOffset;
            scale = shape.outScale;
            ramp = 1.0f;
        }
    }

    // Audio side: a change is waiting or a fade runs.
    bool hasWork() const { return fading || requestCount.load(std::memory_order_acquire) != appliedCount; }

    // Audio side: the network was emptied; the fade gain, offset and scale go
    // to 0 (a running fade keeps its ramp and phase).
    void silence() { gain = offset = scale = 0.0f; }

    bool isFading() const { return fading; }
    bool inFadeOut() const { return fadeOutPhase; }
    float fadeGain() const { return gain; }
    float fadeRamp() const { return ramp; }
    int32_t requests() const { return requestCount.load(std::memory_order_acquire); }
    int32_t applied() const { return appliedCount; }

    // Set while the parameter side writes requested values; public so that an
    // owner (or a test) can hold a swap back.
    std::atomic<bool> busy{false};

    static constexpr float kTarget = -0.2f;

private:
    Shape shape;
    float coefficient = 89.376f / 44100.0f;
    float ramp = 0.0f;
    float gain = 0.0f;
    float offset = 0.0f;
    float scale = 0.0f;
    bool fading = false;
    bool fadeOutPhase = false;
    int32_t appliedCount = 0;
    std::atomic<int32_t> requestCount{0};
    std::atomic<bool> deferredMode{false};
};

} // namespace Zel::Q2
