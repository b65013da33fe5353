#pragma once

namespace Zel::Q2 {

// The input period of the splicing effects: a band-limited mono signal
// (a state-variable high-pass and a one-pole low-pass, both at coefficient c)
// whose upward zero crossings, at least minimumPeriod apart, give the period
// in samples, interpolated between samples. Keeps the last period through
// silence. Audio thread; a plain record.
struct PeriodTracker {
    float band = 0.0f, low = 0.0f, previous = 0.0f;
    float coefficient = 0.0f;
    float counter = 500.0f; // samples since the last crossing
    float period = 500.0f;
    float minimumPeriod = 88.0f;

    void reset(float c, float minimum)
    {
        band = low = previous = 0.0f;
        counter = period = 500.0f;
        coefficient = c;
        minimumPeriod = minimum;
    }

    void tick(float x)
    {
        const float c = coefficient;
        const float m = x + 1e-8f - band - low;
        band += c * m;
        low += c * band;
        const float y = previous + (m - previous) * c;
        if (previous < 0.0f && y > 0.0f && counter > minimumPeriod) {
            const float f = previous / (previous - y);
            period = counter + f;
            counter = -f;
        }
        counter += 1.0f;
        previous = y;
    }
};

} // namespace Zel::Q2
