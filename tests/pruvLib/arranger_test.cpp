// Arranger and clipboard: list mutators with their events and codes,
// observation of the elements, XML; the command base's display text.

#include <gtest/gtest.h>

#include <QBuffer>
#include <functional>
#include <string>
#include <vector>

#include "Doc/ArrangerDoc.h"
#include "Doc/ClipXml.h"
#include "Doc/ClipboardDoc.h"
#include "Doc/Command.h"
#include "Doc/CommandRegistry.h"
#include "Doc/LibraryContext.h"
#include "LibraryStateScope.h"
#include "markertestsupport.h"

namespace arranger_test {

namespace {

using Names = std::vector<std::string>;

// Names the list events of a container, and checks that a Remove event
// still finds its element at its index.
template <class Container>
class ListEvents : public Observer {
public:
    // Attaching in the constructor and detaching in the destructor limits the log to events sent
    // while it lives; the tests declare it after setting up the container, so the setup's own
    // additions are not recorded, and the container is released only after the log.
    explicit ListEvents(Container* container) : container(container) { container->attach(this); }
    ~ListEvents() { container->detach(this); }

    // Each recognized event type appends one name to events, and any other event is ignored; the
    // answer is 0 in every case.
    ErrorCode handle(ObservedSubject*, Event* event) override
    {
        auto n = [](int32_t v) { return std::to_string(v); };
        // An added or removed event that carries no element gets " null" appended to its name, so
        // it fails to match the expected lists.
        if (auto* e = dynamic_cast<AddedTrackEvent*>(event))
            events.push_back("added " + n(e->index) + (e->track ? "" : " null"));
        else if (auto* e = dynamic_cast<RemoveTrackEvent*>(event)) {
            events.push_back("remove " + n(e->index));
            // A Remove event must arrive while its element is still the container's child at that
            // index; once one arrives too late, stillThere stays false for the rest of the case.
            stillThere = stillThere && child(e->index) == e->track.get();
        } else if (auto* e = dynamic_cast<RemovedTrackEvent*>(event))
            events.push_back("removed " + n(e->index) + (e->track ? "" : " null"));
        else if (auto* e = dynamic_cast<AddedClipEvent*>(event))
            events.push_back("added " + n(e->index) + (e->clip ? "" : " null"));
        else if (auto* e = dynamic_cast<RemoveClipEvent*>(event)) {
            events.push_back("remove " + n(e->index));
            stillThere = stillThere && child(e->index) == e->clip.get();
        } else if (auto* e = dynamic_cast<ClipMovedEvent*>(event))
            events.push_back("moved " + n(e->oldIndex) + " " + n(e->newIndex) + " " + n(e->locator));
        else if (dynamic_cast<ChildChangedEvent*>(event))
            events.push_back("child");
        return 0;
    }

    // Looks up the container's current element at the event's index, for comparison with the
    // element the Remove event carries.
    DocumentObject* child(int32_t index) { return container->child(index).get(); }

