/*
 * Routes MIDI for one plugin instance and maps controllers to parameters through tables of
 * assignment lists, one list per slot, linked by nextInSource. The UI thread edits by copying the
 * newest table in change and publishing the copy through exchange. The audio thread adopts the
 * current table on each controller message and applies every assignment in that controller's slot.
 * Learning passes one assignment from the UI thread to the audio thread through the pendingLearn
 * and learned atomics, and foldLearned later puts it into a table. Program changes are queued for
 * idle, which emits them and pauses controller handling; write and read save and load tables by
 * node path.
 */
#include "InstanceAssignments.h"

#include "Router.h"
#include "TessalinePlugin.h"
#include "zelCurves.h"

#include <QDataStream>

#include <cmath>

namespace {

// v / 127 spans 0..1: v 0 gives min, 127 gives max, and 64 with min 0.2 and max 0.6 gives about
// 0.402.
constexpr float kStep = 1.0f / 127.0f; // 0.007874016f

bool isControlChange(const uint8_t* b) { return (b[0] & 0xF0) == 0xB0; }
bool isProgramChange(const uint8_t* b) { return (b[0] & 0xF0) == 0xC0; }
// All sound off, reset controllers and the mode messages pass a pending learn.
bool passesLearn(int c) { return c == 120 || c == 121 || c >= 123; }

} // namespace

// Only heads are deleted, here as in clear; garbage holds learned originals kept alive past the
// audio thread's use.
AssignmentTable::~AssignmentTable()
{
    for (CTessalineAssignment* head : heads)
        delete head;
    for (CTessalineAssignment* a : garbage)
        delete a;
}

// Clones each list in order; tail always points at the link to fill next.
AssignmentTable* AssignmentTable::copy() const
{
    auto* t = new AssignmentTable;
    for (int s = 0; s < kSlots; ++s) {
        CTessalineAssignment** tail = &t->heads[size_t(s)];
        for (const CTessalineAssignment* a = heads[size_t(s)]; a; a = a->next()) {
            *tail = a->clone();
            tail = reinterpret_cast<CTessalineAssignment**>(&(*tail)->nextInSource);
        }
    }
    return t;
}

int32_t AssignmentTable::count() const
{
    int32_t n = 0;
    for (const CTessalineAssignment* head : heads)
        for (const CTessalineAssignment* a = head; a; a = a->next())
            ++n;
    return n;
}

InstanceAssignments::InstanceAssignments(zelPlugin::IDSPParentInterface* hostParent, Router* router,
                                         zelPlugin::IDSPInterface* dsp, zelPlugin::IDSPInterface** dspCell)
    : zel::CInterfaceComponent(zel::kMidiInterfaceId),
      hostParent(hostParent),
      router(router),
      dsp(dsp),
      dspMidi(dynamic_cast<zelPlugin::IMIDIInterface*>(dsp)),
      dspCell(dspCell)
{
    suspension.setSingleShot(true);
    suspension.setTimerType(Qt::PreciseTimer);
    suspension.setInterval(kSuspensionMs);
    connect(&suspension, &QTimer::timeout, this, &InstanceAssignments::enableAssignments);
}

InstanceAssignments::~InstanceAssignments()
{
    delete pendingLearn.exchange(nullptr);
    delete learned.exchange(nullptr);
    exchange.freeAll();
}

template <class Edit>
void InstanceAssignments::change(Edit edit)
{
    AssignmentTable* taken = nullptr;
    // base is the newest table, and with none the edit starts from an empty one. A table handed
    // back through taken gives its garbage to the new one and is deleted.
    const AssignmentTable* base = exchange.beginChange(&taken);
    AssignmentTable* next = base ? base->copy() : new AssignmentTable;
    if (taken) {
        // Learned assignments wait for a table the audio thread adopts.
        next->garbage.swap(taken->garbage);
        delete taken;
    }
    edit(*next);
    exchange.finishChange(next);
}

void InstanceAssignments::sendMidi(const uint8_t* bytes, int32_t offset, uint8_t handle)
{
    if (!bytes)
        return;
    // A controller change with a nonzero handle takes the assignment path; program changes are
    // only queued; everything else goes straight to the DSP.
    if (handle && isControlChange(bytes)) {
        midiEvent(bytes, offset, handle);
        return;
    }
    if (isProgramChange(bytes)) {
        pendingProgram.store(bytes[1] & 0x7F, std::memory_order_release);
        return;
    }
    if (dspMidi)
        dspMidi->sendMidi(bytes, offset, handle);
}

