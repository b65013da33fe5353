/*
 * Exercises the marker lists of a MarkerListParent through a test document of fixed length. The
 * cases cover sorted insertion with position checks, moving one marker, shifting every marker from
 * a position onward, removal and text edits, and the parent event each edit sends. Each case
 * builds a fresh parent with parentWith and attaches an EventRecorder, so the recorded indices
 * show exactly which markers an edit announced. Further tests cover the list's reader/writer spin
 * lock under threads, copy and equality, the XML round trip and refused loads. The rest check how
 * the parent owns and registers its lists, how lists behave once the parent is gone, and the
 * hasMarkersAfter check that guards shortening.
 */
#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <thread>
#include <vector>

#include "Doc/CommandManager.h"
#include "markertestsupport.h"

namespace markerlist_test {

using markertest::EventRecorder;
using markertest::TestParent;

namespace {

// Collects locators in index order so a whole list can be compared in one EXPECT_EQ; an empty list
// gives an empty vector.
std::vector<int32_t> locators(const TextMarkerList& list)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < list.MarkerCount(); ++i)
        out.push_back(list.Marker(i).Locator);
    return out;
}

// A parent of length 1000 whose text list holds markers at the given
// positions (texts "m<position>").
ref_ptr<TestParent> parentWith(const std::vector<int32_t>& positions, bool bounded = true)
{
    // The length of 1000 is the bound every range case below is measured against; bounded goes to
    // the text list only.
    ref_ptr<TestParent> parent(new TestParent(1000, bounded));
    for (int32_t p : positions)
        parent->TextMarkers()->_insertMarker(p, QString("m%1").arg(p));
    return parent;
}

// Table-driven: each row starts from a fresh parent holding 100, 200 and 300 and expects either
// the index the new marker lands at or an error code.
TEST(MarkerList, InsertKeepsOrderAndChecksPositions)
{
    struct Row {
        bool bounded;
        int32_t locator;
        int32_t result;
    };
    // Example: 150 lands at index 1 because 100 keeps index 0, and 1000 lands at index 3 after all
    // three. A position already taken gives OutOfRange, while a position beyond the length gives
    // InvalidArgument.
    const Row rows[] = {
        {true, 150, 1},                    // between 100 and 200
        {true, 0, 0},                      // before all
        {true, 1000, 3},                   // exactly the parent's length
        {true, 200, Err::OutOfRange},      // taken
        {true, 1001, Err::InvalidArgument},
        {false, 1001, Err::InvalidArgument}, // the length binds unbounded lists too
        {true, -1, Err::InvalidArgument},
        {false, -1, 0},                    // only bounded lists refuse negatives
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.bounded << " " << row.locator);
        ref_ptr<TestParent> parent = parentWith({100, 200, 300}, row.bounded);
        EventRecorder events(parent.get());
        ref_ptr<TextMarkerList> list = parent->TextMarkers();
        EXPECT_EQ(list->_insertMarker(row.locator, "new"), row.result);
        // A refusal must leave the list untouched and send no event; a success must announce
        // exactly the new index.
        if (row.result < 0) {
            EXPECT_EQ(locators(*list), (std::vector<int32_t>{100, 200, 300}));
            EXPECT_TRUE(events.entries.empty());
        } else {
            EXPECT_EQ(list->Marker(row.result).Locator, row.locator);
            EXPECT_EQ(list->Marker(row.result).Text, "new");
            EXPECT_EQ(list->MarkerCount(), 4);
            EXPECT_EQ(events.indices(), std::vector<int32_t>{row.result});
        }
    }
}

