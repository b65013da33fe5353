#pragma once
#include "Action.h"
#include "zelPluginInterfaces.h"

#include <QByteArray>
#include <QDataStream>

#include <memory>
#include <vector>

class qxStreamInfo;
class InstanceAssignments;

// Every stream of the plug-in's chunks: Qt 4.3 format, big-endian.
class QDataStreamQt43 : public QDataStream {
public:
    explicit QDataStreamQt43(const QByteArray& bytes);
    QDataStreamQt43(QByteArray* bytes, QIODevice::OpenMode mode);
};

// Shows a non-modal warning box that deletes itself when closed.
class ShowAlertAction : public Action {
    Q_OBJECT
public:
    ShowAlertAction(QString title, QString text) : title(std::move(title)), alertText(std::move(text)) {}
    bool trigger() override;

private:
    QString title;
    QString alertText;
};

// One plug-in instance: an interface compound holding stream information,
// the DSP side behind its Router and the editor; runs the idle work and
// saves and restores state by four-character tag. UI thread.
class CTessalinePlugin : public zelPlugin::CPlugin {
public:
    static constexpr int32_t kChunkVersion = 104000000;
    static constexpr uint32_t kTrailer = 0xDEADBEEF;

    explicit CTessalinePlugin(zel::CInterfaceComponent* hostContext);
    ~CTessalinePlugin() override;
    CTessalinePlugin(const CTessalinePlugin&) = delete;
    CTessalinePlugin& operator=(const CTessalinePlugin&) = delete;

    virtual void release();
    // The DSP's idle, the assignments' idle, a host program change stored
    // from another thread, then at most one queued action.
    virtual void idle();
    virtual void editorIdle();
    virtual bool setChunk(int32_t tag, const void* data, int32_t size);
    // A new block, or null for a tag that nobody saves.
    virtual std::unique_ptr<QByteArray> getChunk(int32_t tag);
    bool isSettingsIncompatible() const { return settingsIncompatible; }

    void setDspSide(zelPlugin::IDSPInterface* d) { dspSide = d; }
    // The DSP behind the Router, kept in the cell the assignments share.
    void setDsp(zelPlugin::IDSPInterface* d) { *dspCell = d; }
    zelPlugin::IDSPInterface* getDsp() const { return *dspCell; }
    zelPlugin::IDSPInterface** getDspCell() const { return dspCell; }
    // Takes ownership and registers them under their id (3).
    void setAssignments(InstanceAssignments* a);
    InstanceAssignments* getAssignments() const { return assignments; }
    void setEditor(zelPlugin::IRTASGUIInterface* e) { editor = e; }
    qxStreamInfo* getStreamInfo() const { return streamInfo; }
    // Takes ownership.
    void queueAction(Action* a) { pendingActions.push_back(a); }
    size_t pendingActionCount() const { return pendingActions.size(); }

protected:
    // The chunk's payload, or false when the block is malformed.
    bool applyChunk(int32_t tag, const QByteArray& block);
    bool isListedProperty(uint32_t tag);

    zel::CInterfaceComponent* hostContext;
    qxStreamInfo* streamInfo;
    InstanceAssignments* assignments = nullptr;
    zelPlugin::IDSPInterface** dspCell;
    zelPlugin::IDSPInterface* dspSide = nullptr;
    zelPlugin::IRTASGUIInterface* editor = nullptr;
    int32_t reserved = 0;
    bool settingsIncompatible = false;
    const uint32_t trailer = kTrailer;
    std::vector<Action*> pendingActions;
};