bool InstanceAssignments::midiEvent(const uint8_t* bytes, int32_t offset, uint8_t flag)
{
    if (!bytes)
        return false;
    // A controller change taken by an assignment, or one that came while suspended, stops here;
    // otherwise it goes to the DSP.
    if (isControlChange(bytes) && applyControlChange(bytes))
        return true;
    if (isProgramChange(bytes)) {
        pendingProgram.store(bytes[1] & 0x7F, std::memory_order_release);
        return true;
    }
    return dspMidi ? dspMidi->midiEvent(bytes, offset, flag) : false;
}

bool InstanceAssignments::applyControlChange(const uint8_t* bytes)
{
    // The table the UI thread published last becomes current before any lookup.
    exchange.adopt();
    // During the pause after a program change, every controller message is swallowed.
    if (suspended.load(std::memory_order_acquire))
        return true;
    const int c = bytes[1] & 0x7F;
    const int channel = bytes[0] & 0x0F;
    const float v = float(bytes[2] & 0x7F);

    // A pending learn binds to the first controller that is not one of the passing ones. Those
    // return false without applying assignments and go on to the DSP.
    if (pendingLearn.load(std::memory_order_acquire) && !learned.load(std::memory_order_acquire)) {
        if (passesLearn(c))
            return false;
        if (CTessalineAssignment* a = pendingLearn.exchange(nullptr, std::memory_order_acq_rel)) {
            // The controller is stored before learned is released, so a thread that sees learned
            // also sees its number.
            learnedController.store(c, std::memory_order_relaxed);
            learned.store(a, std::memory_order_release);
            changed.store(true, std::memory_order_release);
        }
    }

    bool taken = false;
    CTessalineAssignment* fresh = learned.load(std::memory_order_acquire);
    // The learned assignment acts at once, before foldLearned has put it in a table.
    if (fresh && learnedController.load(std::memory_order_relaxed) == c) {
        applyAssignment(channel, fresh, ((fresh->max - fresh->min) * v) * kStep + fresh->min);
        taken = true;
    }
    // Until the UI thread folds it in, a learn that replaces hides the old ones.
    const bool hideOld = fresh && fresh->replacesOthers;
    if (const AssignmentTable* t = exchange.getCurrent()) {
        // Every assignment in the controller's slot is applied, in list order.
        for (CTessalineAssignment* a = t->heads[size_t(c)]; a; a = a->next()) {
            if (hideOld && a->sameDestination(*fresh))
                continue;
            applyAssignment(channel, a, ((a->max - a->min) * v) * kStep + a->min);
            taken = true;
        }
    }
    return taken;
}

void InstanceAssignments::applyAssignment(int32_t, CTessalineAssignment* assignment, float value)
{
    // A negative flat index sets the target directly; any other goes to the host parent with the
    // router. Either way the target and parameter are recorded as last applied.
    if (assignment->flatIndex < 0) {
        if (assignment->target)
            assignment->target->setParameter(assignment->parameter, value);
    } else if (hostParent) {
        hostParent->childParameterChanged(router, assignment->flatIndex, value);
    }
    lastAppliedTarget.store(assignment->target, std::memory_order_release);
    lastAppliedParameter.store(assignment->parameter, std::memory_order_release);
}

bool InstanceAssignments::vetoAssignment(CTessalineAssignment*) { return false; }

void InstanceAssignments::resetLastApplied()
{
    lastAppliedTarget.store(nullptr, std::memory_order_release);
    lastAppliedParameter.store(-1, std::memory_order_release);
}

void InstanceAssignments::idle()
{
    foldLearned();
    exchange.freeRetired();
    // Each idle folds a learned assignment, frees retired tables and handles at most one queued
    // program, the last one stored.
    const int32_t program = pendingProgram.exchange(-1, std::memory_order_acq_rel);
    if (program < 0)
        return;
    // Controllers stay suspended until the single-shot timer calls enableAssignments.
    suspended.store(true, std::memory_order_release);
    suspension.start();
    Q_EMIT programChange(program);
}

const uint8_t* InstanceAssignments::reserved1(int32_t index, int32_t frames, int32_t* out)
{
    if (dspMidi)
        return dspMidi->reserved1(index, frames, out);
    if (out)
        *out = 0;
    return nullptr;
}

void InstanceAssignments::enableAssignments() { suspended.store(false, std::memory_order_release); }

