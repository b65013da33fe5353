// Program lists: inserting, writing references only, reading that shares
// programs in memory and marks programs that cannot be had, and the
// removal events on destruction.

#include <gtest/gtest.h>

#include "doctestsupport.h"
#include "dorvDoc/QeltProgramDocList.h"

namespace qeltprogramlist_test {

using namespace dorvtest;

namespace {

TEST(QeltProgramList, InsertIndexesAndReferenceOnlyText)
{
    ref_ptr<QeltProgramDocList> list(new QeltProgramDocList);
    ref_ptr<QeltProgramDoc> a(new QeltProgramDoc);
    ref_ptr<QeltProgramDoc> b(new QeltProgramDoc);
    a->setName("Alpha");
    // insertProgram takes an index from 0 to the current size. On a one-entry list, 2 and -1 both
    // return -971 and add nothing.
    EXPECT_EQ(list->insertProgram(0, a), 0);
    EXPECT_EQ(list->insertProgram(2, b), -971);
    EXPECT_EQ(list->insertProgram(-1, b), -971);
    EXPECT_EQ(list->size(), 1u);
    EXPECT_EQ(list->insertProgram(1, b), 0);
    // The list text holds only references: one QeltProgram element with attributes per program,
    // carrying its uid, and neither a name nor a uid element.
    const QByteArray text = xmlOf(*list);
    EXPECT_EQ(text.count("<QeltProgram "), 2) << text.constData();
    EXPECT_TRUE(text.contains(uidText(static_cast<ReferenceData&>(*a).uid, false))) << text.constData();
    EXPECT_TRUE(text.contains(uidText(static_cast<ReferenceData&>(*b).uid, false))) << text.constData();
    EXPECT_FALSE(text.contains("Alpha"));
    EXPECT_FALSE(text.contains("<uid>"));
}

TEST(QeltProgramList, ReadingSharesProgramsInMemoryAndMarksTheMissing)
{
    TempDataFolder data; // where the missing program is looked for
    ref_ptr<QeltProgramDoc> live(new QeltProgramDoc);
    ref_ptr<QeltProgramDocList> list(new QeltProgramDocList);
    ref_ptr<QeltProgramDoc> gone(new QeltProgramDoc); // never saved
    list->insertProgram(0, gone);
    list->insertProgram(1, live);
    const QByteArray text = xmlOf(*list);
    list = nullptr;
    gone = nullptr; // leaves the registry, no file

    // Reading resolves each reference to the program already in memory, so entry 0 is the very
    // object "live". The dropped program is found neither in memory nor in the data folder, so the
    // list sets loadFailed and leaves that entry out.
    ref_ptr<QeltProgramDocList> back = readNew<QeltProgramDocList>(text);
    EXPECT_TRUE(back->loadFailed);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].get(), live.get());
}

TEST(QeltProgramList, DestructionPostsRemovalsFirstToLast)
{
    std::vector<std::string> names;
    ref_ptr<QeltProgramDoc> a(new QeltProgramDoc);
    ref_ptr<QeltProgramDoc> b(new QeltProgramDoc);
    a->setName("a");
    b->setName("b");
    {
        ref_ptr<QeltProgramDocList> list(new QeltProgramDocList);
        list->insertProgram(0, a);
        list->insertProgram(1, b);
        // The logger labels each removal event with the name of the program it carries.
        EventLog log(*list, [](ObservedSubject*, Event* e) -> std::string {
            if (auto* r = dynamic_cast<QeltProgramRemoveEvent*>(e))
                return "remove " + r->program->Name().toStdString();
            if (auto* r = dynamic_cast<QeltProgramRemovedEvent*>(e))
                return "removed " + r->program->Name().toStdString();
            return {};
        });
        // removeFirstProgram is called until it returns false. Each program gets a remove event
        // and then a removed event, first to last.
        while (list->removeFirstProgram()) {
        }
        names = log.names;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"remove a", "removed a", "remove b", "removed b"}));
}

} // namespace

} // namespace qeltprogramlist_test
