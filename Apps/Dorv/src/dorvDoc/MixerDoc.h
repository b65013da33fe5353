#pragma once
#include <QString>
#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <vector>

#include "Doc/SampleBaseObject.h"
#include "dorvDoc/EffectStackDoc.h"

class BusDoc;

// Child-list events of a mixer, each with the bus.
class BusListEvent : public Event {
public:
    explicit BusListEvent(ref_ptr<BusDoc> bus);
    ~BusListEvent() override;
    ref_ptr<BusDoc> bus;
};
class BusAddedEvent : public BusListEvent {
    using BusListEvent::BusListEvent;
};
class BusRemoveEvent : public BusListEvent {
    using BusListEvent::BusListEvent;
};
class BusRemovedEvent : public BusListEvent {
    using BusListEvent::BusListEvent;
};

// One strip of the mixer: the rendered channel of its index, with gain,
// pans, delay (seconds), the output channels it feeds and its switches.
struct MixerChannel {
    QString name;
    float gain = 1.0f;
    float panLR = 0.0f; // -1 left .. +1 right
    float panFB = 0.0f; // -1 front .. +1 back
    float delay = 0.0f; // seconds, may be negative; only with enableDelays
    uint64_t chmask = 0;
    int32_t linkGroup = -1;
    int32_t panLaw = 1;
    bool mute = false;
    bool solo = false;

    // The strip's gain for output channels 0 .. m - 1 (pans through the pan
    // law over the mask's 2 to 7 outputs). A mask of 8 or more bits has no
    // layout: all 0. Real-time safe.
    void outputGains(float* gains, int32_t m) const;
};

// The pan law's gain for a share x (0 .. 1): 0 flat up to the centre, 1
// square root (-3 dB), 2 x^0.7474338213496565 (-4.5 dB), others linear.
double panLawGain(double x, int32_t law);

// The mixing of a program's 32 rendered channels into its outputs.
struct MixerConfig {
    static constexpr int kChannels = 32;

    // Strip i feeds output i at unity gain.
    MixerConfig();

    // True when mixing the first outChannels channels would change nothing:
    // unity playback gain, and each of those strips unmuted, not soloed, at
    // unity gain, without an active delay, feeding only its own output.
    bool passesThrough(int32_t outChannels) const;

    std::array<MixerChannel, kChannels> channels;
    float playbackGain = 1.0f;
    bool enableDelays = false;
    std::array<int32_t, 3> gainpreset{0, 0, 0};
};

// A bus: a name, an effect stack and settings that are kept, copied and
// reset. Saved by its uid only. Editing thread.
class BusDoc : public SampleBaseObject, public Observer {
public:
    BusDoc();
    // Resets the stack and lets it go (its control unbound).
    ~BusDoc() override;

    void registerUids(CommandManager* manager) override;
    const char* elementName() const override { return "Bus"; }
    ErrorCode handle(ObservedSubject*, Event*) override { return 0; }
    virtual void reset();
    ref_ptr<BusDoc> copyTo(ref_ptr<BusDoc> target) const;

    const ref_ptr<EffectStackDoc>& EffectStack() const { return _effects; }

    QString name = "Bus";
    std::array<int32_t, 8> ones;  // all bits set when new
    std::array<int32_t, 8> zeros; // 0 when new
    int32_t channelSetting = 2;
    float level = 1.0f;
    float balance = 0.0f;

private:
    void setDefaults();
    ref_ptr<EffectStackDoc> _effects;
};

// A program's mixer: its configuration and its buses. Edited on the
// editing thread.
class MixerDoc : public SampleBaseObject, public Observer {
public:
    MixerDoc();
    // Takes the buses out as reset does.
    ~MixerDoc() override;

    void registerUids(CommandManager* manager) override;
    const char* elementName() const override { return "Mixer"; }
    // "uid", a "Bus" element per bus, then "MixerConfig".
    void writeAttributes(XmlWriter& writer) override;
    void readXml(const Zel::Q2::XmlNode* element) override;
    // Forwards the buses' events as ChildChangedEvent.
    ErrorCode handle(ObservedSubject* subject, Event* event) override;
    // Takes the buses out from the front, each with its two events; the
    // configuration stays.
    virtual void reset();

    // The configuration the editor changes field by field.
    MixerConfig& Config() { return _config; }
    const MixerConfig& Config() const { return _config; }
    // The configuration the audio thread reads: an immutable copy made by
    // the last publish. Any thread; never null.
    const MixerConfig* publishedConfig() const { return _published.load(std::memory_order_acquire); }
    // Editing thread, after edits (reading, copying into and resetting do
    // it too): publishes a copy of Config(). The copy it replaces goes to
    // the retire hook, or stays with the mixer until it is destroyed.
    void publish();
    // Takes ownership of a replaced copy and deletes it once no audio
    // thread can hold it. Null: none.
    using ConfigRetireHook = void (*)(const MixerConfig* config);
    static ConfigRetireHook setConfigRetireHook(ConfigRetireHook hook);
    const std::vector<ref_ptr<BusDoc>>& Buses() const { return _buses; }

    // A negative index appends; index must not exceed the count. Posts
    // BusAddedEvent; answers the index used.
    int32_t insertBus(ref_ptr<BusDoc> bus, int32_t index = -1);
    // Copies of the buses first in target (a new mixer when empty), then
    // target's own; the whole configuration.
    ref_ptr<MixerDoc> copyTo(ref_ptr<MixerDoc> target) const;

private:
    // From the front, each with its two events.
    void removeBuses();
    static void readConfig(const Zel::Q2::XmlNode* element, void* mixer);
    static void readBus(const Zel::Q2::XmlNode* element, void* mixer);

    MixerConfig _config;
    std::vector<ref_ptr<BusDoc>> _buses;
    std::atomic<const MixerConfig*> _published;
    std::vector<std::unique_ptr<const MixerConfig>> _retired;
};
