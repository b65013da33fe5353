/*
 * Holds a program's mixer settings and buses, and publishes copies of the settings for the audio
 * thread to read. The editor changes the working MixerConfig. publish swaps an atomic pointer to a
 * fresh copy and hands the replaced copy to a global retire hook, or keeps it until the mixer is
 * destroyed. Buses are observed children whose events are forwarded, and they are removed front to
 * back between removing and removed events. XML reading fills the buses and configuration, then
 * publishes once.
 */
#include "dorvDoc/MixerDoc.h"

#include <cassert>

#include "File/LibraryHelpers.h"
#include "dorvBasic/ChannelList.h"
#include "dorvDoc/ProgramFileHelpers.h"
#include "zelNumberText.h"

BusListEvent::BusListEvent(ref_ptr<BusDoc> bus) : bus(std::move(bus)) {}
BusListEvent::~BusListEvent() = default;

// ---------------------------------------------------------------- config

MixerConfig::MixerConfig()
{
    // Example: strip 3 gets mask 0b1000 and feeds output 3 only.
    for (int i = 0; i < kChannels; ++i)
        channels[size_t(i)].chmask = uint64_t(1) << i;
}

bool MixerConfig::passesThrough(int32_t outChannels) const
{
    if (playbackGain != 1.0f)
        return false;
    // Only strips that have an output of their own are checked; strips from outChannels up may
    // hold any setting.
    const int32_t n = std::min(outChannels, int32_t(kChannels));
    for (int32_t i = 0; i < n; ++i) {
        const MixerChannel& c = channels[size_t(i)];
        // A delay counts only while delays are enabled.
        if (c.mute || c.solo || c.gain != 1.0f || (enableDelays && c.delay != 0.0f) ||
            c.chmask != (uint64_t(1) << i))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- bus

BusDoc::BusDoc() : _effects(new EffectStackDoc) { setDefaults(); }

BusDoc::~BusDoc() { _effects->release(); }

void BusDoc::setDefaults()
{
    name = "Bus";
    // -1 sets every bit of each entry.
    ones.fill(-1);
    zeros.fill(0);
    channelSetting = 2;
    level = 1.0f;
    balance = 0.0f;
}

void BusDoc::reset()
{
    _effects->reset();
    setDefaults();
}

void BusDoc::registerUids(CommandManager* manager)
{
    DocumentObject::registerUids(manager);
    _effects->registerUids(manager);
}

ref_ptr<BusDoc> BusDoc::copyTo(ref_ptr<BusDoc> target) const
{
    if (!target)
        target = new BusDoc;
    target->name = name;
    target->ones = ones;
    target->zeros = zeros;
    target->channelSetting = channelSetting;
    target->level = level;
    target->balance = balance;
    // The stack is copied into the target's existing stack rather than replacing it.
    _effects->copyTo(target->_effects);
    return target;
}

// ---------------------------------------------------------------- mixer

namespace {

// Shared by every mixer; while it is null, each mixer keeps its replaced copies itself.
std::atomic<MixerDoc::ConfigRetireHook> retireHook{nullptr};

} // namespace

// A default configuration is published from the start, so publishedConfig never answers null.
MixerDoc::MixerDoc() : _published(new MixerConfig) {}

MixerDoc::~MixerDoc()
{
    removeBuses();
    // The current copy is owned directly; the replaced copies are freed with _retired.
    delete _published.load();
}

void MixerDoc::removeBuses()
{
    while (!_buses.empty()) {
        ref_ptr<BusDoc> bus = _buses.front();
        // BusRemoveEvent goes out while the bus is still listed, BusRemovedEvent after it is
        // erased and detached.
        notify(new BusRemoveEvent(bus));
        _buses.erase(_buses.begin());
        bus->detach(this);
        notify(new BusRemovedEvent(bus));
    }
}

// Answers the previous hook so a caller can restore it.
MixerDoc::ConfigRetireHook MixerDoc::setConfigRetireHook(ConfigRetireHook hook) { return retireHook.exchange(hook); }

void MixerDoc::publish()
{
    // The acq_rel exchange pairs with the acquire load in publishedConfig, so a reader sees the
    // copy fully built.
    const MixerConfig* old = _published.exchange(new MixerConfig(_config), std::memory_order_acq_rel);
    if (ConfigRetireHook hook = retireHook.load())
        hook(old);
    else
        _retired.emplace_back(old);
}

ErrorCode MixerDoc::handle(ObservedSubject* subject, Event* event)
{
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

void MixerDoc::registerUids(CommandManager* manager)
{
    DocumentObject::registerUids(manager);
    for (const auto& b : _buses)
        b->registerUids(manager);
}

int32_t MixerDoc::insertBus(ref_ptr<BusDoc> bus, int32_t index)
{
    if (index < 0)
        index = int32_t(_buses.size());
    // Debug builds stop on a too-large index; otherwise it is clamped so the bus is appended.
    assert(index <= int32_t(_buses.size()));
    index = std::min(index, int32_t(_buses.size()));
    _buses.insert(_buses.begin() + index, bus);
    // Attaching routes the bus's events through handle.
    bus->attach(this);
    notify(new BusAddedEvent(bus));
    return index;
}

void MixerDoc::reset()
{
    removeBuses();
    // The configuration itself is unchanged but is published again.
    publish();
}

ref_ptr<MixerDoc> MixerDoc::copyTo(ref_ptr<MixerDoc> target) const
{
    if (!target)
        target = new MixerDoc;
    for (size_t i = 0; i < _buses.size(); ++i)
        target->insertBus(_buses[i]->copyTo(nullptr), int32_t(i));
    target->_config = _config;
    target->publish();
    return target;
}

void MixerDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    for (const auto& b : _buses)
        b->writeXml(writer);
    writer.startElement("MixerConfig");
    const std::array<int32_t, 3>& g = _config.gainpreset;
    // Example: presets 1, 2 and 3 are written as "1,2,3".
    writer.writeAttribute("gainpreset", QByteArray::fromStdString(zel::formatC("%d,%d,%d", g[0], g[1], g[2])));
    writer.writeAttribute("playbackGain", double(_config.playbackGain));
    writer.writeAttribute("enableDelays", flagText(_config.enableDelays));
    for (int i = 0; i < MixerConfig::kChannels; ++i) {
        const MixerChannel& c = _config.channels[size_t(i)];
        // Strip elements are named Channel0 to Channel31, the names readConfig looks for.
        writer.startElement(QByteArray("Channel" + QByteArray::number(i)).constData());
        writer.writeAttribute("name", xmlEscapedUtf8(c.name));
        writer.writeAttribute("gain", double(c.gain));
        writer.writeAttribute("panLR", double(c.panLR));
        writer.writeAttribute("panFB", double(c.panFB));
        writer.writeAttribute("panLaw", c.panLaw);
        writer.writeAttribute("mute", flagText(c.mute));
        writer.writeAttribute("solo", flagText(c.solo));
        writer.writeAttribute("delay", double(c.delay));
        writer.writeAttribute("chmask", channelMaskToText(c.chmask));
        writer.writeAttribute("linkGroup", c.linkGroup);
        writer.endElement();
    }
    writer.endElement();
}

void MixerDoc::readBus(const Zel::Q2::XmlNode* element, void* mixer)
{
    ref_ptr<BusDoc> bus(new BusDoc);
    bus->readXml(element);
    // Read buses are appended in file order.
    static_cast<MixerDoc*>(mixer)->insertBus(bus, -1);
}

namespace {

struct ChannelRead {
    MixerChannel* channel;
    static void mask(const Zel::Q2::XmlNode* element, void* c)
    {
        // A missing element or missing text is converted as empty text.
        static_cast<MixerChannel*>(c)->chmask =
            channelTextToMask(QByteArray(element && element->text ? element->text : ""));
    }
    static void read(const Zel::Q2::XmlNode* element, void* c)
    {
        MixerChannel& ch = *static_cast<MixerChannel*>(c);
        const XML::Handler table[] = {
            XML::Handler::call("name", &readTextValue, &ch.name),
            XML::Handler::float32("gain", &ch.gain),
            XML::Handler::float32("panLR", &ch.panLR),
            XML::Handler::float32("panFB", &ch.panFB),
            XML::Handler::float32("delay", &ch.delay),
            XML::Handler::int32("panLaw", &ch.panLaw),
            XML::Handler::int32("linkGroup", &ch.linkGroup),
            XML::Handler::boolean("mute", &ch.mute),
            XML::Handler::boolean("solo", &ch.solo),
            XML::Handler::call("chmask", &ChannelRead::mask, &ch),
            XML::Handler::end(),
        };
        XML::readHandlers(element, table, &ch);
    }
};

} // namespace

void MixerDoc::readConfig(const Zel::Q2::XmlNode* element, void* mixer)
{
    MixerConfig& config = static_cast<MixerDoc*>(mixer)->_config;
    QString presets;
    std::vector<XML::Handler> table = {
        XML::Handler::float32("playbackGain", &config.playbackGain),
        XML::Handler::boolean("enableDelays", &config.enableDelays),
        XML::Handler::call("gainpreset", &readTextValue, &presets),
    };
    // Built once and kept static, so the name strings stay alive while the table points at them.
    static const std::vector<QByteArray> names = [] {
        std::vector<QByteArray> n;
        for (int i = 0; i < MixerConfig::kChannels; ++i)
            n.push_back("Channel" + QByteArray::number(i));
        return n;
    }();
    // Strips whose element is absent keep their current values.
    for (int i = 0; i < MixerConfig::kChannels; ++i)
        table.push_back(XML::Handler::call(names[size_t(i)].constData(), &ChannelRead::read,
                                           &config.channels[size_t(i)]));
    table.push_back(XML::Handler::end());
    XML::readHandlers(element, table.data(), mixer);
    const QStringList parts = presets.split(',');
    for (int i = 0; i < 3; ++i) {
        long long v = 0;
        // Missing or unparsable parts become 0: "4, x" gives 4, 0, 0.
        config.gainpreset[size_t(i)] =
            i < parts.size() && zel::parseInt(parts[i].trimmed().toStdString(), v) ? int32_t(v) : 0;
    }
}

void MixerDoc::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::call("Bus", &MixerDoc::readBus, this),
        XML::Handler::call("MixerConfig", &MixerDoc::readConfig, this),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    // The audio side sees the loaded settings only after this publish.
    publish();
}