// Setting a locator re-sorts the marker; the result is its new index, and announced lists every
// index whose marker changed.
TEST(MarkerList, SetLocatorMovesAcrossNeighbours)
{
    struct Row {
        int32_t index;
        int32_t locator;
        int32_t result;
        std::vector<int32_t> after;
        std::vector<int32_t> announced;
    };
    // Example: moving index 0 to 250 passes 200, so 200 drops to index 0 and the moved marker
    // lands at 1, announcing 0 and 1. Moving index 2 to 50 shifts all three markers. Here a taken
    // position, a position beyond the length and a negative one all give OutOfRange; only a bad
    // index gives InvalidArgument.
    const std::vector<Row> rows = {
        {0, 250, 1, {200, 250, 300}, {0, 1}},
        {0, 300, Err::OutOfRange, {100, 200, 300}, {}},
        {0, 150, 0, {150, 200, 300}, {0}},
        {2, 50, 0, {50, 100, 200}, {0, 1, 2}},
        {1, 1000, 2, {100, 300, 1000}, {1, 2}},
        {1, 1001, Err::OutOfRange, {100, 200, 300}, {}}, // outside a bounded parent
        {1, -5, Err::OutOfRange, {100, 200, 300}, {}},
        {3, 50, Err::InvalidArgument, {100, 200, 300}, {}},
        {1, 200, 1, {100, 200, 300}, {}}, // unchanged: no event
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.index << " -> " << row.locator);
        ref_ptr<TestParent> parent = parentWith({100, 200, 300});
        EventRecorder events(parent.get());
        ref_ptr<TextMarkerList> list = parent->TextMarkers();
        EXPECT_EQ(list->_setMarkerLocator(row.index, row.locator), row.result);
        EXPECT_EQ(locators(*list), row.after);
        EXPECT_EQ(events.indices(), row.announced);
        // Only a success makes the result an index that holds the moved marker.
        if (row.result >= 0) {
            EXPECT_EQ(list->Marker(row.result).Locator, row.locator);
        }
    }
    // The moved marker keeps its text.
    ref_ptr<TestParent> parent = parentWith({100, 200, 300});
    // The rows compared locators only; this checks that the text travels with the marker to its
    // new index.
    ASSERT_EQ(parent->TextMarkers()->_setMarkerLocator(0, 250), 1);
    EXPECT_EQ(parent->TextMarkers()->Marker(1).Text, "m100");

    // An unbounded list accepts positions outside the parent.
    ref_ptr<TestParent> track = parentWith({100, 200}, false);
    // 5000 lies beyond the length of 1000, yet it is accepted because the text list was made
    // unbounded.
    EXPECT_EQ(track->TextMarkers()->_setMarkerLocator(0, 5000), 1);
    EXPECT_EQ(locators(*track->TextMarkers()), (std::vector<int32_t>{200, 5000}));
}

// _moveMarkers(position, delta) shifts every marker at or after position by delta, as the row
// starting at 100 shows.
TEST(MarkerList, MoveMarkersShiftsTheTail)
{
    struct Row {
        std::vector<int32_t> before;
        int32_t position;
        int32_t delta;
        int32_t result;
        std::vector<int32_t> after;
        std::vector<int32_t> announced;
    };
    // With a negative delta, a marker in [position + delta, position) refuses the move: 150 - 60
    // gives 90..149, which holds 100. With -40 the span 110..149 is empty, so 200 becomes 160.
    // Moving 950 by 60 reaches 1010 and gives MarkersOutside, but by 50 it reaches exactly 1000.
    // InvalidArgument follows when position + delta drops below 0, when position exceeds the
    // length, or when position + delta exceeds it, even with no marker after 990.
    const std::vector<Row> rows = {
        {{100, 200}, 150, -60, Err::MarkersInRange, {100, 200}, {}}, // 100 lies in 90..149
        {{100, 200}, 150, -40, 0, {100, 160}, {1}},
        {{100, 200, 300}, 100, 50, 0, {150, 250, 350}, {0, 1, 2}},
        {{100, 200}, 250, 10, 0, {100, 200}, {}},   // after the last marker
        {{100, 200}, 50, 0, 0, {100, 200}, {}},     // no delta
        {{}, 50, 10, 0, {}, {}},                    // empty
        {{100, 950}, 500, 60, Err::MarkersOutside, {100, 950}, {}},
        {{100, 950}, 500, 50, 0, {100, 1000}, {1}}, // the last one may reach the end
        {{100}, 50, -60, Err::InvalidArgument, {100}, {}},   // target before 0
        {{100}, 1001, -10, Err::InvalidArgument, {100}, {}}, // position beyond the parent
        {{100}, 990, 20, Err::InvalidArgument, {100}, {}},   // target beyond the parent
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.position << " by " << row.delta);
        ref_ptr<TestParent> parent = parentWith(row.before);
        EventRecorder events(parent.get());
        EXPECT_EQ(parent->TextMarkers()->_moveMarkers(row.position, row.delta), row.result);
        EXPECT_EQ(locators(*parent->TextMarkers()), row.after);
        EXPECT_EQ(events.indices(), row.announced);
    }
    // An unbounded list may move markers past the parent's ends.
    ref_ptr<TestParent> track = parentWith({100, 950}, false);
    // Traced: 950 + 600 gives 1550; shifting everything from 0 by -200 then gives 100 → -100 and
    // 1550 → 1350.
    EXPECT_EQ(track->TextMarkers()->_moveMarkers(500, 600), 0);
    EXPECT_EQ(track->TextMarkers()->_moveMarkers(0, -200), 0);
    EXPECT_EQ(locators(*track->TextMarkers()), (std::vector<int32_t>{-100, 1350}));
    // Adding INT32_MAX to 1350 would exceed the int32 range; the expected answer is
    // MarkersOutside.
    EXPECT_EQ(track->TextMarkers()->_moveMarkers(1000, INT32_MAX), Err::MarkersOutside);
}