void InstanceAssignments::startLearn(CTessalineAssignment* assignment, bool replace)
{
    // An earlier learn is folded first so it is kept; the new assignment is owned from here, and
    // one still pending and unlearned is deleted.
    foldLearned();
    replaceOnLearn.store(replace, std::memory_order_release);
    if (assignment)
        assignment->replacesOthers = replace;
    changed.store(true, std::memory_order_release);
    delete pendingLearn.exchange(assignment, std::memory_order_acq_rel);
}

void InstanceAssignments::foldLearned()
{
    // Taking learned clears it, so each learned assignment is folded once.
    CTessalineAssignment* a = learned.exchange(nullptr, std::memory_order_acq_rel);
    if (!a)
        return;
    const int c = learnedController.load(std::memory_order_relaxed);
    const bool replace = a->replacesOthers;
    change([&](AssignmentTable& t) {
        // With replace, every assignment with the same destination is unlinked and deleted in
        // every slot; link points at the pointer to rewrite.
        if (replace) {
            for (CTessalineAssignment*& head : t.heads) {
                CTessalineAssignment** link = &head;
                while (*link) {
                    CTessalineAssignment* x = *link;
                    if (x->sameDestination(*a)) {
                        *link = x->next();
                        x->nextInSource = nullptr;
                        delete x;
                    } else {
                        link = reinterpret_cast<CTessalineAssignment**>(&x->nextInSource);
                    }
                }
            }
        }
        // A clone goes to the front of the controller's list. The original, which the audio thread
        // may still hold as learned, goes to garbage instead of being deleted.
        CTessalineAssignment* copy = a->clone();
        copy->nextInSource = t.heads[size_t(c)];
        t.heads[size_t(c)] = copy;
        t.garbage.push_back(a);
    });
}

void InstanceAssignments::clear()
{
    foldLearned();
    // Empties every slot of a new table; a learned assignment is folded first, so it is cleared
    // too.
    change([](AssignmentTable& t) {
        for (CTessalineAssignment*& head : t.heads) {
            delete head;
            head = nullptr;
        }
    });
}

namespace {
// The link that holds the first assignment of the pair, or null.
CTessalineAssignment** firstLink(AssignmentTable& t, zelPlugin::IDSPInterface* target, int32_t parameter)
{
    // Slots in order, then list order, matching findFirst.
    for (CTessalineAssignment*& head : t.heads)
        for (CTessalineAssignment** link = &head; *link;
             link = reinterpret_cast<CTessalineAssignment**>(&(*link)->nextInSource))
            if ((*link)->target == target && (*link)->parameter == parameter)
                return link;
    return nullptr;
}
} // namespace

void InstanceAssignments::appendAssignment(int32_t slot, CTessalineAssignment* assignment)
{
    // Takes the assignment: an out-of-range slot deletes it; otherwise it goes to the end of that
    // slot's list.
    if (slot < 0 || slot >= AssignmentTable::kSlots) {
        delete assignment;
        return;
    }
    change([&](AssignmentTable& t) {
        CTessalineAssignment** tail = &t.heads[size_t(slot)];
        while (*tail)
            tail = reinterpret_cast<CTessalineAssignment**>(&(*tail)->nextInSource);
        *tail = assignment;
    });
}

const CTessalineAssignment* InstanceAssignments::findFirst(zelPlugin::IDSPInterface* target, int32_t parameter,
                                                           int* slot) const
{
    // Searches exchange.latest() by slot, then list order; slot receives the slot number when
    // given.
    const AssignmentTable* t = exchange.latest();
    if (!t)
        return nullptr;
    for (int s = 0; s < AssignmentTable::kSlots; ++s)
        for (const CTessalineAssignment* a = t->heads[size_t(s)]; a; a = a->next())
            if (a->target == target && a->parameter == parameter) {
                if (slot)
                    *slot = s;
                return a;
            }
    return nullptr;
}

bool InstanceAssignments::editFirst(zelPlugin::IDSPInterface* target, int32_t parameter,
                                    const std::function<void(CTessalineAssignment&)>& edit)
{
    foldLearned();
    // Checked first so nothing is published when the pair is absent; the edit then finds the pair
    // again in the copy, whose objects are the ones published.
    if (!findFirst(target, parameter, nullptr))
        return false;
    change([&](AssignmentTable& t) {
        if (CTessalineAssignment** link = firstLink(t, target, parameter))
            edit(**link);
    });
    return true;
}

