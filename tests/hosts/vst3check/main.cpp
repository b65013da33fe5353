// vst3check BUNDLE [--expect-sound]: a console VST 3 host on JUCE. Scans the
// bundle, instantiates the instrument, prepares it at every rate and block
// size, plays A4, carries its state into a second instance and back, and
// checks the host's locale. Prints one line per failed check; exit 1 on any.
#include "WavAnalysis.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const juce::String& what)
{
    if (!ok) {
        ++failures;
        std::printf("FAILED: %s\n", what.toRawUTF8());
    }
}

bool finite(const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (!std::isfinite(b.getSample(c, i)))
                return false;
    return true;
}

// Renders seconds of audio in blocks of `block` frames into out (left
// channel), with the MIDI of the first block; finite throughout.
bool render(juce::AudioPluginInstance& plugin, double rate, int block, double seconds, juce::MidiBuffer first,
            std::vector<float>& out)
{
    juce::AudioBuffer<float> buffer(std::max(2, plugin.getTotalNumOutputChannels()), block);
    bool ok = true;
    const int blocks = int(seconds * rate / block) + 1;
    for (int n = 0; n < blocks; ++n) {
        buffer.clear();
        juce::MidiBuffer midi;
        if (n == 0)
            midi = first;
        plugin.processBlock(buffer, midi);
        ok = ok && finite(buffer);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
    }
    return ok;
}

// Lets the plug-in's idle load its content: renders with the note held
// until it sounds or the time is up.
bool warmUp(juce::AudioPluginInstance& plugin, int block, double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    juce::AudioBuffer<float> buffer(std::max(2, plugin.getTotalNumOutputChannels()), block);
    while (juce::Time::getMillisecondCounterHiRes() < end) {
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 69, juce::uint8(100)), 0);
        plugin.processBlock(buffer, midi);
        if (buffer.getMagnitude(0, block) > 1e-4f)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The host's values of the eight parameters the DSP shows.
std::vector<float> hostValues(juce::AudioPluginInstance& plugin)
{
    std::vector<float> values;
    for (int i = 0; i < 8 && i < plugin.getParameters().size(); ++i)
        values.push_back(plugin.getParameters()[i]->getValue());
    return values;
}

bool near(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(std::fabs(a[i] - b[i]) <= 1e-4f))
            return false;
    return true;
}

juce::String describe(const std::vector<float>& v)
{
    juce::StringArray parts;
    for (float x : v)
        parts.add(juce::String(x, 4));
    return "[" + parts.joinIntoString(" ") + "]";
}

void blocks(juce::AudioPluginInstance& plugin, int n, juce::MidiBuffer first = {})
{
    juce::AudioBuffer<float> buffer(std::max(2, plugin.getTotalNumOutputChannels()), 512);
    for (int i = 0; i < n; ++i) {
        buffer.clear();
        juce::MidiBuffer midi;
        if (i == 0)
            midi = first;
        plugin.processBlock(buffer, midi);
    }
}

// Runs the message loop (where the plug-in reports to the host) until the
// host's values are wanted, or the time is up; whether they are.
bool waitForHostValues(juce::AudioPluginInstance& plugin, const std::vector<float>& wanted)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 20000.0;
    while (!near(hostValues(plugin), wanted) && juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    return near(hostValues(plugin), wanted);
}

// The host's values of a fresh instance given the state.
std::vector<float> valuesOfState(juce::VST3PluginFormat& format, const juce::PluginDescription& description,
                                 const juce::MemoryBlock& state)
{
    juce::String error;
    auto other = format.createInstanceFromDescription(description, 44100.0, 512, error);
    if (!other)
        return {};
    other->setStateInformation(state.getData(), int(state.getSize()));
    return hostValues(*other);
}

