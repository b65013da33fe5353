// Keygroup programs: defaults, the program text written, read and written
// again without change, the readers' number and name rules, the events of
// the tree, dependents, and the conversion into a cell-grid program.

#include <gtest/gtest.h>

#include <functional>

#include "File/FileContext.h"
#include "doctestsupport.h"
#include "dorvDoc/EffectDoc.h"
#include "dorvDoc/ProgramDoc.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "segmentfixtures.h"

namespace keygroupprogram_test {

using namespace dorvtest;

namespace {

// Members are built in declaration order, so the temporary data folder exists before the test
// samples and is torn down after them and after any document the test still holds.
class KeygroupPrograms : public ::testing::Test {
protected:
    TempDataFolder data; // the converted program and its segments keep logs there

    // The segment text gives two channels at 48000 Hz, with the same length in the Length line and
    // in the format line; the default of 1000 gives "Length=1000" and "Len:1000".
    ref_ptr<SegmentDoc> segment(const QString& name, int32_t length = 1000)
    {
        const QByteArray n = QByteArray::number(length);
        return segmentOver(files, name, "Channels=2\nLength=" + n + "\nformat=Len:" + n + ", Freq:48000, Ch:2, SF:1, BO:0");
    }

    // 2 key groups x 2 layers x 3 variations, each variation over its own
    // segment, with an AHDSR, modulation, a mixer bus, an effect and an
    // envelope with segments.
    ref_ptr<ProgramDoc> built()
    {
        ref_ptr<ProgramDoc> p(new ProgramDoc);
        p->name = "Upright & <Co>";
        p->polyphony = 48;
        p->outChannels = 4;
        p->releaseGain = -3.5f;
        // Only the first two channel groups are set; the other 30 keep their default of -1, which
        // the written text shows as "3,4,-1,".
        p->varChannelGroups[0] = 3;
        p->varChannelGroups[1] = 4;
        for (int g = 0; g < 2; ++g) {
            ref_ptr<KeyGroupDoc> group(new KeyGroupDoc);
            // Group 0 spans keys 0..63 and group 1 spans 64..127, so the two groups cover the
            // whole key range without overlap; the layers split expression the same way below.
            group->lowKey = 64 * g;
            group->highKey = 64 * g + 63;
            group->name = QString("group %1").arg(g);
            group->modValues[5] = -6.5f;
            ref_ptr<AHDSRDoc> ahdsr(new AHDSRDoc);
            ahdsr->attackTime = 0.25f;
            ahdsr->sustainLevel = 0.5f;
            group->setAHDSR(ahdsr);
            // The arguments are index, level, time and shape. The index must lie between 0 and the
            // current count, so the two segments go in at 0 and then 1; the second has time 2,
            // which the round trip checks.
            group->Env()->insertSegment(0, 1.0f, 0.5f, 0.25f);
            group->Env()->insertSegment(1, 0.0f, 2.0f, 0.0f);
            // A flag on the key group's own modulation; the copy test reads it back after copyTo.
            group->Modulation()->entry(1, 2).bip = true;
            for (int l = 0; l < 2; ++l) {
                ref_ptr<LayerDoc> layer(new LayerDoc);
                layer->lowExpr = 64 * l;
                layer->highExpr = 64 * l + 63;
                // Sets source 3 and amount 12.5 on the layer's modulation entry at destination 5,
                // slot 0; the copy test reads the amount back.
                layer->Modulation()->entry(5, 0) = {3, 1, 12.5f, false};
                for (int v = 0; v < 3; ++v) {
                    ref_ptr<VariationDoc> var(new VariationDoc);
                    // Each variation gets its own segment, named s000 through s112, so the tests
                    // can tell which segment ended up where.
                    var->setSegment(segment(QString("s%1%2%3").arg(g).arg(l).arg(v)));
                    // Rank becomes 0, 25 and 50, gain becomes 0, -6 and -12 dB, and detune becomes
                    // 0, 10 and 20 cents, indexed by v; the conversion test traces these values
                    // into cell parameters.
                    var->rank = 25 * v;
                    var->gain = -6.0f * float(v);
                    var->detune = 10.0f * float(v);
                    var->channelGains[1] = 0.5f;
                    layer->addVariation(var);
                }
                group->addLayer(layer);
            }
            p->addKeyGroup(group);
        }
        // One mixer bus and one effect named Reverb, so the written program carries those sections
        // as well and the byte comparison covers them.
        p->Mixer()->insertBus(ref_ptr<BusDoc>(new BusDoc));
        ref_ptr<EffectDoc> effect(new EffectDoc);
        effect->name = "Reverb";
        p->EffectStack()->insertEffect(0, effect);
        return p;
    }

