/*
 * Keeps an ordered list of programs that observes each member and passes every event a program
 * posts on as a ChildChangedEvent. Programs enter through insertProgram and leave only through
 * removeFirstProgram, and each step posts its list events. Saving writes only each program's
 * identity. Reading finds a live program of that identity or loads a new one.
 */
#include "dorvDoc/QeltProgramDocList.h"

QeltProgramDocList::~QeltProgramDocList()
{
    // Each pass takes off the first program with its Remove and Removed events and detaches from
    // it, until an empty list answers null.
    while (removeFirstProgram()) {
    }
}

ErrorCode QeltProgramDocList::handle(ObservedSubject* subject, Event* event)
{
    // Wraps the program's event together with the program that posted it, so list observers learn
    // which child changed.
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

ErrorCode QeltProgramDocList::insertProgram(int32_t index, ref_ptr<QeltProgramDoc> program)
{
    // index may equal the count, which appends.
    if (index < 0 || index > int32_t(size()) || !program)
        return -971;
    insert(begin() + index, program);
    // Attaching after the insert makes the list receive the program's later events through handle.
    program->attach(this);
    notify(new QeltProgramAddedEvent(program));
    return 0;
}

ref_ptr<QeltProgramDoc> QeltProgramDocList::removeFirstProgram()
{
    if (empty())
        return nullptr;
    ref_ptr<QeltProgramDoc> program = front();
    // Remove is posted while the program is still first in the list; Removed follows once it is
    // erased and no longer observed.
    notify(new QeltProgramRemoveEvent(program));
    erase(begin());
    program->detach(this);
    notify(new QeltProgramRemovedEvent(program));
    return program;
}

void QeltProgramDocList::writeAttributes(XmlWriter& writer)
{
    // The cast writes only uid, version and local, as an element with no content.
    for (const auto& program : *this)
        static_cast<const ReferenceData&>(*program).writeElement(writer, "QeltProgram", true);
}

void QeltProgramDocList::readProgram(const Zel::Q2::XmlNode* element, void* list)
{
    auto& self = *static_cast<QeltProgramDocList*>(list);
    ref_ptr<QeltProgramDoc> program;
    ReferenceData key;
    if (key.readAttributes(element)) {
        // A live program of the same identity is shared; if it is of another class the cast gives
        // null and loadFailed is set.
        if (ref_ptr<DocumentObject> live = ReferenceObject::findDocument(key)) {
            program = ref_dynamic_cast<QeltProgramDoc>(live);
        } else {
            ref_ptr<QeltProgramDoc> made(new QeltProgramDoc);
            made->setReferenceData(key);
            // Unlike resolveReference, no log is replayed; only the file or the database hook is
            // read.
            if (made->loadReference() == 0)
                program = made;
        }
    }
    // Programs are appended in element order; an element without a readable uid also sets
    // loadFailed.
    if (program)
        self.insertProgram(int32_t(self.size()), program);
    else
        self.loadFailed = true;
}

void QeltProgramDocList::readXml(const Zel::Q2::XmlNode* element)
{
    // Only the flag is reset; programs already in the list stay, and read ones are added after
    // them.
    loadFailed = false;
    const XML::Handler table[] = {
        XML::Handler::call("QeltProgram", &QeltProgramDocList::readProgram, this),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
}
