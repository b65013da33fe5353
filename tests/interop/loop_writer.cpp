// Copies a sample file into a WAVE file with one forward loop in its smpl
// chunk, written by libsndfile: the interop tests' writer of loop points from
// outside (sox writes none, and libsndfile 1.2 writes no loops into AIFF).
//   loop_writer <source> <target> <loop start> <loop end, exclusive>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: loop_writer <source> <target> <loop start> <loop end>\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
    if (!in) {
        std::fprintf(stderr, "%s\n", sf_strerror(nullptr));
        return 1;
    }
    SF_INFO outInfo = info;
    outInfo.format = SF_FORMAT_WAV | (info.format & SF_FORMAT_SUBMASK);
    SNDFILE* out = sf_open(argv[2], SFM_WRITE, &outInfo);
    if (!out) {
        std::fprintf(stderr, "%s\n", sf_strerror(nullptr));
        return 1;
    }
    SF_INSTRUMENT instrument{};
    instrument.basenote = 60;
    instrument.key_hi = 127;
    instrument.velocity_hi = 127;
    instrument.loop_count = 1;
    instrument.loops[0].mode = SF_LOOP_FORWARD;
    instrument.loops[0].start = unsigned(std::strtoul(argv[3], nullptr, 10));
    instrument.loops[0].end = unsigned(std::strtoul(argv[4], nullptr, 10));
    if (sf_command(out, SFC_SET_INSTRUMENT, &instrument, sizeof instrument) != SF_TRUE) {
        std::fprintf(stderr, "no loop written\n");
        return 1;
    }
    std::vector<int> frames(size_t(info.frames) * size_t(info.channels));
    const bool copied = sf_readf_int(in, frames.data(), info.frames) == info.frames &&
                        sf_writef_int(out, frames.data(), info.frames) == info.frames;
    sf_close(in);
    sf_close(out);
    return copied ? 0 : 1;
}