    TestSamples files;
};

// Wraps each ChildChangedEvent as "child/" and unwraps at most one ModulationChangedEvent as
// "modulation/", then names the innermost event. A segment change on a variation three levels down
// becomes "child/child/child/segment". Kinds not listed give an empty string, which no expected
// name matches.
std::string treeEventName(ObservedSubject*, Event* e)
{
    std::string name;
    while (auto* c = dynamic_cast<ChildChangedEvent*>(e)) {
        name += "child/";
        e = c->childEvent;
    }
    if (auto* m = dynamic_cast<ModulationChangedEvent*>(e)) {
        name += "modulation/";
        e = m->modulationEvent;
    }
    if (dynamic_cast<SegmentChangedEvent*>(e))
        return name + "segment";
    if (dynamic_cast<ModSourceChangedEvent*>(e))
        return name + "source";
    if (dynamic_cast<KeyGroupAddedEvent*>(e))
        return name + "keygroup added";
    if (dynamic_cast<AHDSRRemoveEvent*>(e))
        return name + "ahdsr remove";
    if (dynamic_cast<AHDSRRemovedEvent*>(e))
        return name + "ahdsr removed";
    if (dynamic_cast<AHDSRAddedEvent*>(e))
        return name + "ahdsr added";
    return {};
}

// Variations write their segment as a lowercase segment element, so the count of `<Segment>` sees
// only the envelope segments, two per key group; the 12 variations are 2 groups × 2 layers × 3.
TEST_F(KeygroupPrograms, WrittenReadAndWrittenAgainByteIdentical)
{
    ref_ptr<ProgramDoc> p = built();
    const QByteArray first = saveXMLtoMemory(p);
    EXPECT_EQ(first.count("<Keygroup>"), 2);
    EXPECT_EQ(first.count("<Variation>"), 12);
    EXPECT_EQ(first.count("<Segment>"), 4); // envelope segments
    // Channel groups are written as one comma list of all 32 slots, starting with the two values
    // set in built().
    EXPECT_TRUE(first.contains("<VarChannelGroups>3,4,-1,"));

    ref_ptr<ProgramDoc> back(new ProgramDoc);
    // The log is attached before the load, so it sees each key group the reader adds: one
    // "keygroup added" per group.
    EventLog events(*back, &treeEventName);
    ASSERT_EQ(loadXMLfromMemoryRef(back, first, "Program"), 0);
    // Writing the read program gives the same bytes, so reading keeps everything that writing puts
    // out. That includes the name with & and <, which comes back as it was.
    EXPECT_EQ(saveXMLtoMemory(back), first);
    EXPECT_EQ(std::count(events.names.begin(), events.names.end(), "keygroup added"), 2);

    ASSERT_EQ(back->KeyGroups().size(), 2u);
    const KeyGroupDoc& g = *back->KeyGroups()[1];
    EXPECT_EQ(g.lowKey, 64);
    EXPECT_EQ(g.Env()->Segments().size(), 2u);
    EXPECT_EQ(g.Env()->Segments()[1].time, 2.0f);
    ASSERT_TRUE(g.AHDSR());
    EXPECT_EQ(g.AHDSR()->sustainLevel, 0.5f);
    // Variations name their segments by identity: the live ones are shared.
    EXPECT_EQ(g.Layers()[1]->Variations()[2]->Segment(), p->KeyGroups()[1]->Layers()[1]->Variations()[2]->Segment());
    EXPECT_EQ(back->name, "Upright & <Co>");
    EXPECT_EQ(back->releaseGain, -3.5f);
}

TEST_F(KeygroupPrograms, DefaultsAndReset)
{
    ref_ptr<ProgramDoc> p(new ProgramDoc);
    EXPECT_EQ(p->polyphony, 32);
    EXPECT_EQ(p->lowKey, 0);
    EXPECT_EQ(p->highKey, 127);
    EXPECT_EQ(p->outChannels, 2);
    EXPECT_EQ(p->releaseGain, 0.0f);
    EXPECT_TRUE(p->switchByVelocity);
    EXPECT_EQ(p->varSelectMode, 0);
    EXPECT_EQ(p->varSelectParam, 1);
    for (int32_t g : p->varChannelGroups)
        EXPECT_EQ(g, -1);
    // By default the program modulation holds one entry, at destination 0 and slot 0, with source
    // 6 and amount 100. It is the only entry written, so exactly one `<mod1>` element appears.
    const ModEntry& expression = p->Modulation()->entry(0, 0);
    EXPECT_EQ(expression.src, 6);
    EXPECT_EQ(expression.amt, 100.0f);
    EXPECT_EQ(xmlOf(*p->Modulation()).count("<mod1>"), 1);

    const QByteArray text = saveXMLtoMemory(p);
    // 31 copies of "-1," plus a closing "-1" make the 32 default slots.
    EXPECT_TRUE(text.contains("<VarChannelGroups>" + QByteArray("-1,").repeated(31) + "-1</VarChannelGroups>"));

    // A fresh key group writes its default mod values and has no AHDSR element until one is set.
    ref_ptr<KeyGroupDoc> group(new KeyGroupDoc);
    const QByteArray groupText = xmlOf(*group);
    EXPECT_TRUE(groupText.contains("<Expression>0</Expression>"));
    EXPECT_TRUE(groupText.contains("<FilterCutoff>24000</FilterCutoff>"));
    EXPECT_TRUE(groupText.contains("<ReleaseLoudnessFollow>0</ReleaseLoudnessFollow>"));
    EXPECT_FALSE(groupText.contains("<AHDSR>"));

    p->name = "x";
    p->addKeyGroup(group);
    // reset empties the groups and the name. It also clears the default expression entry, so after
    // a reset the modulation writes nothing under Expression.
    p->reset();
    EXPECT_TRUE(p->KeyGroups().empty());
    EXPECT_TRUE(p->name.isEmpty());
    EXPECT_TRUE(p->Modulation()->entry(0, 0).isEmpty());
    EXPECT_EQ(xmlOf(*p->Modulation()).count("<Expression>"), 0);
}

TEST_F(KeygroupPrograms, ReadersNumbersNamesAndSegments)
{
    // Each case has a label, the XML to read and a check run on the loaded program.
    const struct {
        const char* what;
        QByteArray xml;
        std::function<void(const ProgramDoc&)> check;
    } cases[] = {
        {"groups 3,4", "<Program><VarChannelGroups>3,4</VarChannelGroups></Program>",
         [](const ProgramDoc& p) {
             // Only the listed groups are set; every slot from index 2 to 31 stays -1.
             EXPECT_EQ(p.varChannelGroups[0], 3);
             EXPECT_EQ(p.varChannelGroups[1], 4);
             for (size_t i = 2; i < 32; ++i)
                 EXPECT_EQ(p.varChannelGroups[i], -1);
         }},
        {"groups 1.9", "<Program><VarChannelGroups>1.9</VarChannelGroups></Program>",
         [](const ProgramDoc& p) { EXPECT_EQ(p.varChannelGroups[0], 1); }},
        {"groups 5,x,7", "<Program><VarChannelGroups>5,x,7</VarChannelGroups></Program>",
         [](const ProgramDoc& p) {
             // Reading stops at "x": the bad item and the 7 after it both stay -1.
             EXPECT_EQ(p.varChannelGroups[0], 5);
             EXPECT_EQ(p.varChannelGroups[1], -1);
             EXPECT_EQ(p.varChannelGroups[2], -1);
         }},
        {"40 groups keep 32",
         "<Program><VarChannelGroups>" + QByteArray("9,").repeated(39) + "9</VarChannelGroups></Program>",
         [](const ProgramDoc& p) {
             // 40 values in the text: only the first 32 fit, and the load still succeeds.
             for (int32_t g : p.varChannelGroups)
                 EXPECT_EQ(g, 9);
         }},
        {"channel gains 0.5,0.25",
         "<Program><Keygroup><Layer><Variation><ChannelGains>0.5,0.25</ChannelGains></Variation></Layer>"
         "</Keygroup></Program>",
         [](const ProgramDoc& p) {
             const auto& gains = p.KeyGroups()[0]->Layers()[0]->Variations()[0]->channelGains;
             // Listed channel gains fill from index 0; the unlisted ones stay at 1.
             EXPECT_EQ(gains[0], 0.5f);
             EXPECT_EQ(gains[1], 0.25f);
             for (size_t i = 2; i < 32; ++i)
                 EXPECT_EQ(gains[i], 1.0f);
         }},
        {"mod values: Gain, an unknown name, a word",
         "<Program><Keygroup><ModValues><Gain>-6.5</Gain><Nothing>3</Nothing><Pitch>abc</Pitch>"
         "<FilterCutoff>100</FilterCutoff></ModValues></Keygroup></Program>",
         [](const ProgramDoc& p) {
             const auto& v = p.KeyGroups()[0]->modValues;
             // Mod values are matched by destination name: Gain goes to index 5 and FilterCutoff
             // to index 2. The unknown Nothing is skipped, and the word under Pitch leaves index 1
             // at 0.
             EXPECT_EQ(v[5], -6.5f);
             EXPECT_EQ(v[1], 0.0f);
             EXPECT_EQ(v[2], 100.0f);
             EXPECT_EQ(v[7], 1.0f); // absent: kept
         }},
        {"modulation naming only Pitch/mod3 zeroes the rest",
         "<Program><Modulation><Pitch><mod3><src>1</src><amt>2.5</amt></mod3></Pitch></Modulation></Program>",
         [](const ProgramDoc& p) {
             // Slot names are 1-based, so mod3 under Pitch is entry (1, 2). Reading a Modulation
             // element clears every other entry, the default expression entry (0, 0) included.
             for (int32_t d = 0; d < kModDestinations; ++d)
                 for (int32_t s = 0; s < 3; ++s)
                     if (d == 1 && s == 2) {
                         EXPECT_EQ(p.Modulation()->entry(d, s).src, 1);
                         EXPECT_EQ(p.Modulation()->entry(d, s).amt, 2.5f);
                     } else {
                         EXPECT_TRUE(p.Modulation()->entry(d, s).isEmpty()) << d << " " << s;
                     }
         }},
        {"sustainLevel 0,5", "<Program><Keygroup><AHDSR><sustainLevel>0,5</sustainLevel></AHDSR></Keygroup></Program>",
         [](const ProgramDoc& p) { EXPECT_EQ(p.KeyGroups()[0]->AHDSR()->sustainLevel, 0.5f); }},
        {"an envelope read whole", "<Program><Keygroup><Env><sustainSegment>0</sustainSegment><Segment><level>0.5</level>"
         "<time>1</time><shape>2</shape></Segment></Env></Keygroup></Program>",
         [](const ProgramDoc& p) {
             const EnvDoc& env = *p.KeyGroups()[0]->Env();
             EXPECT_EQ(env.sustainSegment, 0u);
             ASSERT_EQ(env.Segments().size(), 1u);
             EXPECT_EQ(env.Segments()[0], (EnvDoc::Segment{0.5f, 1.0f, 2.0f}));
         }},
    };
    // Each case is read into a fresh program; SCOPED_TRACE labels any failure with the case's
    // text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ref_ptr<ProgramDoc> p(new ProgramDoc);
        ASSERT_EQ(loadXMLfromMemoryRef(p, c.xml, "Program"), 0);
        c.check(*p);
    }