bool InstanceAssignments::forgetFirst(zelPlugin::IDSPInterface* target, int32_t parameter)
{
    foldLearned();
    if (!findFirst(target, parameter, nullptr))
        return false;
    change([&](AssignmentTable& t) {
        if (CTessalineAssignment** link = firstLink(t, target, parameter)) {
            CTessalineAssignment* x = *link;
            *link = x->next();
            x->nextInSource = nullptr;
            delete x;
        }
    });
    return true;
}

int32_t InstanceAssignments::flatIndexOf(zelPlugin::IDSPInterface* target, int32_t parameter) const
{
    return router ? router->indexOfParameter(target, parameter) : -1;
}

zel::INode* InstanceAssignments::rootNode() const
{
    // The DSP cell's current DSP when set, else the instance's own; node paths are relative to it.
    zelPlugin::IDSPInterface* root = dspCell && *dspCell ? *dspCell : dsp;
    return dynamic_cast<zel::INode*>(root);
}

QByteArray InstanceAssignments::write()
{
    foldLearned();
    const AssignmentTable* t = exchange.latest();
    // A table with no assignments gives an empty array, without even a count.
    const int32_t n = t ? t->count() : 0;
    if (n == 0)
        return {};
    QByteArray bytes;
    QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
    zel::INode* root = rootNode();
    out << qint32(n);
    for (int s = 0; s < AssignmentTable::kSlots; ++s) {
        for (const CTessalineAssignment* a = t->heads[size_t(s)]; a; a = a->next()) {
            const auto* node = dynamic_cast<const zel::INode*>(a->target);
            const std::string path = node ? zel::getNodePath(root, node) : std::string();
            // Each record holds the slot, node path from the root, parameter, mode, min, max and
            // flat index; read expects the same order.
            out << qint32(s) << QString::fromStdString(path) << qint32(a->parameter) << qint32(a->mode) << a->min
                << a->max << qint32(a->flatIndex);
        }
    }
    return bytes;
}

bool InstanceAssignments::read(QDataStream& in, int32_t count)
{
    foldLearned();
    zel::INode* root = rootNode();
    // The loaded records replace the whole table rather than edit a copy; tails keeps each slot's
    // list in file order.
    auto* fresh = new AssignmentTable;
    std::array<CTessalineAssignment*, AssignmentTable::kSlots> tails{};
    bool ok = true;
    for (int32_t r = 0; r < count; ++r) {
        qint32 slot = -1;
        QString path;
        in >> slot >> path;
        // A stream error or bad slot stops reading; records read so far are still installed and
        // false is returned.
        if (in.status() != QDataStream::Ok || slot < 0 || slot >= AssignmentTable::kSlots) {
            ok = false;
            break;
        }
        zel::INode* node = zel::findNodeByPath(root, path.toStdString());
        // Only the instance's DSP and nodes below it.
        bool below = false;
        // The node must be the root or have it as an ancestor, and must be a DSP interface.
        for (zel::INode* up = node; up && !below; up = up->getParent())
            below = up == root;
        auto* target = below ? dynamic_cast<zelPlugin::IDSPInterface*>(node) : nullptr;
        if (!target) {
            ok = false;
            break;
        }
        qint32 parameter = 0, mode = 0, flat = -1;
        float min = 0.0f, max = 1.0f;
        in >> parameter >> mode >> min >> max >> flat;
        if (in.status() != QDataStream::Ok || std::isnan(min) || std::isnan(max)) {
            ok = false;
            break;
        }
        auto* a = new CTessalineAssignment(target, parameter, flat);
        a->mode = mode;
        // A controller moves its parameter within 0..1, also one of a module
        // that keeps what it is given.
        a->min = zel::clamp01(min);
        a->max = zel::clamp01(max);
        // vetoAssignment refuses nothing here; a refused record is dropped and reading goes on.
        if (vetoAssignment(a)) {
            delete a;
            continue;
        }
        if (tails[size_t(slot)])
            tails[size_t(slot)]->nextInSource = a;
        else
            fresh->heads[size_t(slot)] = a;
        tails[size_t(slot)] = a;
    }
    AssignmentTable* taken = nullptr;
    exchange.beginChange(&taken);
    if (taken) {
        fresh->garbage.swap(taken->garbage);
        delete taken;
    }
    exchange.finishChange(fresh);
    return ok;
}

bool InstanceAssignments::readFromBytes(const QByteArray& bytes)
{
    QDataStreamQt43 in(bytes);
    qint32 count = 0;
    in >> count;
    // A negative count, or one above kMaxRecords, fails before any table changes.
    if (in.status() != QDataStream::Ok || count < 0 || count > kMaxRecords)
        return false;
    return read(in, count);
}
