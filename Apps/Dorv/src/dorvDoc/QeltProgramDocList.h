#pragma once
#include <vector>

#include "Doc/DocumentObject.h"
#include "dorvDoc/QeltProgramDoc.h"

// Child-list events of a program list, each with the program.
class QeltProgramListEvent : public Event {
public:
    explicit QeltProgramListEvent(ref_ptr<QeltProgramDoc> program) : program(std::move(program)) {}
    ref_ptr<QeltProgramDoc> program;
};
class QeltProgramAddedEvent : public QeltProgramListEvent {
    using QeltProgramListEvent::QeltProgramListEvent;
};
class QeltProgramRemoveEvent : public QeltProgramListEvent {
    using QeltProgramListEvent::QeltProgramListEvent;
};
class QeltProgramRemovedEvent : public QeltProgramListEvent {
    using QeltProgramListEvent::QeltProgramListEvent;
};

// An ordered list of programs saved as references only: each program lives
// in its own reference file; reading shares programs already in memory.
// Used on one thread at a time.
class QeltProgramDocList : public DocumentObject, public Observer, public std::vector<ref_ptr<QeltProgramDoc>> {
public:
    QeltProgramDocList() = default;
    // Removes the programs first to last, each with its two events.
    ~QeltProgramDocList() override;

    const char* elementName() const override { return "QeltProgramList"; }
    // An empty "QeltProgram" element with each program's identity.
    void writeAttributes(XmlWriter& writer) override;
    // Finds or loads each referenced program; loadFailed for any that
    // could not be had.
    void readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    // -971 for an index outside 0 .. count.
    ErrorCode insertProgram(int32_t index, ref_ptr<QeltProgramDoc> program);
    // Null for an empty list.
    ref_ptr<QeltProgramDoc> removeFirstProgram();

    bool loadFailed = false;

private:
    static void readProgram(const Zel::Q2::XmlNode* element, void* list);
};
