// Writes a wheel-set content file for the tonewheel organ:
// make_wheel_set <output path> [loop seconds]
#include "WheelSetLayout.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output path> [loop seconds]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
    // The negated form rejects the 0 from unparseable text as well as out-of-range values; both
    // bounds are exclusive.
    if (!(seconds > 0.01 && seconds < 60.0)) {
        std::fprintf(stderr, "loop seconds must lie between 0.01 and 60\n");
        return 2;
    }
    const std::vector<uint8_t> bytes = wheelset::makeWheelSet(seconds);
    FILE* f = std::fopen(argv[1], "wb");
    // A short write counts as failure, and the file is still closed.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        if (f)
            std::fclose(f);
        return 1;
    }
    // Buffered data is flushed at close, so a failing fclose also means the file may be
    // incomplete.
    return std::fclose(f) == 0 ? 0 : 1;
}