// Controllers move parameters inside the plug-in (the host maps them onto
// the MIDI-mapping parameters): the host hears of every move, its values
// agree with the state, and a state round trip restores what it shows.
void controllerChecks(juce::AudioPluginInstance& plugin, juce::VST3PluginFormat& format,
                      const juce::PluginDescription& description)
{
    plugin.setPlayConfigDetails(0, 2, 44100.0, 512);
    plugin.prepareToPlay(44100.0, 512);
    juce::MidiBuffer ccs;
    const struct {
        int cc, value, parameter;
    } moves[] = {{7, 40, 0}, {74, 90, 0}, {14, 100, 1}, {71, 30, 5}, {72, 127, 4}, {73, 60, 3}, {91, 10, 2}};
    std::vector<float> wanted = hostValues(plugin);
    int at = 0;
    for (const auto& m : moves) {
        ccs.addEvent(juce::MidiMessage::controllerEvent(1, m.cc, m.value), at += 8);
        wanted[size_t(m.parameter)] = float(m.value) * (1.0f / 127.0f);
    }
    blocks(plugin, 4, ccs);
    check(waitForHostValues(plugin, wanted),
          "the host shows the controllers' values " + describe(wanted) + ", shows " + describe(hostValues(plugin)));
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    const std::vector<float> restored = valuesOfState(format, description, state);
    check(near(restored, hostValues(plugin)),
          "the state holds what the host shows " + describe(hostValues(plugin)) + ", holds " + describe(restored));

    // As a validator does, processing on a thread of its own: a state
    // taken, random values on the hidden MIDI-mapping parameters (their
    // controllers move parameters inside the plug-in), the state given
    // back; then the host's values are the state's, and stay so.
    auto& parameters = plugin.getParameters();
    for (int seed : {1, 2, 3, 4}) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        const std::vector<float> before = hostValues(plugin);
        juce::MemoryBlock saved;
        plugin.getStateInformation(saved);
        const std::vector<float> inState = valuesOfState(format, description, saved);
        check(near(inState, before), "seed " + juce::String(seed) + ": the state holds what the host shows " +
                                         describe(before) + ", holds " + describe(inState));
        juce::Random random(seed);
        for (int i = 8; i < parameters.size(); ++i)
            if (random.nextInt(8) == 0)
                parameters[i]->setValue(random.nextFloat());
        std::thread audio([&] { blocks(plugin, 8); });
        audio.join();
        plugin.setStateInformation(saved.getData(), int(saved.getSize()));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        check(near(hostValues(plugin), before), "seed " + juce::String(seed) + ": the state restores " +
                                                    describe(before) + ", the host shows " +
                                                    describe(hostValues(plugin)));
        juce::MemoryBlock again;
        plugin.getStateInformation(again);
        const std::vector<float> kept = valuesOfState(format, description, again);
        check(near(kept, before), "seed " + juce::String(seed) + ": the plug-in keeps the restored values " +
                                      describe(before) + ", holds " + describe(kept));
        // Controllers moved on the audio thread reach the host too.
        juce::MidiBuffer ccs;
        ccs.addEvent(juce::MidiMessage::controllerEvent(1, 7, 10 * seed), 0);
        std::thread more([&] { blocks(plugin, 2, ccs); });
        more.join();
        std::vector<float> wanted = before;
        wanted[0] = float(10 * seed) * (1.0f / 127.0f);
        check(waitForHostValues(plugin, wanted), "seed " + juce::String(seed) + ": the host shows Level " +
                                                     juce::String(wanted[0], 4) + ", shows " +
                                                     describe(hostValues(plugin)));
    }
    plugin.releaseResources();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vst3check BUNDLE [--expect-sound]\n");
        return 2;
    }
    const bool expectSound = argc > 2 && std::strcmp(argv[2], "--expect-sound") == 0;
    juce::ScopedJuceInitialiser_GUI juce;
    juce::VST3PluginFormat format;

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, juce::String(argv[1]));
    check(found.size() == 1, "one class in the bundle, found " + juce::String(found.size()));
    if (found.isEmpty())
        return 1;
    const juce::PluginDescription description = *found[0];
    check(description.name == "Brevando", "name " + description.name);
    check(description.isInstrument, "an instrument");

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin = format.createInstanceFromDescription(description, 44100.0, 512, error);
    check(plugin != nullptr, "instance: " + error);
    if (!plugin)
        return 1;
    check(std::strcmp(std::setlocale(LC_NUMERIC, nullptr), "C") == 0,
          juce::String("LC_NUMERIC stays C, is ") + juce::String(std::setlocale(LC_NUMERIC, nullptr)));
    check(plugin->getParameters().size() == 8 + 2080,
          "8 + 2080 parameters, found " + juce::String(plugin->getParameters().size()));

    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (int block : {64, 512, 1000}) {
            const juce::String at = juce::String(rate) + " Hz x " + juce::String(block);
            plugin->setPlayConfigDetails(0, 2, rate, block);
            plugin->prepareToPlay(rate, block);
            const bool sounding = warmUp(*plugin, block, expectSound ? 30.0 : 0.5);
            check(sounding || !expectSound, "A4 sounds at " + at);
            juce::MidiBuffer on;
            on.addEvent(juce::MidiMessage::noteOn(1, 69, juce::uint8(100)), 0);
            std::vector<float> out;
            check(render(*plugin, rate, block, 1.0, on, out), "finite at " + at);
            if (expectSound) {
                const int n = int(rate / 2);
                const double hz = wavcheck::pitch(out.data() + n / 2, n, rate);
                check(std::fabs(hz - 440.0) <= 4.4, "440 Hz at " + at + ", measured " + juce::String(hz));

                // The host maps CC 64 onto the plug-in's MIDI-mapping parameter:
                // the note holds past its note-off.
                juce::MidiBuffer held;
                held.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 0);
                held.addEvent(juce::MidiMessage::noteOff(1, 69), 1);
                std::vector<float> tail;
                render(*plugin, rate, block, 1.0, held, tail);
                check(wavcheck::peak(tail.data() + tail.size() / 2, int(tail.size() / 2)) > 1e-3f,
                      "the pedal holds the note at " + at);
                juce::MidiBuffer up;
                up.addEvent(juce::MidiMessage::controllerEvent(1, 64, 0), 0);
                up.addEvent(juce::MidiMessage::allNotesOff(1), 1);
                render(*plugin, rate, block, 0.2, up, tail);
            }
            plugin->releaseResources();
        }
    }

    controllerChecks(*plugin, format, description);

    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    check(state.getSize() > 0, "a state");
    std::unique_ptr<juce::AudioPluginInstance> second = format.createInstanceFromDescription(description, 48000.0, 512, error);
    check(second != nullptr, "second instance: " + error);
    if (second) {
        second->setStateInformation(state.getData(), int(state.getSize()));
        juce::MemoryBlock again;
        second->getStateInformation(again);
        check(again == state, "state out of the second instance byte-identical");
    }
    second.reset();
    plugin.reset();
    check(std::strcmp(std::setlocale(LC_NUMERIC, nullptr), "C") == 0, "LC_NUMERIC C at the end");
    std::printf("%s\n", failures == 0 ? "vst3check: all checks passed" : "vst3check: checks failed");
    return failures == 0 ? 0 : 1;
}