    // An entry with only bip is written; a default variation writes no gains.
    ref_ptr<ModulationDoc> m(new ModulationDoc);
    // Destination 3 is written as FilterResonance and slot 1 as mod2; an entry whose only change
    // is bip is still written out.
    m->entry(3, 1).bip = true;
    const QByteArray bipOnly = xmlOf(*m);
    EXPECT_TRUE(bipOnly.contains("<FilterResonance>") && bipOnly.contains("<mod2>") &&
                bipOnly.contains("<bip>True</bip>"))
        << bipOnly.toStdString();
    ref_ptr<VariationDoc> v(new VariationDoc);
    // With all gains at 1, nothing is written. Changing one gain writes the whole list, here with
    // 0.5 at index 3.
    EXPECT_FALSE(xmlOf(*v).contains("ChannelGains"));
    v->channelGains[3] = 0.5f;
    EXPECT_TRUE(xmlOf(*v).contains("<ChannelGains>1,1,1,0.5,1,"));

    // Two variations naming one segment share it; a uid nothing resolves
    // fails the load with -955.
    ref_ptr<SegmentDoc> s = segment("shared");
    ref_ptr<LayerDoc> layer(new LayerDoc);
    for (int i = 0; i < 2; ++i) {
        ref_ptr<VariationDoc> var(new VariationDoc);
        var->setSegment(s);
        layer->addVariation(var);
    }
    // Both segment references in the layer text resolve to the one live segment s, not to two
    // copies.
    ref_ptr<LayerDoc> read = readNew<LayerDoc>(xmlOf(*layer));
    ASSERT_EQ(read->Variations().size(), 2u);
    EXPECT_EQ(read->Variations()[0]->Segment(), s);
    EXPECT_EQ(read->Variations()[1]->Segment(), s);
    // The content path is pointed at an empty temporary folder, so the uid in the text can be
    // found neither live nor on disk. The saved folder is then put back by assigning the field
    // directly.
    const QString savedContent = FileContext::instance().contentFolder;
    QTemporaryDir empty;
    FileContext::instance().setContentPath(empty.path());
    ref_ptr<ProgramDoc> p(new ProgramDoc);
    EXPECT_EQ(loadXMLfromMemoryRef(p,
                                   "<Program><Keygroup><Layer><Variation><segment uid=\"7:7:7:7\"></segment>"
                                   "</Variation></Layer></Keygroup></Program>",
                                   "Program"),
              -955);
    FileContext::instance().contentFolder = savedContent;
}

TEST_F(KeygroupPrograms, TreeEventsCopiesAndEnvelopes)
{
    ref_ptr<ProgramDoc> p = built();
    EventLog events(*p, &treeEventName);
    // A variation three levels down (group, layer, variation), so its event arrives with three
    // child wrappers.
    VariationDoc& deep = *p->KeyGroups()[1]->Layers()[0]->Variations()[2];
    deep.setSegment(nullptr);
    p->Modulation()->setSource(3, 0, 2, 0);
    // Setting a group's AHDSR to the one it already has still sends remove, removed and added, in
    // that order.
    p->KeyGroups()[0]->setAHDSR(p->KeyGroups()[0]->AHDSR());
    EXPECT_EQ(events.names, (std::vector<std::string>{"child/child/child/segment", "modulation/source",
                                                      "child/ahdsr remove", "child/ahdsr removed",
                                                      "child/ahdsr added"}));

    // A copy keeps the key group's and the layer's modulation, shares the
    // segments, and lands after the target's own key groups.
    ref_ptr<ProgramDoc> target(new ProgramDoc);
    target->addKeyGroup(ref_ptr<KeyGroupDoc>(new KeyGroupDoc));
    // copyTo appends p's two groups after the target's one, so p's group 0 lands at index 1.
    // Segments are shared with p, the AHDSR is a new object with the same values, and the program
    // modulation change made above carries over.
    p->copyTo(target);
    ASSERT_EQ(target->KeyGroups().size(), 3u);
    const KeyGroupDoc& copied = *target->KeyGroups()[1];
    EXPECT_TRUE(copied.Modulation()->entry(1, 2).bip);
    EXPECT_EQ(copied.Layers()[1]->Modulation()->entry(5, 0).amt, 12.5f);
    EXPECT_EQ(copied.Layers()[0]->Variations()[1]->Segment(), p->KeyGroups()[0]->Layers()[0]->Variations()[1]->Segment());
    EXPECT_EQ(copied.Env()->Segments().size(), 2u);
    EXPECT_NE(copied.AHDSR(), p->KeyGroups()[0]->AHDSR());
    EXPECT_EQ(copied.AHDSR()->attackTime, 0.25f);
    EXPECT_EQ(target->Modulation()->entry(3, 0).src, 2);

    ref_ptr<EnvDoc> env(new EnvDoc);
    // On an empty envelope only index 0 is accepted; 1 and -1 return -971. With one segment in
    // place, index 2 is still past the end, so one segment remains.
    EXPECT_EQ(env->insertSegment(1, 0, 0, 0), -971);
    EXPECT_EQ(env->insertSegment(0, 1, 0, 0), 0);
    EXPECT_EQ(env->insertSegment(2, 0, 0, 0), -971);
    EXPECT_EQ(env->insertSegment(-1, 0, 0, 0), -971);
    EXPECT_EQ(env->Segments().size(), 1u);
}

TEST_F(KeygroupPrograms, DependentsStopAtTheFirstFailureAndLogIt)
{
    // Collects the failure messages the document methods log during this test.
    FailureLog failures;
    ref_ptr<ProgramDoc> p = built();
    p->local = false;
    EXPECT_FALSE(p->isDependentObjectModified());
    // Saving into a folder that does not exist fails, and the walk over variations stops at the
    // first segment.
    EXPECT_NE(p->saveDependentObjects("/nonexistent/folder/", false), 0);
    // The first segment was handed over as a modified, non-local reference.
    const ref_ptr<SegmentDoc>& first = p->KeyGroups()[0]->Layers()[0]->Variations()[0]->Segment();
    const ref_ptr<SegmentDoc>& second = p->KeyGroups()[0]->Layers()[0]->Variations()[1]->Segment();
    EXPECT_FALSE(first->local);
    EXPECT_TRUE(second->local); // not visited
    EXPECT_TRUE(p->isDependentObjectModified());
    EXPECT_NE(p->revertDependentObjects(), 0);
    // Replaces the database lock hook so every lock returns -950, then clears it again so later
    // tests do not see it.
    ReferenceObject::_pLockByDB = [](ReferenceObject&, bool) -> ErrorCode { return -950; };
    EXPECT_EQ(p->lockDependentObjects(), -950);
    ReferenceObject::_pLockByDB = nullptr;
    const auto lines = failures.messages();
    const auto logged = [&lines](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&text](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    // Each message is counted exactly once, although the program has 12 segments, because every
    // walk stops at its first failure.
    EXPECT_EQ(logged("ProgramDoc(154):ProgramDoc::saveDependentObjects(): "
                     "var->Segment()->saveReference( path, modifiedOnly ) fails with rc="),
              1);
    EXPECT_EQ(logged("ProgramDoc(174):ProgramDoc::revertDependentObjects(): "
                     "var->Segment()->revertReference() fails with rc="),
              1);
    EXPECT_EQ(logged("ProgramDoc(193):ProgramDoc::lockDependentObjects(): "
                     "var->Segment()->setLocked( true ) fails with rc=-950"),
              1);
}

TEST_F(KeygroupPrograms, ConversionMakesACellPerVariationOnTheCellScales)
{
    ref_ptr<ProgramDoc> p = built();
    // The three variations of group 0, layer 0 each get one change: a release crossfade type of 7,
    // a mute, and a detune of -300 cents.
    p->KeyGroups()[0]->Layers()[0]->Variations()[0]->releaseXFadeType = 7;
    p->KeyGroups()[0]->Layers()[0]->Variations()[1]->mute = true;
    p->KeyGroups()[0]->Layers()[0]->Variations()[2]->detune = -300.0f;
    p->lowKey = 21;
    p->varSelectMode = 2;
    p->Tags()->setInstrument("Piano");
    ref_ptr<QeltProgramDoc> q = QeltProgramDoc::createFromProgramDoc(*p);
    // One cell per variation: 2 × 2 × 3 = 12. Key range, expression range and a third full-range
    // dimension make the 3 dimensions.
    ASSERT_EQ(q->Cells().size(), 12u);
    EXPECT_EQ(q->Name(), p->name);
    EXPECT_EQ(q->LowKey(), 21);
    EXPECT_EQ(q->VarSelectMode(), 2);
    EXPECT_EQ(q->OutChannels(), 4);
    EXPECT_EQ(q->Polyphony(), 48);
    EXPECT_EQ(q->VarChannelGroups()[1], 4);
    EXPECT_EQ(q->Tags()->instrument, "Piano");
    EXPECT_TRUE(q->modified);
    ASSERT_EQ(q->Dimensions().size(), 3u);

    size_t i = 0;
    for (int g = 0; g < 2; ++g)
        for (int l = 0; l < 2; ++l)
            for (int v = 0; v < 3; ++v, ++i) {
                SCOPED_TRACE(i);
                const CellDoc& c = *q->Cells()[i];
                const VariationDoc& var = *p->KeyGroups()[size_t(g)]->Layers()[size_t(l)]->Variations()[size_t(v)];
                EXPECT_EQ(c.Segment(), var.Segment());
                EXPECT_EQ(c.Ranges()[0].min, 64 * g);
                EXPECT_EQ(c.Ranges()[0].max, 64 * g + 63);
                EXPECT_EQ(c.Ranges()[1].min, 64 * l);
                EXPECT_EQ(c.Ranges()[1].max, 64 * l + 63);
                EXPECT_EQ(c.Ranges()[2].min, 0);
                EXPECT_EQ(c.Ranges()[2].max, 127);
                // Rank 0..100 maps to 0..1, so ranks 0, 25 and 50 become 0, 0.25 and 0.5.
                EXPECT_FLOAT_EQ(c.param(0), 0.25f * float(v));
                EXPECT_EQ(c.param(3), 1.0f); // release crossfade type 7 held to the scale
                EXPECT_EQ(c.param(14), 1.0f);
                EXPECT_EQ(c.param(15), 0.5f);
                EXPECT_EQ(c.param(9), 1.0f);
            }
    // Gains in dB on the -100 … +12 dB scale, detune on the bi-squared one.
    const CellDoc& plain = *q->Cells()[0];
    EXPECT_NEAR(plain.param(1), 0.5011872f, 1e-6f);
    EXPECT_NEAR(plain.param(2), 0.5011872f, 1e-6f);
    EXPECT_EQ(plain.param(7), 0.5f);
    EXPECT_EQ(plain.param(8), 0.0f);
    EXPECT_NEAR(q->Cells()[1]->param(1), 0.3548134f, 1e-6f); // -6 dB
    // Cell 1 is the muted variation, so its parameter 8 is 1 where the plain cell's is 0.
    EXPECT_EQ(q->Cells()[1]->param(8), 1.0f);
    // Detune maps to 0.5 ± 0.5·sqrt(|cents|/1200): -300 gives 0.5 − 0.5·sqrt(0.25) = 0.25.
    EXPECT_NEAR(q->Cells()[2]->param(7), 0.25f, 1e-6f); // -300 cents
    EXPECT_NEAR(q->Cells()[4]->param(7), 0.5f + 0.5f * std::sqrt(10.0f / 1200.0f), 1e-6f);
}

} // namespace

} // namespace keygroupprogram_test