    Container* container;
    Names events;
    // Starts true and is only ever ANDed with the per-event check, so one mismatch anywhere in a
    // case is enough to fail it.
    bool stillThere = true;
};

// The names of a container's elements, in order.
Names order(DocumentObject& container, const std::vector<std::pair<DocumentObject*, std::string>>& names)
{
    // An element missing from names shows up as "?" and so fails the comparison; if an object is
    // listed twice, the later name wins.
    Names out;
    for (int i = 0; i < container.childCount(); ++i) {
        const DocumentObject* element = container.child(i).get();
        std::string name = "?";
        for (const auto& [object, n] : names)
            if (object == element)
                name = n;
        out.push_back(name);
    }
    return out;
}

} // namespace

TEST(Arranger, TrackListMutators)
{
    // call receives an extra track that is not in the list; rc, order and events are what the call
    // must answer, what the list must hold afterwards and what the log must record.
    struct Case {
        const char* name;
        std::function<ErrorCode(ArrangerDoc&, ref_ptr<TrackDoc> extra)> call;
        ErrorCode rc;
        Names order;
        Names events;
    };
    // When expected is null, the removal must answer no track and the lambda returns 0. Otherwise
    // it returns 0 only when the removed track has that name, so every removal case expects rc 0
    // and a wrong or missing track shows up as -1.
    auto removed = [](int32_t index, const char* expected) {
        return [index, expected](ArrangerDoc& a, ref_ptr<TrackDoc>) -> ErrorCode {
            ref_ptr<TrackDoc> track = a._removeTrack(index);
            if (!expected)
                return track ? -1 : 0;
            return track && track->Name() == expected ? 0 : -1;
        };
    };
    // Valid insert indices run from 0 to the count, so 3 appends to the three-track list. Index 4,
    // -1 or a null track is refused with InvalidArgument and sends no event. Out-of-range removals
    // answer null, also with no event.
    const Case cases[] = {
        {"insert first", [](ArrangerDoc& a, ref_ptr<TrackDoc> t) { return a._addTrack(t, 0); }, 0,
         {"X", "T0", "T1", "T2"}, {"added 0"}},
        {"insert middle", [](ArrangerDoc& a, ref_ptr<TrackDoc> t) { return a._addTrack(t, 2); }, 0,
         {"T0", "T1", "X", "T2"}, {"added 2"}},
        {"append at the count", [](ArrangerDoc& a, ref_ptr<TrackDoc> t) { return a._addTrack(t, 3); }, 0,
         {"T0", "T1", "T2", "X"}, {"added 3"}},
        {"insert beyond", [](ArrangerDoc& a, ref_ptr<TrackDoc> t) { return a._addTrack(t, 4); },
         Err::InvalidArgument, {"T0", "T1", "T2"}, {}},
        {"insert negative", [](ArrangerDoc& a, ref_ptr<TrackDoc> t) { return a._addTrack(t, -1); },
         Err::InvalidArgument, {"T0", "T1", "T2"}, {}},
        {"insert null", [](ArrangerDoc& a, ref_ptr<TrackDoc>) { return a._addTrack(nullptr, 0); },
         Err::InvalidArgument, {"T0", "T1", "T2"}, {}},
        {"remove first", removed(0, "T0"), 0, {"T1", "T2"}, {"remove 0", "removed 0"}},
        {"remove last", removed(2, "T2"), 0, {"T0", "T1"}, {"remove 2", "removed 2"}},
        {"remove beyond", removed(3, nullptr), 0, {"T0", "T1", "T2"}, {}},
        {"remove negative", removed(-1, nullptr), 0, {"T0", "T1", "T2"}, {}},
    };
    // Each case starts from a fresh arranger holding T0, T1 and T2 at indices 0 to 2. X is named
    // only so that it can be found if a call inserts it.
    for (const Case& c : cases) {
        ref_ptr<ArrangerDoc> arranger(new ArrangerDoc);
        std::vector<std::pair<DocumentObject*, std::string>> names;
        for (int i = 0; i < 3; ++i) {
            ref_ptr<TrackDoc> track(new TrackDoc);
            track->_setName(QString("T%1").arg(i));
            ASSERT_EQ(arranger->_addTrack(track, i), 0);
            names.emplace_back(track.get(), "T" + std::to_string(i));
        }
        ref_ptr<TrackDoc> extra(new TrackDoc);
        extra->_setName("X");
        names.emplace_back(extra.get(), "X");
        ListEvents<ArrangerDoc> log(arranger.get());

        EXPECT_EQ(c.call(*arranger, extra), c.rc) << c.name;
        EXPECT_EQ(order(*arranger, names), c.order) << c.name;
        EXPECT_EQ(log.events, c.events) << c.name;
        EXPECT_TRUE(log.stillThere) << c.name;
        // A refused track is not kept.
        if (c.rc != 0) {
            EXPECT_EQ(extra->refCount(), 1) << c.name;
        }
        // The count must agree with the elements walked by order.
        EXPECT_EQ(arranger->trackCount(), int32_t(c.order.size())) << c.name;
    }
}

TEST(Arranger, RemovingTheOnlyTrackAndObservation)
{
    ref_ptr<ArrangerDoc> arranger(new ArrangerDoc);
    ref_ptr<TrackDoc> track(new TrackDoc);
    ASSERT_EQ(arranger->_addTrack(track, 0), 0);
    // Track answers null for indices past the end and for negative ones, rather than failing.
    EXPECT_EQ(arranger->Track(0), track);
    EXPECT_EQ(arranger->Track(1), nullptr);
    EXPECT_EQ(arranger->Track(-1), nullptr);
    ListEvents<ArrangerDoc> log(arranger.get());

    // A track's change reaches the arranger's observers.
    track->_setGain(0.5f);
    EXPECT_EQ(log.events, Names{"child"});

    log.events.clear();
    ref_ptr<TrackDoc> removed = arranger->_removeTrack(0);
    EXPECT_EQ(removed, track);
    EXPECT_EQ(log.events, (Names{"remove 0", "removed 0"}));
    EXPECT_EQ(arranger->trackCount(), 0);
    // After removal the arranger no longer observes the track, so the later gain change logs
    // nothing.
    EXPECT_EQ(track->observerCount(), 0);
    log.events.clear();
    track->_setGain(0.25f);
    EXPECT_TRUE(log.events.empty());
}

TEST(Arranger, DestructionStopsObservingTheTracks)
{
    ref_ptr<TrackDoc> track(new TrackDoc);
    {
        ref_ptr<ArrangerDoc> arranger(new ArrangerDoc);
        ASSERT_EQ(arranger->_addTrack(track, 0), 0);
        // A track held at two indices is observed once. Removing one occurrence keeps that
        // observation, because the track is still held at the other index.
        ASSERT_EQ(arranger->_addTrack(track, 1), 0); // held twice, observed once
        EXPECT_EQ(track->observerCount(), 1);
        ASSERT_NE(arranger->_removeTrack(0), nullptr);
        EXPECT_EQ(track->observerCount(), 1);
    }
    // Destroying the arranger detaches it from the track and releases both of its references,
    // leaving the test's own reference as the only one.
    EXPECT_EQ(track->observerCount(), 0);
    track->_setName("still fine");
    EXPECT_EQ(track->refCount(), 1);
}

TEST(ClipBoard, ClipListMutators)
{
    struct Case {
        const char* name;
        std::function<ErrorCode(ClipBoardDoc&, ref_ptr<ClipDoc> extra)> call;
        ErrorCode rc;
        Names order;
        Names events;
    };
    // to is an insertion point counted in the list before the move: in 0 to 2, C0 lands before the
    // old C2, and in 0 to 3 it lands at the end.
    auto move = [](int32_t from, int32_t to) {
        return [from, to](ClipBoardDoc& b, ref_ptr<ClipDoc>) { return b._moveClip(from, to); };
    };
    auto add = [](int32_t index) {
        return [index](ClipBoardDoc& b, ref_ptr<ClipDoc> clip) { return b._addClip(index, clip); };
    };
    // Works like the arranger's removal helper: a null expected means no clip may be answered, and
    // otherwise the removed clip's title must match.
    auto remove = [](int32_t index, const char* expected) {
        return [index, expected](ClipBoardDoc& b, ref_ptr<ClipDoc>) -> ErrorCode {
            ref_ptr<ClipDoc> clip = b._removeClip(index);
            if (!expected)
                return clip ? -1 : 0;
            return clip && clip->Title() == expected ? 0 : -1;
        };
    };
    // Moves accept destinations from 0 to the count, and a move onto the same index sends no
    // event. A clip removal logs only "remove", with no "removed" event after it, unlike a track
    // removal.
    const Case cases[] = {
        {"move first before the last", move(0, 2), 0, {"C1", "C0", "C2"}, {"moved 0 2 0"}},
        {"move first to the end", move(0, 3), 0, {"C1", "C2", "C0"}, {"moved 0 3 0"}},
        {"move last to the front", move(2, 0), 0, {"C2", "C0", "C1"}, {"moved 2 0 0"}},
        {"move onto itself", move(1, 1), 0, {"C0", "C1", "C2"}, {}},
        {"move from beyond", move(3, 0), Err::InvalidArgument, {"C0", "C1", "C2"}, {}},
        {"move from negative", move(-1, 0), Err::InvalidArgument, {"C0", "C1", "C2"}, {}},
        {"move to beyond", move(0, 4), Err::InvalidArgument, {"C0", "C1", "C2"}, {}},
        {"move to negative", move(0, -1), Err::InvalidArgument, {"C0", "C1", "C2"}, {}},
        {"insert first", add(0), 0, {"X", "C0", "C1", "C2"}, {"added 0"}},
        {"append at the count", add(3), 0, {"C0", "C1", "C2", "X"}, {"added 3"}},
        {"insert beyond", add(4), Err::InvalidArgument, {"C0", "C1", "C2"}, {}},
        {"insert negative", add(-1), Err::InvalidArgument, {"C0", "C1", "C2"}, {}},
        {"insert null", [](ClipBoardDoc& b, ref_ptr<ClipDoc>) { return b._addClip(0, nullptr); },
         Err::InvalidArgument, {"C0", "C1", "C2"}, {}},
        {"remove middle", remove(1, "C1"), 0, {"C0", "C2"}, {"remove 1"}},
        {"remove beyond", remove(3, nullptr), 0, {"C0", "C1", "C2"}, {}},
        {"remove negative", remove(-1, nullptr), 0, {"C0", "C1", "C2"}, {}},
    };
    for (const Case& c : cases) {
        ref_ptr<ClipBoardDoc> board(new ClipBoardDoc);
        std::vector<std::pair<DocumentObject*, std::string>> names;
        for (int i = 0; i < 3; ++i) {
            ref_ptr<ClipDoc> clip(new ClipDoc);
            clip->_setTitle(QString("C%1").arg(i));
            ASSERT_EQ(board->_addClip(i, clip), 0);
            names.emplace_back(clip.get(), "C" + std::to_string(i));
        }
        ref_ptr<ClipDoc> extra(new ClipDoc);
        // extra has no title; it is named X only in the lookup used by order.
        names.emplace_back(extra.get(), "X");
        ListEvents<ClipBoardDoc> log(board.get());

        EXPECT_EQ(c.call(*board, extra), c.rc) << c.name;
        EXPECT_EQ(order(*board, names), c.order) << c.name;
        EXPECT_EQ(log.events, c.events) << c.name;
        EXPECT_TRUE(log.stillThere) << c.name;
        if (c.rc != 0) {
            EXPECT_EQ(extra->refCount(), 1) << c.name;
        }
    }
}

TEST(ClipBoard, IndexOfAndObservation)
{
    ref_ptr<ClipBoardDoc> board(new ClipBoardDoc);
    ref_ptr<ClipDoc> clip(new ClipDoc);
    ref_ptr<ClipDoc> elsewhere(new ClipDoc);
    ASSERT_EQ(board->_addClip(0, clip), 0);
    // indexOf answers -1 for a clip the board does not hold, and Clip answers null past the end.
    EXPECT_EQ(board->indexOf(clip.get()), 0);
    EXPECT_EQ(board->indexOf(elsewhere.get()), -1);
    EXPECT_EQ(board->Clip(1), nullptr);

    ListEvents<ClipBoardDoc> log(board.get());
    clip->_setGain(0.5f);
    EXPECT_EQ(log.events, Names{"child"});
    ASSERT_EQ(board->_removeClip(0), clip);
    // Removal stops the board observing the clip, so its next change logs nothing.
    EXPECT_EQ(clip->observerCount(), 0);
    log.events.clear();
    clip->_setGain(0.25f);
    EXPECT_TRUE(log.events.empty());
}

namespace {

// Reads xml from an in-memory buffer. The handler table calls document's readObjectXml for an
// element named elementName and is closed by the end entry.
template <class Document>
void readBack(Document& document, const char* elementName, const QByteArray& xml)
{
    QByteArray text = xml;
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    XmlReader reader(&buffer, true);
    const XML::Handler table[] = {XML::Handler::call(elementName, &DocumentObject::readObjectXml, &document),
                                  XML::Handler::end()};
    reader.read(table, &document);
}

} // namespace

TEST(Arranger, XmlKeepsTracksAndDucking)
{
    // The creator for "Clip" elements is registered before the board's XML is read back.
    registerDocumentType("Clip", &createClipDocFromXml);
    ref_ptr<ArrangerDoc> arranger(new ArrangerDoc);
    arranger->duckingOn = true;
    arranger->duckingLevel = 0.25f;
    arranger->duckingLength = 1.5f;
    for (const char* name : {"Drums", "Bass"}) {
        ref_ptr<TrackDoc> track(new TrackDoc);
        track->_setName(name);
        ASSERT_EQ(arranger->_addTrack(track, arranger->trackCount()), 0);
    }
    ref_ptr<ArrangerDoc> copy(new ArrangerDoc);
    readBack(*copy, "Arranger", markertest::xmlOf(*arranger));
    // The copy keeps the original's uid and ducking fields, and each read track's uid, rather than
    // getting new ones.
    EXPECT_EQ(copy->uid, arranger->uid);
    EXPECT_TRUE(copy->duckingOn);
    EXPECT_EQ(copy->duckingLevel, 0.25f);
    EXPECT_EQ(copy->duckingLength, 1.5f);
    ASSERT_EQ(copy->trackCount(), 2);
    EXPECT_EQ(copy->Track(1)->Name(), "Bass");
    EXPECT_EQ(copy->Track(1)->uid, arranger->Track(1)->uid);
    // A track read from XML is observed by its new arranger, just as one added with _addTrack is.
    EXPECT_EQ(copy->Track(0)->observerCount(), 1);

    ref_ptr<ClipBoardDoc> board(new ClipBoardDoc);
    for (const char* title : {"a", "b"}) {
        ref_ptr<ClipDoc> clip(new ClipDoc);
        clip->_setTitle(title);
        ASSERT_EQ(board->_addClip(board->clipCount(), clip), 0);
    }
    ref_ptr<ClipBoardDoc> boardCopy(new ClipBoardDoc);
    readBack(*boardCopy, "ClipBoard", markertest::xmlOf(*board));
    ASSERT_EQ(boardCopy->clipCount(), 2);
    EXPECT_EQ(boardCopy->Clip(0)->Title(), "a");
    EXPECT_EQ(boardCopy->Clip(1)->Title(), "b");
}

namespace {

// Every operation is a stub that succeeds; only typeName matters to the text lookups below.
class DuckingTestCommand : public Command {
public:
    ErrorCode execute() override { return 0; }
    ErrorCode undo() override { return 0; }
    ErrorCode readXml(const Zel::Q2::XmlNode*) override { return 0; }
    ErrorCode writeXml(CommandLogFile&) override { return 0; }
    const char* typeName() const override { return "DuckingTestCommand"; }
};

// Shares the stub behaviour but reports a type name that no registry entry lists.
class UnlistedTestCommand : public DuckingTestCommand {
public:
    const char* typeName() const override { return "UnlistedTestCommand"; }
};

Command* makeDucking() { return new DuckingTestCommand; }

} // namespace

TEST(CommandText, ComesFromTheRegistryEntryOfTheTypeName)
{
    CommandRegistry registry;
    // Entries are matched on their last argument, the type name, and not on their name:
    // "DuckingTest" is unknown. When two entries share a type name, the one added first supplies
    // the text. A null type yields the prefix with nothing after it.
    registry.add(new CommandRegistryEntry(&makeDucking, "Other", "Other Text", "OtherTestCommand"));
    registry.add(new CommandRegistryEntry(&makeDucking, "DuckingTest", "Set Arranger Ducking", "DuckingTestCommand"));
    registry.add(new CommandRegistryEntry(&makeDucking, "DuckingTest2", "Second Entry", "DuckingTestCommand"));
    EXPECT_EQ(Command::textForType(registry, "DuckingTestCommand"), "Set Arranger Ducking"); // the first match
    EXPECT_EQ(Command::textForType(registry, "DuckingTest"), "unknown command DuckingTest");
    EXPECT_EQ(Command::textForType(registry, "UnlistedTestCommand"), "unknown command UnlistedTestCommand");
    EXPECT_EQ(Command::textForType(registry, nullptr), "unknown command ");
    EXPECT_EQ(registry.entries().at(1)->name, "DuckingTest");
    // creator builds a new command owned by the caller, here by the unique_ptr, and its type name
    // comes from the command's class.
    std::unique_ptr<Command> made(registry.entries().at(1)->creator());
    EXPECT_STREQ(made->typeName(), "DuckingTestCommand");

    // Command::text asks the library's registry.
    const zeltest::LibraryStateScope library;
    // text() consults the library context's registry, not a local one, so the entry is added there
    // while the scope is alive.
    LibraryContext::instance().commandRegistry->add(
        new CommandRegistryEntry(&makeDucking, "DuckingTest", "Set Arranger Ducking", "DuckingTestCommand"));
    DuckingTestCommand listed;
    UnlistedTestCommand unlisted;
    EXPECT_EQ(listed.text(), "Set Arranger Ducking");
    EXPECT_EQ(unlisted.text(), "unknown command UnlistedTestCommand");
    // A command that has only been constructed, and never executed, has no valid time.
    EXPECT_FALSE(listed._time.isValid()); // set by the manager when it executes
}

} // namespace arranger_test
