#pragma once
#include "TessalineAssignment.h"
#include "realtime/PublishExchange.h"
#include "zelInterfaceComponent.h"
#include "zelPluginInterfaces.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

class QDataStream;
class Router;

// The 132 controller lists (slots 128 to 131 only ever filled from records),
// as one table the UI thread copies, edits and publishes whole; the audio
// thread adopts the newest at the start of every message. Each table owns
// its assignments. Learned assignments the audio thread took stay with the
// table that folds them in until that table is freed.
struct AssignmentTable {
    static constexpr int kSlots = 132;
    AssignmentTable() = default;
    ~AssignmentTable();
    AssignmentTable(const AssignmentTable&) = delete;
    AssignmentTable& operator=(const AssignmentTable&) = delete;

    AssignmentTable* copy() const;
    int32_t count() const;

    std::array<CTessalineAssignment*, kSlots> heads{};
    std::vector<CTessalineAssignment*> garbage;
    AssignmentTable* nextRetired = nullptr;
};

// The filter every host MIDI message passes before the DSP: learned
// controllers move their parameters instead of reaching the DSP, a pending
// learn takes the next suitable controller, program changes are caught and
// announced from idle. Writes and reads the assignment records of the 'midi'
// chunk and the assignment files.
//
// Audio thread: sendMidi, midiEvent, applyControlChange, applyAssignment;
// nothing there locks, allocates or frees. UI thread: everything else.
class InstanceAssignments : public QObject, public zelPlugin::IMIDIInterface, public zel::CInterfaceComponent {
    Q_OBJECT
public:
    static constexpr int32_t kMaxRecords = 4096;
    static constexpr int kSuspensionMs = 500;

    // hostParent receives values of assignments with a flat index; dspCell
    // holds the DSP's address, the root of the records' node paths.
    InstanceAssignments(zelPlugin::IDSPParentInterface* hostParent, Router* router, zelPlugin::IDSPInterface* dsp,
                        zelPlugin::IDSPInterface** dspCell);
    ~InstanceAssignments() override;

    // IMIDIInterface
    void sendMidi(const uint8_t* bytes, int32_t offset, uint8_t handle) override;
    bool midiEvent(const uint8_t* bytes, int32_t offset, uint8_t flag) override;
    // Announces a pending program change and suspends the assignments.
    void idle() override;
    const uint8_t* reserved1(int32_t index, int32_t frames, int32_t* out) override;

    bool applyControlChange(const uint8_t* bytes);
    virtual void applyAssignment(int32_t channel, CTessalineAssignment* assignment, float value);
    // Asked for every record read; true drops it.
    virtual bool vetoAssignment(CTessalineAssignment* assignment);

    // Empty when there is no assignment.
    QByteArray write();
    // count records from a stream whose count was read; false at the first
    // record with a slot outside 0..131, a path to no DSP below the
    // instance's, a NaN in its range, or a short stream. The records before
    // it are kept. Ranges are limited to 0..1.
    bool read(QDataStream& in, int32_t count);
    // A whole record block; more than kMaxRecords leaves the lists alone.
    bool readFromBytes(const QByteArray& bytes);

    // Takes the assignment; the next suitable controller teaches it.
    void startLearn(CTessalineAssignment* assignment, bool replace);
    // Folds an assignment learned on the audio thread into the lists.
    void foldLearned();
    // Removes every assignment (the pending learn stays).
    void clear();
    // Publishes the lists with the assignment (taken) at the end of the
    // controller's list; a slot outside 0..131 deletes it.
    void appendAssignment(int32_t slot, CTessalineAssignment* assignment);
    // The first assignment of the pair, slot 0 upwards, each list from its
    // head, in the lists as last published; null when none (*slot untouched).
    const CTessalineAssignment* findFirst(zelPlugin::IDSPInterface* target, int32_t parameter, int* slot) const;
    // Publishes the lists with the first assignment of the pair changed by
    // edit; false (nothing published) when there is none.
    bool editFirst(zelPlugin::IDSPInterface* target, int32_t parameter,
                   const std::function<void(CTessalineAssignment&)>& edit);
    // Publishes the lists without the first assignment of the pair.
    bool forgetFirst(zelPlugin::IDSPInterface* target, int32_t parameter);
    // A flat index for (target, parameter) through the router, or -1.
    int32_t flatIndexOf(zelPlugin::IDSPInterface* target, int32_t parameter) const;

    // The lists as the UI thread last published them; null when never edited.
    const AssignmentTable* table() const { return exchange.latest(); }
    // The switch of the last learn started.
    bool isReplaceOnLearn() const { return replaceOnLearn.load(std::memory_order_acquire); }
    bool hasPendingLearn() const { return pendingLearn.load(std::memory_order_acquire) != nullptr; }
    bool isSuspended() const { return suspended.load(std::memory_order_acquire); }
    bool isChanged() const { return changed.load(std::memory_order_acquire); }
    void setChanged(bool c) { changed.store(c, std::memory_order_release); }
    zelPlugin::IDSPInterface* lastTarget() const { return lastAppliedTarget.load(std::memory_order_acquire); }
    int32_t lastParameter() const { return lastAppliedParameter.load(std::memory_order_acquire); }
    void resetLastApplied();
    int32_t pendingProgramChange() const { return pendingProgram.load(std::memory_order_acquire); }
    const QTimer& suspensionTimer() const { return suspension; }

Q_SIGNALS:
    void programChange(int program);

public Q_SLOTS:
    void enableAssignments();

protected:
    // Copies the newest table, lets edit change the copy and publishes it.
    template <class Edit>
    void change(Edit edit);
    zel::INode* rootNode() const;

    zelPlugin::IDSPParentInterface* hostParent;
    Router* router;
    zelPlugin::IDSPInterface* dsp;
    zelPlugin::IMIDIInterface* dspMidi;
    zelPlugin::IDSPInterface** dspCell;
    zel::PublishExchange<AssignmentTable> exchange;
    std::atomic<CTessalineAssignment*> pendingLearn{nullptr};
    // Taken by the audio thread, waiting for foldLearned.
    std::atomic<CTessalineAssignment*> learned{nullptr};
    std::atomic<int32_t> learnedController{-1};
    std::atomic<bool> replaceOnLearn{false};
    std::atomic<zelPlugin::IDSPInterface*> lastAppliedTarget{nullptr};
    std::atomic<int32_t> lastAppliedParameter{-1};
    std::atomic<int32_t> pendingProgram{-1};
    std::atomic<bool> suspended{false};
    std::atomic<bool> changed{false};
    QTimer suspension;
};
