#pragma once
#include "Action.h"
#include "BaseActionController.h"
#include "qxContextMenu.h"
#include "zelPresetBrowserPrograms.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class CTessalinePlugin;
class PresetBrowser;
class QWidget;

// Ties the preset browser to the instrument: the host's program list and
// program change (ids 5 and 6), the editor's actions "OpenPatchMenu",
// "PresetLeft", "PresetRight" and "SavePatch", MIDI program changes, and
// loading and saving settings files. GUI thread, except the program
// interfaces, which any thread may call.
class PresetBrowserController : public QObject,
                                public BaseActionController,
                                public zelPresetBrowser::ProgramChangeDefaultImpl,
                                public zelPresetBrowser::ProgramListDefaultImpl,
                                public zelPresetBrowser::LoadDefaultPresetImpl {
    Q_OBJECT
public:
    static constexpr uint32_t kPresetPath = 3001;

    PresetBrowserController(zel::INode* parentNode, CTessalinePlugin* plugin, const QString& productName,
                            uint32_t pluginId);
    ~PresetBrowserController() override;

    virtual void setDsp(zelPlugin::IDSPParentInterface* d) { dsp = d; }
    void setRouter(zelPlugin::IDSPInterface* r) { router = r; }
    void setEditorWidget(QWidget* w) { editorWidget = w; }

    PresetBrowser* getPresetBrowser() override { return browser.get(); }
    const QString& saveFolder() const { return saveFolderPath; }
    CTessalineContextMenu* patchMenu() const { return menu.data(); }
    int32_t lastProgramNumber() const { return lastProgram; }

    // The save; nothing without a sender widget.
    void savePatch(QWidget* sender);
    // The patch menu under the sender; false without a sender in a window.
    bool openPatchMenu(QWidget* sender, int callerId);

    // Seams for the dialogs, Qt's own by default.
    std::function<QString(QWidget* parent, const QString& caption, const QString& start, const QString& filter)>
        askSaveFileName;
    std::function<bool(QWidget* parent)> confirmOverwrite;
    std::function<void(QWidget* parent, const QString& text)> warnUser;

public Q_SLOTS:
    void loadItem(int callerId, QString path, int actionIndex);
    void programChange(int index);

private:
    void setPresetPath(const QByteArray& utf8);

    zelPlugin::IDSPParentInterface* dsp = nullptr;
    zelPlugin::IDSPInterface* router = nullptr;
    QPointer<QWidget> editorWidget;
    CTessalinePlugin* plugin;
    uint32_t pluginId;
    std::unique_ptr<PresetBrowser> browser;
    QString saveFolderPath;
    QPointer<CTessalineContextMenu> menu;
    int32_t lastProgram = 0;
};

// The controller's actions; each runs for the widget that sent its trigger.
class PresetControllerAction : public Action {
    Q_OBJECT
public:
    PresetControllerAction(PresetBrowserController* controller, int callerId)
        : controller(controller), callerId(callerId)
    {
    }
    bool trigger() override;
    virtual bool run(QWidget* sender) = 0;
    uint32_t variantMask() const { return callerId == 0 ? 1u : 6u; }

protected:
    PresetBrowserController* controller;
    int callerId;
};

class OpenPatchMenuAction : public PresetControllerAction {
    Q_OBJECT
public:
    using PresetControllerAction::PresetControllerAction;
    bool run(QWidget* sender) override;
};

class PatchRightAction : public PresetControllerAction {
    Q_OBJECT
public:
    using PresetControllerAction::PresetControllerAction;
    bool run(QWidget* sender) override;
};

class PatchLeftAction : public PresetControllerAction {
    Q_OBJECT
public:
    using PresetControllerAction::PresetControllerAction;
    bool run(QWidget* sender) override;
};

class SavePatchAction : public PresetControllerAction {
    Q_OBJECT
public:
    explicit SavePatchAction(PresetBrowserController* controller) : PresetControllerAction(controller, 0) {}
    bool run(QWidget* sender) override;
};
