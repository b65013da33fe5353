/*
 * Tests TagInfo's XML form, its change events, its comparison and its copying. Helpers write
 * through an XmlWriter into a memory buffer and read text back by routing the TagInfo element to
 * readObjectXml on a target. That target may be a new TagInfo or one already filled, so a
 * difference can be applied over a base. An Observer collects the codes of posted
 * TagInfoChangedEvents, so the setter tests can check which changes were announced and in what
 * order.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <functional>
#include <vector>

#include "dorvDoc/TagInfo.h"

namespace taginfo_test {

namespace {

// Runs the writer callback against an in-memory buffer and answers everything written to it.
QByteArray xmlOf(const std::function<void(XmlWriter&)>& write)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriter writer(&buffer);
    write(writer);
    return buffer.data();
}

QByteArray xmlOf(TagInfo& tags)
{
    return xmlOf([&](XmlWriter& w) { tags.writeXml(w); });
}

// A TagInfo read from the element text.
ref_ptr<TagInfo> read(const QByteArray& text, ref_ptr<TagInfo> into = new TagInfo)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    XmlReader reader(&buffer, false);
    // One handler sends the TagInfo element to readObjectXml on into, and end() closes the table.
    const XML::Handler table[] = {XML::Handler::call("TagInfo", &DocumentObject::readObjectXml, into.get()),
                                  XML::Handler::end()};
    reader.read(table, into.get());
    return into;
}

// Records only the codes of TagInfoChangedEvent, in posting order, and ignores every other event.
class Events : public Observer {
public:
    ErrorCode handle(ObservedSubject*, Event* event) override
    {
        if (auto* e = dynamic_cast<TagInfoChangedEvent*>(event))
            codes.push_back(e->code);
        return 0;
    }
    std::vector<int32_t> codes;
};

// Every value is set, instrument and keywords hold characters that XML must escape, and the tasks
// mix done and to-do entries.
ref_ptr<TagInfo> filled()
{
    ref_ptr<TagInfo> tags(new TagInfo);
    tags->uid = Uid{1, 2, 3, 4};
    tags->baseKey = 60;
    tags->detune = -12;
    tags->dynamicLevel = "mf";
    tags->status = 2;
    tags->instrument = "Grand <Piano>";
    tags->playstyle = "legato";
    tags->keywords = "warm & soft";
    tags->comment = "take 3";
    tags->tasks = {{"edit", false}, {"trim", true}, {"loop", false}};
    return tags;
}

TEST(TagInfo, WritesAndReadsEveryValue)
{
    ref_ptr<TagInfo> tags = filled();
    const QByteArray text = xmlOf(*tags);
    EXPECT_EQ(text, "<TagInfo>\n <uid>1:2:3:4</uid>\n <status>2</status>\n <baseKey>60</baseKey>\n"
                    " <detune>-12</detune>\n <dynamicLevel>mf</dynamicLevel>\n <playstyle>legato</playstyle>\n"
                    " <instrument>Grand &lt;Piano></instrument>\n <keywords>warm &amp; soft</keywords>\n"
                    " <comment>take 3</comment>\n <todo>edit;loop;</todo>\n <done>trim;</done>\n</TagInfo>\n");
    ref_ptr<TagInfo> back = read(text);
    EXPECT_TRUE(back->equals(tags));
    // equals leaves the uid out, so the uid is compared on its own.
    EXPECT_EQ(back->uid, tags->uid);
}

TEST(TagInfo, MissingBaseKeyReadsAsNoneAndStaysUnwritten)
{
    ref_ptr<TagInfo> tags = read("<TagInfo><status>1</status></TagInfo>");
    EXPECT_EQ(tags->baseKey, -1);
    // A base key of −1 means none, and the full write then leaves the element out.
    EXPECT_FALSE(xmlOf(*tags).contains("baseKey"));
}

TEST(TagInfo, TaskListsSkipEmptyPartsAndToDoWins)
{
    ref_ptr<TagInfo> tags = read("<TagInfo><todo>;;edit;;loop;</todo><done>;trim;edit</done></TagInfo>");
    const std::map<QString, bool> expected{{"edit", false}, {"loop", false}, {"trim", true}};
    // Empty parts between separators are skipped, and edit, listed both as to do and as done,
    // stays to do.
    EXPECT_EQ(tags->tasks, expected);
    EXPECT_TRUE(xmlOf(*tags).contains(" <todo>edit;loop;</todo>\n <done>trim;</done>\n"));

    // Reading again replaces the tasks.
    read("<TagInfo><todo>new</todo></TagInfo>", tags);
    EXPECT_EQ(tags->tasks, (std::map<QString, bool>{{"new", false}}));
}

TEST(TagInfo, SettersPostOnlyChanges)
{
    ref_ptr<TagInfo> tags(new TagInfo);
    Events events;
    tags->attach(&events);
    // A new TagInfo has base key 64, detune 0 and no instrument, so these calls change nothing and
    // post nothing.
    EXPECT_EQ(tags->setBaseKey(64), 0); // the value it has
    EXPECT_EQ(tags->setDetune(0), 0);
    tags->setInstrument("");
    EXPECT_TRUE(events.codes.empty());

    EXPECT_EQ(tags->setBaseKey(60), 0);
    EXPECT_EQ(tags->setDetune(5), 0);
    tags->setInstrument("Piano");
    tags->setPlaystyle("staccato");
    tags->setDynamicLevel("ff");
    tags->setDynamicLevel("ff");
    // There is one code per real change, in call order: base key 4, detune 5, instrument 0,
    // playstyle 1, dynamic level 7; the repeated "ff" adds none.
    EXPECT_EQ(events.codes, (std::vector<int32_t>{4, 5, 0, 1, 7}));
    EXPECT_EQ(tags->baseKey, 60);
    EXPECT_EQ(tags->dynamicLevel, "ff");
    // events is declared after tags and so is destroyed first; detaching keeps tags from holding a
    // destroyed observer.
    tags->detach(&events);
}

TEST(TagInfo, EqualsComparesValuesAndTasks)
{
    ref_ptr<TagInfo> tags = filled();
    EXPECT_TRUE(tags->equals(tags->copyTo(nullptr)));
    EXPECT_FALSE(tags->equals(nullptr));
    const std::vector<std::function<void(TagInfo&)>> changes = {
        [](TagInfo& t) { t.baseKey = 61; },
        [](TagInfo& t) { t.detune = 0; },
        [](TagInfo& t) { t.dynamicLevel = "p"; },
        [](TagInfo& t) { t.status = 0; },
        [](TagInfo& t) { t.instrument.clear(); },
        [](TagInfo& t) { t.playstyle = "x"; },
        [](TagInfo& t) { t.keywords = "x"; },
        [](TagInfo& t) { t.comment = "x"; },
        [](TagInfo& t) { t.tasks["trim"] = false; },
        [](TagInfo& t) { t.tasks.erase("edit"), t.tasks["other"] = false; }, // same size, other task
        [](TagInfo& t) { t.tasks["more"] = true; },
    };
    // Each change is made on its own fresh copy and must break equality in both directions.
    for (size_t i = 0; i < changes.size(); ++i) {
        ref_ptr<TagInfo> other = tags->copyTo(nullptr);
        changes[i](*other);
        EXPECT_FALSE(tags->equals(other)) << i;
        EXPECT_FALSE(other->equals(tags)) << i;
    }
}

TEST(TagInfo, CopyToKeepsTheTargetsUidAndPostsNothing)
{
    ref_ptr<TagInfo> tags = filled();
    ref_ptr<TagInfo> target(new TagInfo);
    const Uid targetUid = target->uid;
    Events events;
    target->attach(&events);
    EXPECT_EQ(tags->copyTo(target), target);
    EXPECT_TRUE(target->equals(tags));
    EXPECT_EQ(target->uid, targetUid);
    EXPECT_TRUE(events.codes.empty());
    target->detach(&events);

    // reset brings the target back to the values of a new TagInfo.
    target->reset();
    EXPECT_TRUE(target->equals(ref_ptr<TagInfo>(new TagInfo)));
}

// A difference read over a new TagInfo gives the whole TagInfo back, also
// when only one text differs: the base key and the tasks are always written.
TEST(TagInfo, ADifferenceCarriesWhatTheReaderResets)
{
    ref_ptr<TagInfo> base = filled();
    ref_ptr<TagInfo> changed = base->copyTo(nullptr);
    // copyTo(nullptr) gives the copy a uid of its own, so the base's uid is set here to make the
    // written uid known.
    changed->uid = base->uid;
    changed->instrument = "Upright";
    const QByteArray diff = xmlOf([&](XmlWriter& w) {
        w.startElement("TagInfo");
        changed->writeDiffAttributes(w, base);
        w.endElement();
    });
    // Status, detune and the other unchanged texts are left out; the uid, base key, instrument and
    // both task lists are written.
    EXPECT_EQ(diff, "<TagInfo>\n <uid>1:2:3:4</uid>\n <baseKey>60</baseKey>\n <instrument>Upright</instrument>\n"
                    " <todo>edit;loop;</todo>\n <done>trim;</done>\n</TagInfo>\n");
    ref_ptr<TagInfo> applied = read(diff, base->copyTo(nullptr));
    EXPECT_TRUE(applied->equals(changed));

    // No base key is written as -1, and read back as such.
    changed->baseKey = -1;
    const QByteArray none = xmlOf([&](XmlWriter& w) {
        w.startElement("TagInfo");
        changed->writeDiffAttributes(w, base);
        w.endElement();
    });
    // Unlike the full write, which omits a missing base key, the difference writes −1, so reading
    // it over a base clears that base's key.
    EXPECT_TRUE(none.contains("<baseKey>-1</baseKey>"));
    EXPECT_EQ(read(none, base->copyTo(nullptr))->baseKey, -1);
}

} // namespace

} // namespace taginfo_test