// Index 3 is one past the last of the three markers, so every edit below refuses it and announces
// nothing.
TEST(MarkerList, RemoveAndSetText)
{
    ref_ptr<TestParent> parent = parentWith({100, 200, 300});
    ref_ptr<TextMarkerList> list = parent->TextMarkers();
    EventRecorder events(parent.get());

    EXPECT_EQ(list->_removeMarker(3), Err::InvalidArgument);
    EXPECT_EQ(list->_removeMarker(-1), Err::InvalidArgument);
    EXPECT_EQ(list->_setMarkerText(3, "x"), Err::InvalidArgument);
    EXPECT_TRUE(events.entries.empty());

    EXPECT_EQ(list->_removeMarker(2), 0);
    EXPECT_EQ(locators(*list), (std::vector<int32_t>{100, 200}));
    EXPECT_EQ(list->_setMarkerText(1, "renamed"), 0);
    EXPECT_EQ(list->_setMarkerText(1, "renamed"), 0); // unchanged: no event
    EXPECT_EQ(list->Marker(1).Text, "renamed");
    // Removing index 2 announces 2 and the first rename announces 1; the identical second rename
    // adds nothing. Removals use the same "text" event kind as edits.
    EXPECT_EQ(events.indices(), (std::vector<int32_t>{2, 1}));
    for (const auto& e : events.entries)
        EXPECT_EQ(e.kind, "text");

    // Accessors outside the list answer an empty marker.
    EXPECT_EQ(list->Marker(7).Locator, 0);
    EXPECT_TRUE(list->Marker(-1).Text.isEmpty());
}

TEST(MarkerList, EventsGoToTheParentAfterTheLockIsReleased)
{
    ref_ptr<TestParent> parent = parentWith({});
    ref_ptr<TextMarkerList> list = parent->TextMarkers();
    EventRecorder parentEvents(parent.get());

    // Observers of the list itself hear nothing.
    struct Counter : Observer {
        ErrorCode handle(ObservedSubject*, Event*) override
        {
            ++count;
            return 0;
        }
        int count = 0;
    } listObserver;
    list->attach(&listObserver);

    list->_insertMarker(10, "a");
    list->_insertMarker(20, "b");
    list->_setMarkerLocator(0, 30);
    list->_setMarkerText(0, "c");
    list->_moveMarkers(0, 5);
    list->_removeMarker(0);
    list->detach(&listObserver);

    EXPECT_EQ(listObserver.count, 0);
    // The eight events are traced as follows: the two inserts give 2. Moving 10 to 30 passes 20,
    // which announces 0 and 1 (4). The rename gives 5. Shifting both markers by 5 gives 7, and the
    // removal gives 8.
    ASSERT_EQ(parentEvents.entries.size(), 8u);
    // EventRecorder tries to write-lock all three lists during delivery, so listsUnlocked shows
    // that no list lock was still held when the parent notified.
    for (const auto& e : parentEvents.entries)
        EXPECT_TRUE(e.listsUnlocked) << "event for index " << e.index;
}

