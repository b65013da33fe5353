/*
 * Tests for ObservedSubject and ChildChangedEvent, driven by Recorder observers that log their
 * name to a shared vector and by CountedEvent, which counts its own deletions through an int owned
 * by the test. The cases check the attach and detach return codes, that notify calls every
 * observer in attach order and folds any failing answer into one code, and that the event is
 * deleted after the pass. Other cases check that attaches and detaches made inside a pass take
 * effect on the next pass, that nested notifies run, that destruction says goodbye, and that
 * events travel up a child, parent, grandparent chain.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "File/ObservedSubject.h"

namespace observer_test {

namespace {

// Counts its own deletions, so tests see that notify frees every event.
struct CountedEvent : Event {
    // A null deaths pointer is allowed; the destructor then counts nothing. value is the payload
    // that the nested test raises by one per level.
    explicit CountedEvent(int* deaths, int value = 0) : deaths(deaths), value(value) {}
    ~CountedEvent() override
    {
        if (deaths)
            ++*deaths;
    }
    int* deaths;
    int value;
};

struct Recorder : Observer {
    Recorder(std::string name, std::vector<std::string>* log, ErrorCode answer = 0)
        : name(std::move(name)), log(log), answer(answer)
    {
    }
    // Logs "name:bye" for the RemoveObservedSubjectEvent sent on destruction and the bare name
    // otherwise. It logs before running action, so the log keeps call order even when action
    // re-enters the subject, and then returns answer as the observer's result.
    ErrorCode handle(ObservedSubject* subject, Event* event) override
    {
        lastSubject = subject;
        if (dynamic_cast<RemoveObservedSubjectEvent*>(event))
            log->push_back(name + ":bye");
        else
            log->push_back(name);
        if (action)
            action(subject, event);
        return answer;
    }
    std::string name;
    std::vector<std::string>* log;
    ErrorCode answer;
    ObservedSubject* lastSubject = nullptr;
    std::function<void(ObservedSubject*, Event*)> action;
};

TEST(ObservedSubject, AttachAndDetachCodes)
{
    std::vector<std::string> log;
    ObservedSubject subject;
    Recorder a("a", &log);
    EXPECT_EQ(subject.attach(&a), 0);
    // The second attach is refused, so a stays in the list once and the next notify logs "a" only
    // once.
    EXPECT_EQ(subject.attach(&a), Err::AlreadyAttached);
    EXPECT_EQ(subject.notify(nullptr), 0); // a null event reaches the observers
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));

    EXPECT_EQ(subject.detach(&a), 0);
    EXPECT_EQ(subject.detach(&a), Err::NotAttached);
    Recorder never("never", &log);
    EXPECT_EQ(subject.detach(&never), Err::NotAttached);
    EXPECT_EQ(subject.observerCount(), 0);
}

TEST(ObservedSubject, EveryObserverIsCalledInOrderAndOneFailureGives947)
{
    std::vector<std::string> log;
    ObservedSubject subject;
    Recorder a("a", &log), b("b", &log, -5), c("c", &log);
    subject.attach(&a);
    subject.attach(&b);
    subject.attach(&c);

    int deaths = 0;
    // Only b fails, with -5, yet a and c still run; notify reports Err::ObserverFailed rather than
    // b's own code.
    EXPECT_EQ(subject.notify(new CountedEvent(&deaths)), Err::ObserverFailed);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    // The event is deleted exactly once after the pass, even when an observer failed.
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(c.lastSubject, &subject);

    b.answer = 0;
    EXPECT_EQ(subject.notify(new CountedEvent(&deaths)), 0);
    EXPECT_EQ(deaths, 2);
    // Both notify calls count, the failed one included.
    EXPECT_EQ(subject.notificationCount(), 2);
    // The recorders are declared after subject, so they are destroyed first; detaching them keeps
    // the subject's goodbye from reaching dead observers.
    subject.detach(&a);
    subject.detach(&b);
    subject.detach(&c);
}

TEST(ObservedSubject, NotifyWithoutObserversDeletesTheEvent)
{
    ObservedSubject subject;
    int deaths = 0;
    EXPECT_EQ(subject.notify(new CountedEvent(&deaths)), 0);
    EXPECT_EQ(deaths, 1);
}

TEST(ObservedSubject, ChangesDuringAPassApplyFromTheNextPass)
{
    std::vector<std::string> log;
    ObservedSubject subject;
    Recorder a("a", &log), b("b", &log), c("c", &log), late("late", &log);
    subject.attach(&a);
    subject.attach(&b);
    subject.attach(&c);

    // a detaches itself and c, and attaches late, during the first pass.
    a.action = [&](ObservedSubject* s, Event*) {
        EXPECT_EQ(s->detach(&a), 0);
        EXPECT_EQ(s->detach(&c), 0);
        EXPECT_EQ(s->attach(&late), 0);
    };
    EXPECT_EQ(subject.notify(new Event), 0);
    // c is still called in the pass that detached it, and late is not called in the pass that
    // attached it.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));

    log.clear();
    EXPECT_EQ(subject.notify(new Event), 0);
    // From the next pass on, only b and the newly attached late remain.
    EXPECT_EQ(log, (std::vector<std::string>{"b", "late"}));
    subject.detach(&b);
    subject.detach(&late);
}

TEST(ObservedSubject, NestedNotificationSeesTheOuterEventAlive)
{
    std::vector<std::string> log;
    ObservedSubject outer, inner;
    Recorder forwarder("fwd", &log), listener("listener", &log);
    int deaths = 0;
    int seenValue = -1;
    // Sends value + 1 to inner while the outer event is still being delivered, so 41 becomes 42 at
    // listener.
    forwarder.action = [&](ObservedSubject*, Event* e) {
        auto* counted = dynamic_cast<CountedEvent*>(e);
        inner.notify(new CountedEvent(&deaths, counted ? counted->value + 1 : -1));
        EXPECT_EQ(deaths, 1); // the inner event is gone, the outer one not yet
    };
    listener.action = [&](ObservedSubject*, Event* e) { seenValue = static_cast<CountedEvent*>(e)->value; };
    outer.attach(&forwarder);
    inner.attach(&listener);
    outer.notify(new CountedEvent(&deaths, 41));
    EXPECT_EQ(seenValue, 42);
    // Both events are deleted by the end: the inner one inside the forwarder, the outer one after
    // its pass.
    EXPECT_EQ(deaths, 2);
    outer.detach(&forwarder);
    inner.detach(&listener);
}

TEST(ObservedSubject, DestructionSaysGoodbyeOnceToEachObserver)
{
    std::vector<std::string> log;
    Recorder a("a", &log), b("b", &log);
    ObservedSubject* seen = nullptr;
    {
        // The subject dies at the end of this block. a gets one goodbye; b detaches itself from
        // inside its goodbye and gets no second one.
        auto subject = std::make_unique<ObservedSubject>();
        subject->attach(&a);
        subject->attach(&b);
        seen = subject.get();
        // An observer may detach itself while saying goodbye.
        b.action = [&](ObservedSubject* s, Event*) { EXPECT_EQ(s->detach(&b), 0); };
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a:bye", "b:bye"}));
    // Only the stored pointer value is compared; the subject it points to is already gone.
    EXPECT_EQ(a.lastSubject, seen);
}

// A parent observes its children and posts their events on itself.
class Parent : public ObservedSubject, public Observer {
public:
    // Wraps the child's event together with the sending child and re-notifies on this object, so
    // each level adds one wrapper around the one below.
    ErrorCode handle(ObservedSubject* subject, Event* event) override
    {
        notify(new ChildChangedEvent(event, subject));
        return 0;
    }
};

TEST(ChildChangedEvent, ReachesTheGrandparentThroughEachLevel)
{
    ObservedSubject child;
    Parent parent, grandparent;
    child.attach(&parent);
    parent.attach(&grandparent);

    // Unwraps two ChildChangedEvent levels and returns -1 if either is missing, which would make
    // notify report a failure.
    struct Top : Observer {
        ErrorCode handle(ObservedSubject* subject, Event* event) override
        {
            from = subject;
            auto* outer = dynamic_cast<ChildChangedEvent*>(event);
            if (!outer)
                return -1;
            level1 = outer->child;
            auto* inner = dynamic_cast<ChildChangedEvent*>(outer->childEvent);
            if (!inner)
                return -1;
            level2 = inner->child;
            auto* original = dynamic_cast<CountedEvent*>(inner->childEvent);
            value = original ? original->value : -1;
            return 0;
        }
        ObservedSubject* from = nullptr;
        ObservedSubject* level1 = nullptr;
        ObservedSubject* level2 = nullptr;
        int value = 0;
    } top;
    grandparent.attach(&top);

    int deaths = 0;
    EXPECT_EQ(child.notify(new CountedEvent(&deaths, 7)), 0);
    EXPECT_EQ(top.from, &grandparent);
    EXPECT_EQ(top.level1, &parent);
    EXPECT_EQ(top.level2, &child);
    EXPECT_EQ(top.value, 7);
    // The original CountedEvent is freed exactly once by the end of the chain.
    EXPECT_EQ(deaths, 1);

    // top is destroyed before parent and grandparent, so every link is removed from the top down.
    grandparent.detach(&top);
    parent.detach(&grandparent);
    child.detach(&parent);
}

} // namespace

} // namespace observer_test
