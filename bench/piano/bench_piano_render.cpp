// Renders a Standard MIDI File through the sampler part playing a content
// archive's program, as fast as the calling thread can, and writes the
// stereo result as a WAV. The last line of its output is one JSON object:
// audio_seconds, voice_seconds (stereo voices x seconds, summed per block),
// peak_voices, late_frames (frames asked of the streams before they were in
// memory) and load_seconds.
//
//   bench_piano_render --archive FILE --midi FILE.mid --out FILE.wav
//                      [--stream] [--block 64] [--rate 48000] [--release 0.3] [--reverb]
//                      [--cache-mb 50]
//
// --reverb puts the room reverb after the sampler in the patch; --cache-mb
// sizes the stream cache (the preference's default 50 MB).
#include "PianoRig.h"

#include "MidiFileReader.h"
#include "q2WavWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string archive, midi, out;
    bool stream = false;
    bool reverb = false;
    int32_t block = 64;
    float rate = 48000.0f;
    float release = 0.3f;
    int64_t cacheMegabytes = 0;
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--stream")
            o.stream = true;
        else if (a == "--reverb")
            o.reverb = true;
        else if (a == "--archive" && hasValue)
            o.archive = argv[++i];
        else if (a == "--midi" && hasValue)
            o.midi = argv[++i];
        else if (a == "--out" && hasValue)
            o.out = argv[++i];
        else if (a == "--block" && hasValue)
            o.block = std::atoi(argv[++i]);
        else if (a == "--rate" && hasValue)
            o.rate = float(std::atof(argv[++i]));
        else if (a == "--cache-mb" && hasValue)
            o.cacheMegabytes = std::atoll(argv[++i]);
        else if (a == "--release" && hasValue)
            o.release = float(std::atof(argv[++i]));
        else
            return false;
    }
    return !o.archive.empty() && !o.midi.empty() && !o.out.empty() && o.block > 0 && o.block <= 4096 &&
           o.rate > 0.0f;
}

struct TimedEvent {
    int64_t frame;
    uint8_t status, data1, data2;
};

// Channel events of every track, merged, at their frames.
bool readMidi(const std::string& path, float rate, std::vector<TimedEvent>& events)
{
    Zel::Q2::MidiFileReader reader;
    if (!reader.load(path.c_str()))
        return false;
    reader.mergeTracks();
    const double bpm = reader.tempo > 0.0f ? double(reader.tempo) : 120.0;
    for (int32_t i = 0; i < reader.eventCount(0); ++i) {
        const Zel::Q2::MidiFileEvent& e = reader.track(0)[size_t(i)];
        if (e.status < 0x80 || e.status >= 0xF0)
            continue;
        events.push_back({int64_t(e.time * 60.0 / bpm * double(rate) + 0.5), e.status, e.data1, e.data2});
    }
    return true;
}

int render(const Options& o)
{
    std::vector<TimedEvent> events;
    if (!readMidi(o.midi, o.rate, events)) {
        std::fprintf(stderr, "cannot read %s\n", o.midi.c_str());
        return 1;
    }
    piano::PianoSettings settings;
    settings.rate = o.rate;
    settings.block = o.block;
    settings.preloadFactor = o.stream ? 1.0f : 100.0f;
    settings.releaseSeconds = o.release;
    settings.unlimitedPolyphony = true;
    settings.cpuGuard = false;
    settings.streamCacheBytes = o.cacheMegabytes << 20;
    if (o.reverb)
        settings.patchTail = "<Q2Part Type=\"StereoReverb\"/>";
    piano::PianoRig rig(o.archive, settings);
    const auto t0 = std::chrono::steady_clock::now();
    if (!rig.load()) {
        std::fprintf(stderr, "cannot load the program of %s\n", o.archive.c_str());
        return 1;
    }
    const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::vector<float> interleaved;
    interleaved.reserve(size_t(double(o.rate) * 70.0) * 2);
    double voiceSeconds = 0.0;
    int32_t peak = 0;
    int64_t frame = 0;
    size_t next = 0;
    const double blockSeconds = double(o.block) / double(o.rate);
    const auto block = [&] {
        if (o.stream)
            rig.part->refillStreams();
        rig.render(o.block);
        for (int32_t i = 0; i < o.block; ++i) {
            interleaved.push_back(rig.out[0][size_t(i)]);
            interleaved.push_back(rig.out[1][size_t(i)]);
        }
        const int32_t n = rig.voiceCount();
        voiceSeconds += double(n) * blockSeconds;
        peak = std::max(peak, n);
        frame += o.block;
    };
    while (next < events.size()) {
        while (next < events.size() && events[next].frame < frame + o.block) {
            const TimedEvent& e = events[next++];
            rig.midi(e.status, e.data1, e.data2);
        }
        block();
    }
    // Pedals up, keys up, then until every voice has ended, plus 2 s.
    for (int32_t channel = 0; channel < 16; ++channel) {
        for (int32_t pedal : {64, 66, 67})
            rig.midi(uint8_t(0xB0 | channel), pedal, 0);
        for (int32_t key = 0; key < 128; ++key)
            rig.midi(uint8_t(0x80 | channel), key, 0);
    }
    while (rig.voiceCount() > 0)
        block();
    for (int64_t tail = 0; tail < int64_t(2.0 * double(o.rate)); tail += o.block)
        block();

    const int64_t late = rig.lateFrames();
    Zel::Q2::WavWriter wav;
    if (!wav.open(o.out.c_str(), int(o.rate), 24, 2) || !wav.write24(interleaved.data(), int(interleaved.size())) ||
        !wav.close()) {
        std::fprintf(stderr, "cannot write %s\n", o.out.c_str());
        return 1;
    }
    std::printf("{\"audio_seconds\": %.6f, \"voice_seconds\": %.6f, \"peak_voices\": %d, \"late_frames\": %lld, "
                "\"load_seconds\": %.6f}\n",
                double(frame) / double(o.rate), voiceSeconds, peak, static_cast<long long>(late),
                loadSeconds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: bench_piano_render --archive FILE --midi FILE.mid --out FILE.wav [--stream] "
                             "[--block 64] [--rate 48000] [--release 0.3] [--reverb] [--cache-mb 50]\n");
        return 2;
    }
    const int rc = render(o);
    piano::endSamplerProcess();
    return rc;
}