// lockState gives the reader count while read-locked, -1 while write-locked and 0 when free, as
// asserted below.
TEST(MarkerList, SpinLockLetsReadersNestAndExcludesWriters)
{
    ref_ptr<TestParent> parent = parentWith({100});
    ref_ptr<TextMarkerList> list = parent->TextMarkers();

    list->lockRead();
    list->lockRead(); // a reader may take it again
    EXPECT_EQ(list->lockState(), 2);
    EXPECT_FALSE(list->tryLockWrite());
    // hasMarkersInRange takes a read lock of its own, which must succeed while two reads are
    // already held.
    EXPECT_TRUE(list->hasMarkersInRange(100, 1)); // a locked query nests too
    list->unlockRead();
    // One reader still holds the lock, so a writer is still refused.
    EXPECT_FALSE(list->tryLockWrite());
    list->unlockRead();

    ASSERT_TRUE(list->tryLockWrite());
    EXPECT_EQ(list->lockState(), -1);
    EXPECT_FALSE(list->tryLockRead());
    EXPECT_FALSE(list->tryLockWrite()); // a writer may not nest
    list->unlockWrite();
    EXPECT_EQ(list->lockState(), 0);

    // A writer on another thread waits until the last reader is gone.
    list->lockRead();
    std::atomic<bool> inserted{false};
    // _insertMarker takes the write lock, so this thread has to wait until the main thread's read
    // lock is released.
    std::thread writer([&] {
        list->_insertMarker(200, "w");
        inserted = true;
    });
    // The yields give the writer time to run; had the lock let it through, inserted would already
    // be true.
    for (int i = 0; i < 2000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(inserted.load());
    EXPECT_EQ(list->MarkerCount(), 1);
    list->unlockRead();
    writer.join();
    EXPECT_EQ(list->MarkerCount(), 2);
    // Once the writer has finished, no lock may remain held.
    EXPECT_EQ(list->lockState(), 0);
}

// Three threads copy the list again and again while the main thread inserts and removes; each copy
// is checked for strictly increasing locators, which a copy taken in the middle of an edit could
// break.
TEST(MarkerList, ConcurrentReadersAndAWriterKeepTheListConsistent)
{
    ref_ptr<TestParent> parent = parentWith({});
    ref_ptr<TextMarkerList> list = parent->TextMarkers();
    std::atomic<bool> stop{false};
    std::atomic<int> inconsistent{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                // A fresh list with no parent serves as the copy target.
                ref_ptr<TextMarkerList> copy(new TextMarkerList(nullptr, true));
                list->copyTo(copy); // under the source's reader lock
                for (int32_t i = 1; i < copy->MarkerCount(); ++i)
                    if (copy->Marker(i - 1).Locator >= copy->Marker(i).Locator)
                        inconsistent.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    }
    // Edit until the readers have copied the list a good number of times.
    for (int round = 0; round < 200 || reads.load() < 300; ++round) {
        list->_insertMarker((round * 37) % 1000, "x");
        // Every third round also removes the first marker, so the list both grows and shrinks
        // under the readers.
        if (round % 3 == 0 && list->MarkerCount() > 0)
            list->_removeMarker(0);
    }
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_EQ(list->lockState(), 0);
}

TEST(MarkerList, CopyAndEquals)
{
    ref_ptr<TestParent> parent = parentWith({100, 200});
    ref_ptr<TestParent> other = parentWith({}, false);
    ref_ptr<TextMarkerList> source = parent->TextMarkers();
    ref_ptr<TextMarkerList> target = other->TextMarkers();
    EventRecorder events(other.get());

    EXPECT_FALSE(source->equals(target));
    EXPECT_EQ(source->copyTo(target), 0);
    EXPECT_TRUE(events.entries.empty()); // copying announces nothing
    // Boundedness is copied too: the target's parent made its text list unbounded, yet after
    // copyTo it reports bounded.
    EXPECT_TRUE(target->isBounded());
    EXPECT_TRUE(source->equals(target));
    EXPECT_TRUE(target->equals(source));
    EXPECT_TRUE(source->equals(source));
    // A null target is never equal and cannot be copied to; copying a list onto itself returns 0
    // and keeps both markers.
    EXPECT_FALSE(source->equals(nullptr));
    EXPECT_EQ(source->copyTo(nullptr), Err::InvalidArgument);
    EXPECT_EQ(source->copyTo(source), 0);
    EXPECT_EQ(source->MarkerCount(), 2);

    // Equality compares texts as well as locators; a difference in either makes the lists unequal.
    target->_setMarkerText(1, "changed");
    EXPECT_FALSE(source->equals(target));
    source->copyTo(target);
    target->_setMarkerLocator(1, 201);
    EXPECT_FALSE(source->equals(target));
}

TEST(MarkerList, XmlRoundTrip)
{
    ref_ptr<TestParent> parent = parentWith({});
    // The text mixes XML special characters, the CDATA end sequence and non-ASCII bytes in UTF-8,
    // so escaping is checked in both directions.
    const QString awkward = QString::fromUtf8("a <b> & \"c\" ]]> \xC3\xA9 | d");
    parent->TextMarkers()->_insertMarker(0, awkward);
    parent->TextMarkers()->_insertMarker(1000, "end");
    const QByteArray xml = markertest::xmlOf(*parent);
    EXPECT_TRUE(xml.contains("<TextMarkerList>"));
    EXPECT_TRUE(xml.contains("<Locator>1000</Locator>"));
    // The expected output escapes <, & and quotes, but > only after ]]: the > after b stays as it
    // is.
    EXPECT_TRUE(xml.contains("&lt;b> &amp; &quot;c&quot; ]]&gt;"));

    // The new parent has no seeded markers, so everything compared afterwards comes from the XML.
    ref_ptr<TestParent> loaded(new TestParent(1000));
    EventRecorder events(loaded.get());
    ASSERT_EQ(markertest::readInto(*loaded, xml), 0);
    EXPECT_TRUE(loaded->TextMarkers()->equals(parent->TextMarkers()));
    // The uid is read back as well, so the loaded list carries the saved uid.
    EXPECT_EQ(loaded->TextMarkers()->uid, parent->TextMarkers()->uid);
    EXPECT_EQ(loaded->TextMarkers()->Marker(0).Text, awkward);
}

// A load fails with the code that insertion gives: a duplicate locator gives OutOfRange, and 1001
// beyond the length of 1000 gives InvalidArgument.
TEST(MarkerList, XmlLoadFailsOnRefusedMarkers)
{
    const QByteArray duplicate = "<TestDoc><TextMarkerList>"
                                 "<Marker><Locator>5</Locator><Text>a</Text></Marker>"
                                 "<Marker><Locator>5</Locator><Text>b</Text></Marker>"
                                 "</TextMarkerList></TestDoc>";
    ref_ptr<TestParent> parent(new TestParent(1000));
    EXPECT_EQ(markertest::readInto(*parent, duplicate), Err::OutOfRange);

    const QByteArray outside = "<TestDoc><TextMarkerList>"
                               "<Marker><Locator>1001</Locator></Marker>"
                               "</TextMarkerList></TestDoc>";
    ref_ptr<TestParent> other(new TestParent(1000));
    EXPECT_EQ(markertest::readInto(*other, outside), Err::InvalidArgument);

    // A marker without values sits at 0 with an empty text.
    const QByteArray bare = "<TestDoc><TextMarkerList><Marker/></TextMarkerList></TestDoc>";
    ref_ptr<TestParent> third(new TestParent(1000));
    ASSERT_EQ(markertest::readInto(*third, bare), 0);
    ASSERT_EQ(third->TextMarkers()->MarkerCount(), 1);
    EXPECT_EQ(third->TextMarkers()->Marker(0).Locator, 0);
    EXPECT_TRUE(third->TextMarkers()->Marker(0).Text.isEmpty());
}

TEST(MarkerListParent, OwnsItsListsAndRegistersThem)
{
    ref_ptr<TestParent> parent(new TestParent(500));
    ASSERT_TRUE(parent->TextMarkers());
    ASSERT_TRUE(parent->VolMarkers());
    ASSERT_TRUE(parent->PanMarkers());
    // There is no extra volume list until one is set; VolumeMarkerListCount counts the volume and
    // pan lists, and index 2 gives null.
    EXPECT_FALSE(parent->ExtraVolumeMarkers());
    EXPECT_EQ(parent->TextMarkers()->parent(), parent.get());
    EXPECT_EQ(parent->VolumeMarkerListCount(), 2);
    EXPECT_EQ(parent->VolumeMarkers(0), parent->VolMarkers());
    EXPECT_EQ(parent->VolumeMarkers(1).get(), parent->PanMarkers().get());
    EXPECT_FALSE(parent->VolumeMarkers(2));
    EXPECT_EQ(parent->Pan(), 0.0f);

    ref_ptr<TmpVolumeMarkerList> extra(new TmpVolumeMarkerList);
    // Setting the extra list makes this parent its parent.
    parent->setExtraVolumeMarkers(extra);
    EXPECT_EQ(extra->parent(), parent.get());

    CommandManager manager;
    // registerUids writes into _uidMap, so the test creates the map first and resets it at the
    // end.
    manager._uidMap = std::make_unique<CommandManager::UidMap>();
    parent->registerUids(&manager);
    const CommandManager::UidMap& map = *manager._uidMap;
    // The four entries are the parent and its text, volume and pan lists.
    EXPECT_EQ(map.size(), 4u); // the extra list is not registered
    EXPECT_EQ(map.at(parent->uid).get(), parent.get());
    EXPECT_EQ(map.at(parent->TextMarkers()->uid).get(), parent->TextMarkers().get());
    EXPECT_EQ(map.at(parent->VolMarkers()->uid).get(), parent->VolMarkers().get());
    EXPECT_EQ(map.at(parent->PanMarkers()->uid).get(), parent->PanMarkers().get());
    EXPECT_EQ(map.count(extra->uid), 0u);
    manager._uidMap.reset();
}

TEST(MarkerListParent, ListsThatOutliveTheirParentRefuseInsteadOfCrashing)
{
    ref_ptr<TextMarkerList> text;
    ref_ptr<VolumeMarkerList> volume;
    ref_ptr<VolumeMarkerList> extra(new TmpVolumeMarkerList);
    {
        ref_ptr<TestParent> parent = parentWith({100});
        parent->setExtraVolumeMarkers(extra);
        text = parent->TextMarkers();
        volume = parent->VolMarkers();
        volume->_addMarker(50, 0.5f, 0);
    }
    // After the parent's scope has ended, each list still held reports a null parent.
    EXPECT_EQ(text->parent(), nullptr);
    EXPECT_EQ(volume->parent(), nullptr);
    EXPECT_EQ(extra->parent(), nullptr);
    // Edits that need the parent's length refuse with InvalidArgument; ValueAt is expected to give
    // 0 here.
    EXPECT_EQ(text->_insertMarker(10, "late"), Err::InvalidArgument);
    EXPECT_EQ(text->_moveMarkers(0, 10), Err::InvalidArgument);
    EXPECT_EQ(volume->ValueAt(10), 0.0f);
    // Reading what is there still works.
    EXPECT_EQ(text->MarkerCount(), 1);
    // Removal needs no parent and still succeeds.
    EXPECT_EQ(text->_removeMarker(0), 0);
}

TEST(MarkerListParent, MarkersAtTheOldEndBlockShortening)
{
    // A document of 1000 samples that is to end at 900: every marker after
    // 900 would be left behind, the one at the old end (1000) included.
    struct Row {
        const char* list;
        int32_t locator;
        bool blocks;
    };
    const Row rows[] = {
        {"text", 1000, true}, {"text", 901, true},   {"text", 900, false},
        {"volume", 1000, true}, {"volume", 900, false}, {"pan", 1000, true},
        {"pan", 899, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.list << " at " << row.locator);
        ref_ptr<TestParent> parent(new TestParent(1000));
        if (std::string(row.list) == "text")
            ASSERT_GE(parent->TextMarkers()->_insertMarker(row.locator, "t"), 0);
        else if (std::string(row.list) == "volume")
            ASSERT_GE(parent->VolMarkers()->_addMarker(row.locator, 0.5f, 0), 0);
        else
            ASSERT_GE(parent->PanMarkers()->_addMarker(row.locator, 0.5f, 0), 0);
        // Only a marker strictly after 900 blocks, in any of the three lists; markers at 900 or
        // 899 do not.
        EXPECT_EQ(parent->hasMarkersAfter(900), row.blocks);
    }
}

} // namespace

} // namespace markerlist_test
