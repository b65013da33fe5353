// Mixers and buses: when the configuration passes the channels through,
// the mask and preset texts, buses in the XML, copies and resets.

#include <gtest/gtest.h>

#include <functional>

#include "doctestsupport.h"
#include "dorvDoc/MixerDoc.h"

namespace mixer_test {

using namespace dorvtest;

namespace {

// Every count from 1 to 32 passes through on a default configuration. After a change to strip i,
// passesThrough(n) is true only while n <= i, so only the first n strips count. For example, a
// change on strip 7 leaves n = 7 true and makes n = 8 false.
TEST(Mixer, PassesThroughUntilAStripBelowTheCountChanges)
{
    MixerConfig fresh;
    for (int32_t n = 1; n <= 32; ++n)
        EXPECT_TRUE(fresh.passesThrough(n)) << n;
    // Each entry pairs a label for the failure message with a change applied to one strip index,
    // so one loop covers every kind of change at several positions.
    struct Change {
        const char* what;
        std::function<void(MixerConfig&, int)> apply;
    };
    const Change changes[] = {
        {"gain 0.5", [](MixerConfig& c, int i) { c.channels[size_t(i)].gain = 0.5f; }},
        {"mute", [](MixerConfig& c, int i) { c.channels[size_t(i)].mute = true; }},
        {"solo", [](MixerConfig& c, int i) { c.channels[size_t(i)].solo = true; }},
        {"a second mask bit", [](MixerConfig& c, int i) { c.channels[size_t(i)].chmask |= uint64_t(1) << 40; }},
        {"a delay with delays on",
         [](MixerConfig& c, int i) {
             // The delay is set together with enableDelays because a delay alone is not counted,
             // as the case at the end shows.
             c.enableDelays = true;
             c.channels[size_t(i)].delay = 0.01f;
         }},
    };
    // For strips 0, 7 and 31 the probes are n = strip, which leaves out the changed strip, then
    // strip + 1 and 32, which take it in.
    for (const Change& change : changes)
        for (int strip : {0, 7, 31}) {
            // A fresh configuration per case keeps one change from leaking into the next probe.
            MixerConfig c;
            change.apply(c, strip);
            for (int32_t n : {strip, strip + 1, 32})
                EXPECT_EQ(c.passesThrough(n), n <= strip) << change.what << " on strip " << strip << ", n " << n;
        }
    // A delay with delays off, either pan and a pan law, on strips 0 to 3, still leave all 32
    // strips passing through, so these fields are not counted.
    MixerConfig ignored;
    ignored.channels[0].delay = 0.5f; // delays off
    ignored.channels[1].panLR = -1.0f;
    ignored.channels[2].panFB = 1.0f;
    ignored.channels[3].panLaw = 3;
    EXPECT_TRUE(ignored.passesThrough(32));
    // Playback gain applies to the whole configuration, so even a count of one strip stops passing
    // through.
    ignored.playbackGain = 0.5f;
    EXPECT_FALSE(ignored.passesThrough(1));
}

// A mask is written as a comma list of its bit indices: 3 becomes "0,1", 0 becomes empty, and
// strip 5 keeps its default 1 << 5 and writes "5". The default gain preset writes "0,0,0".
TEST(Mixer, MaskAndPresetTexts)
{
    ref_ptr<MixerDoc> mixer(new MixerDoc);
    mixer->Config().channels[0].chmask = 3;
    mixer->Config().channels[1].chmask = 0;
    const QByteArray xml = xmlOf(*mixer);
    EXPECT_TRUE(xml.contains("<chmask>0,1</chmask>"));
    // An empty mask is accepted either as an open and close pair or as a self-closing element.
    EXPECT_TRUE(xml.contains("<chmask></chmask>") || xml.contains("<chmask/>"));
    EXPECT_TRUE(xml.contains("<chmask>5</chmask>"));
    EXPECT_TRUE(xml.contains("<gainpreset>0,0,0</gainpreset>"));

    struct Case {
        const char* mask;
        uint64_t expected;
    };
    // The expected values fix the reader's results: "3,,7" gives only bit 3, "70" gives bit 6, an
    // empty text gives 0, and "0,1" gives 3.
    for (const Case& c : {Case{"3,,7", 1u << 3}, Case{"70", 1u << 6}, Case{"", 0}, Case{"0,1", 3}}) {
        ref_ptr<MixerDoc> m = readNew<MixerDoc>(QByteArray("<Mixer><MixerConfig><Channel4><chmask>") + c.mask +
                                                "</chmask></Channel4></MixerConfig></Mixer>");
        EXPECT_EQ(m->Config().channels[4].chmask, c.expected) << c.mask;
        // Strip 5 is not in the XML, so a read merges into the defaults instead of clearing the
        // strips it does not name.
        EXPECT_EQ(m->Config().channels[5].chmask, 1u << 5); // untouched strips keep theirs
    }
    // A preset shorter than three entries fills the missing ones with 0, so "4,5" reads as {4, 5,
    // 0}.
    ref_ptr<MixerDoc> presets = readNew<MixerDoc>(
        "<Mixer><MixerConfig><gainpreset>4,5</gainpreset></MixerConfig></Mixer>");
    EXPECT_EQ(presets->Config().gainpreset, (std::array<int32_t, 3>{4, 5, 0}));
    presets->Config().gainpreset = {1, 2, 3};
    // With no gainpreset element the preset goes back to zeros, not to the {1, 2, 3} set just
    // before.
    readInto(*presets, "<Mixer><MixerConfig></MixerConfig></Mixer>", "Mixer");
    EXPECT_EQ(presets->Config().gainpreset, (std::array<int32_t, 3>{0, 0, 0}));
}

// Turns bus list events into "added", "remove" or "removed" plus the bus name, and any other event
// into an empty string. BusAddedEvent is tested first and BusRemoveEvent second, so any other
// BusListEvent is reported as "removed".
std::string busEvent(ObservedSubject*, Event* e)
{
    auto* b = dynamic_cast<BusListEvent*>(e);
    if (!b)
        return {};
    const char* kind = dynamic_cast<BusAddedEvent*>(e) ? "added " : dynamic_cast<BusRemoveEvent*>(e) ? "remove "
                                                                                                   : "removed ";
    return kind + b->bus->name.toStdString();
}

TEST(Mixer, BusesRoundTripCopyAndReset)
{
    ref_ptr<MixerDoc> mixer(new MixerDoc);
    ref_ptr<BusDoc> a(new BusDoc);
    a->name = "A";
    ref_ptr<BusDoc> b(new BusDoc);
    b->name = "B";
    mixer->insertBus(a);
    // Inserting at index 0 returns that index and puts B ahead of A, so the order saved is B then
    // A.
    EXPECT_EQ(mixer->insertBus(b, 0), 0);
    mixer->Config().channels[3].name = "Left <mic>";
    mixer->Config().channels[3].gain = 0.25f;
    mixer->Config().channels[3].linkGroup = 2;
    mixer->Config().enableDelays = true;

    ref_ptr<MixerDoc> back(new MixerDoc);
    // The log is attached before the read so that the bus insertions the read makes are recorded.
    EventLog log(*back, &busEvent);
    readInto(*back, xmlOf(*mixer), "Mixer");
    EXPECT_EQ(log.names, (std::vector<std::string>{"added Bus", "added Bus"})); // names are not saved
    ASSERT_EQ(back->Buses().size(), 2u);
    // Order and uids survive the round trip even though the names come back as the default.
    EXPECT_EQ(back->Buses()[0]->uid, b->uid);
    EXPECT_EQ(back->Buses()[1]->uid, a->uid);
    // The angle brackets in the name must be escaped on write and restored on read.
    EXPECT_EQ(back->Config().channels[3].name, "Left <mic>");
    EXPECT_EQ(back->Config().channels[3].gain, 0.25f);
    EXPECT_EQ(back->Config().channels[3].linkGroup, 2);
    EXPECT_TRUE(back->Config().enableDelays);
    EXPECT_EQ(back->uid, mixer->uid);

    // The target already holds a bus, so the copy shows where copied buses go: ahead of the
    // existing one, as new objects rather than the source's.
    ref_ptr<MixerDoc> target(new MixerDoc);
    ref_ptr<BusDoc> old(new BusDoc);
    old->name = "old";
    target->insertBus(old);
    mixer->copyTo(target);
    ASSERT_EQ(target->Buses().size(), 3u);
    EXPECT_EQ(target->Buses()[0]->name, "B");
    EXPECT_EQ(target->Buses()[1]->name, "A");
    EXPECT_EQ(target->Buses()[2], old);
    EXPECT_NE(target->Buses()[0], b);
    EXPECT_EQ(target->Config().channels[3].name, "Left <mic>");

    EventLog resets(*target, &busEvent);
    // Reset removes the buses front to back and posts one event before and one after each removal.
    target->reset();
    EXPECT_EQ(resets.names, (std::vector<std::string>{"remove B", "removed B", "remove A", "removed A", "remove old",
                                                      "removed old"}));
    EXPECT_EQ(target->Config().channels[3].gain, 0.25f); // the configuration stays
    // No observer is left on the old bus, so reset also detaches the mixer from the buses it
    // drops.
    EXPECT_EQ(old->observerCount(), 0);
}

TEST(Mixer, BusCopiesTakeTheirStackAndResetRestoresDefaults)
{
    ref_ptr<BusDoc> bus(new BusDoc);
    // A new bus starts with ones[0] at -1 and channelSetting 2.
    EXPECT_EQ(bus->ones[0], -1);
    EXPECT_EQ(bus->channelSetting, 2);
    bus->name = "FX";
    bus->level = 0.5f;
    bus->EffectStack()->insertEffect(0, new EffectDoc);
    // Copying to nullptr makes a new bus, and its effect stack holds new effects rather than the
    // source's.
    ref_ptr<BusDoc> copy = bus->copyTo(nullptr);
    EXPECT_EQ(copy->name, "FX");
    EXPECT_EQ(copy->level, 0.5f);
    EXPECT_EQ(copy->EffectStack()->EffectCount(), 1);
    EXPECT_NE(copy->EffectStack()->Effects()[0], bus->EffectStack()->Effects()[0]);
    // Reset brings back the name "Bus" and level 1 and empties the effect stack.
    bus->reset();
    EXPECT_EQ(bus->name, "Bus");
    EXPECT_EQ(bus->level, 1.0f);
    EXPECT_EQ(bus->EffectStack()->EffectCount(), 0);
}

} // namespace

namespace {

// Collects every configuration handed to the retire hook so that the test can check the order and
// delete them.
std::vector<const MixerConfig*> retired;
void retire(const MixerConfig* config) { retired.push_back(config); }

TEST(Mixer, TheAudioThreadReadsOnlyPublishedCopies)
{
    ref_ptr<MixerDoc> mixer(new MixerDoc);
    // A published copy exists from construction on. Edits through Config() reach it only when
    // publish() swaps in a new copy.
    const MixerConfig* first = mixer->publishedConfig();
    ASSERT_NE(first, nullptr);
    mixer->Config().channels[0].gain = 0.5f;
    EXPECT_EQ(mixer->publishedConfig(), first); // edits are not seen until published
    EXPECT_EQ(first->channels[0].gain, 1.0f);
    mixer->publish();
    EXPECT_EQ(mixer->publishedConfig()->channels[0].gain, 0.5f);
    EXPECT_EQ(first->channels[0].gain, 1.0f); // the old copy stays intact for a reader

    // setConfigRetireHook returns the hook it replaces, which the reset to nullptr below checks.
    MixerDoc::setConfigRetireHook(&retire);
    const MixerConfig* second = mixer->publishedConfig();
    // Reading, copying and reset each publish. The copy starts from the published 0.25, and reset
    // publishes the current 2.0 configuration, which reset keeps.
    readInto(*mixer, "<Mixer><MixerConfig><playbackGain>0.25</playbackGain></MixerConfig></Mixer>", "Mixer");
    EXPECT_EQ(mixer->publishedConfig()->playbackGain, 0.25f);
    ref_ptr<MixerDoc> copy = mixer->copyTo(nullptr);
    EXPECT_EQ(copy->publishedConfig()->playbackGain, 0.25f);
    copy->Config().playbackGain = 2.0f;
    copy->reset();
    EXPECT_EQ(copy->publishedConfig()->playbackGain, 2.0f);
    // Putting back a null hook keeps later tests from pushing into this vector.
    EXPECT_EQ(MixerDoc::setConfigRetireHook(nullptr), &retire);
    // At least three copies were retired, the first being the one current when the hook was
    // installed. The test deletes them, so the hook takes over these copies.
    ASSERT_GE(retired.size(), 3u);
    EXPECT_EQ(retired[0], second);
    for (const MixerConfig* c : retired)
        delete c;
    retired.clear();
}

} // namespace

} // namespace mixer_test
