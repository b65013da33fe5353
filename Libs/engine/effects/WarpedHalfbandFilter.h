#pragma once

namespace Zel::Q2 {

// A tunable half-band low-pass in double precision: the polyphase pair of
// allpass branches of a half-band prototype, every delay replaced by a
// first-order allpass with coefficient lambda. A cutoff of 0.5 (of the
// Nyquist frequency) is the prototype itself. The difference of the two
// branches is the complementary high-pass. A plain record; one thread.
struct WarpedHalfbandFilter {
    struct Pair {
        float sum;        // low-pass
        float difference; // complementary high-pass
    };

    double x1 = 0, x2 = 0; // input memories (scaled input plus offset)
    double p1 = 0, p2 = 0; // branch A
    double q1 = 0, q2 = 0; // branch B
    double r = 0;          // warped delay of branch B
    double lambda = 0;
    double cA = 0, dA = 0;
    double cB = 0, dB = 0;
    double offset = -1e-10;
    double prototypeA = 0.1489;
    double prototypeB = 0.6017;

    WarpedHalfbandFilter() { init(); }
    // Clears the states and sets the cutoff 0.5.
    void init();
    // cutoff over the Nyquist frequency, limited to 0.0004..0.999.
    void setCutoff(float cutoff);
    // One step: both outputs of the same input sample.
    Pair tickPair(float x);
    // One step of the low-pass.
    float tick(float x) { return tickPair(x).sum; }
    // The complementary high band of the latest tick, read from the fields.
    float highBand() const { return float(p1 - r); }
};

} // namespace Zel::Q2
