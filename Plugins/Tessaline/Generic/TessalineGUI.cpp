/*
 * Builds the editor form and ties the editor to the plug-in's components. The constructor looks up
 * the Router, the controller assignments and the automation interface, binds a Dispatcher on the
 * DSP root and creates the page controller. open and close start and stop the keyboard controller
 * and the automation hook, and idle polls the dispatcher, the held keys and the last applied
 * assignment. Editor state passes through the page controller as a Qt 4.3 data stream; a state
 * arriving on another thread is queued to the editor's thread through TLGUIInterProcess.
 */
#include "TessalineGUI.h"

#include "Dispatcher.h"
#include "InstanceAssignments.h"
#include "MultiPurposeDisplay.h"
#include "Router.h"
#include "TessalineActions.h"
#include "TessalineController.h"
#include "TessalineKeyboardController.h"
#include "TessalineMidiLearn.h"
#include "TessalinePlugin.h"
#include "qxApplication.h"
#include "qxContextMenu.h"
#include "qxFrame.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QThread>
#include <QVBoxLayout>

#include <cstring>

void Ui_MainFrame::setupUi(QWidget* mainFrame)
{
    if (mainFrame->objectName().isEmpty())
        mainFrame->setObjectName(QStringLiteral("MainFrame"));
    mainFrame->resize(80, 46);
    gridLayout = new QGridLayout(mainFrame);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    MainBg = new qxFrame(mainFrame);
    MainBg->setObjectName(QStringLiteral("MainBg"));
    MainBg->setProperty("renderData",
                        QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/visualized.png;"
                                       "pixmapAlignment[Alignment]=Center;bumpLeft[int]=0;bumpTop[int]=0;"
                                       "bumpRight[int]=0;bumpBottom[int]=0;bumpClipMode[int]=3;"));
    vboxLayout = new QVBoxLayout(MainBg);
    vboxLayout->setSpacing(0);
    vboxLayout->setObjectName(QStringLiteral("vboxLayout"));
    vboxLayout->setContentsMargins(0, 0, 0, 0);
    PluginFrame = new qxFrame(MainBg);
    PluginFrame->setObjectName(QStringLiteral("PluginFrame"));
    vboxLayout->addWidget(PluginFrame, 0);
    gridLayout->addWidget(MainBg, 0, 0, 1, 1);
    // Titles are set before connecting slots, so connectSlotsByName sees the finished form.
    retranslateUi(mainFrame);
    QMetaObject::connectSlotsByName(mainFrame);
}

void Ui_MainFrame::retranslateUi(QWidget* mainFrame)
{
    mainFrame->setWindowTitle(QCoreApplication::translate("MainFrame", "Form"));
}

bool TLGUIInterProcess::restoreState(QByteArray bytes, bool isPreset)
{
    // Runs on the TLGUIInterProcess object's thread and receives the copy that setState queued, so
    // the original buffer is no longer needed.
    return editor->setState(bytes.constData(), int32_t(bytes.size()), isPreset);
}

CTessalineGUI::CTessalineGUI(zel::CInterfaceComponent* plugin)
    : zel::CInterfaceComponent(zel::kGUIInterfaceId),
      plugin(plugin),
      router(dynamic_cast<Router*>(plugin->queryInterface(zel::kDSPInterfaceId))),
      assignments(dynamic_cast<InstanceAssignments*>(plugin->queryInterface(zel::kMidiInterfaceId))),
      automation(dynamic_cast<zelPlugin::IAutomationInterface*>(plugin->queryInterface(zel::kAutomationInterfaceId))),
      interProcess(new TLGUIInterProcess(this))
{
    setupUi(this);
    zel::INode* rootNode = nullptr;
    qxDSP* root = nullptr;
    // With a Router, the root comes from the Router's DSP; otherwise the plug-in's DSP interface
    // is used directly as both node and root.
    if (router) {
        root = dynamic_cast<qxDSP*>(router->getDsp());
        rootNode = dynamic_cast<zel::INode*>(router->getDsp());
    } else {
        rootNode = dynamic_cast<zel::INode*>(plugin->queryInterface(zel::kDSPInterfaceId));
        root = dynamic_cast<qxDSP*>(rootNode);
    }
    dispatch = new Dispatcher(root);
    PluginFrame->setProperty("dispatcher", QVariant::fromValue<void*>(dispatch));
    if (router) {
        PluginFrame->setProperty("router", QVariant::fromValue<void*>(router));
        // Drops every connection the Router's signals hold, so receivers connected earlier stop
        // getting them before this dispatcher is connected.
        QObject::disconnect(router, nullptr, nullptr, nullptr);
        router->connectDispatcher(dispatch);
    }
    connect(dispatch, qOverload<zelPlugin::IDSPInterface*, long, QPoint>(&Dispatcher::contextMenuRequested), this,
            &CTessalineGUI::contextMenuRequested);

    // Built after the dispatcher, so the pages it creates can find the "dispatcher" and "router"
    // properties on PluginFrame.
    pageController = new CTessalineController(rootNode, plugin, router, assignments, true);
    pageController->setName("TL_Controller");
    connect(pageController, &CTessalineController::pageCreated, this, &CTessalineGUI::enterPage);
    connect(pageController, &CTessalineController::pageAboutToBeDestroyed, this, &CTessalineGUI::leavePage);
    // Once a page exists, the Router redraws its automation lights from its cache.
    if (router)
        connect(pageController, &CTessalineController::pageCreated, router, &Router::resetAutomationLightsFromCache);
    pageController->addAction(kIncompatibleSettingsPage, new CreatePageAction(pageController, kIncompatibleSettingsPage));
}

CTessalineGUI::~CTessalineGUI()
{
    delete keyboard;
    delete learn;
    delete pageController;
    delete dispatch;
    // interProcess has no parent, so it is deleted here, through the event loop rather than at
    // once; the QPointer menu is deleted only if it still exists.
    interProcess->deleteLater();
    if (menu)
        menu->deleteLater();
}

void CTessalineGUI::open(void* parentWindow, int32_t x, int32_t y)
{
    zel::QtGui::open(parentWindow, x, y);
    auto* p = dynamic_cast<CTessalinePlugin*>(plugin);
    if (p && p->isSettingsIncompatible())
        pageController->activate(kIncompatibleSettingsPage);
    // A new keyboard controller is made on every open. The wheel names are given before attach,
    // because attach looks up the wheels by those names.
    if (auto* async = dynamic_cast<zelPlugin::IDSPAsyncMidiInterface*>(plugin->queryInterface(zel::kAsyncMidiInterfaceId))) {
        delete keyboard;
        keyboard = new CTessalineKeyboardController(async);
        if (!modWheelName.isEmpty())
            keyboard->setModWheelName(modWheelName);
        if (!pitchWheelName.isEmpty())
            keyboard->setPitchWheelName(pitchWheelName);
        keyboard->attach(this);
    }
    // Queried again on every open. The connection is made only when requestAutomation(-1) answers
    // true and the application is a qxApplication; otherwise automation is set to null.
    // UniqueConnection keeps repeated opens from adding a second connection.
    automation = dynamic_cast<zelPlugin::IAutomationInterface*>(plugin->queryInterface(zel::kAutomationInterfaceId));
    if (!automation)
        return;
    auto* app = qobject_cast<qxApplication*>(QCoreApplication::instance());
    if (automation->requestAutomation(-1) && app)
        connect(app, &qxApplication::requestAutomationAt, this, &CTessalineGUI::automationRequestedAt,
                Qt::UniqueConnection);
    else
        automation = nullptr;
}

void CTessalineGUI::close()
{
    // Shuts the menu and removes the keyboard before the base close. The automation slot is
    // disconnected only if open kept the automation interface.
    if (menu)
        menu->close();
    if (keyboard) {
        keyboard->detach();
        delete keyboard;
        keyboard = nullptr;
    }
    if (automation)
        if (auto* app = qobject_cast<qxApplication*>(QCoreApplication::instance()))
            disconnect(app, &qxApplication::requestAutomationAt, this, &CTessalineGUI::automationRequestedAt);
    zel::QtGui::close();
    closePopups();
}

void CTessalineGUI::idle()
{
    dispatch->idle();
    if (keyboard)
        keyboard->refreshHeldNotes();
    // The multi-purpose text is shown once, at the first idle after construction.
    if (firstIdle) {
        pageController->showMultiPurposeText(QStringLiteral("Brevando"));
        firstIdle = false;
    }
    if (assignments) {
        // Reads the last target and parameter the assignments applied and then clears them, so the
        // display is told about each change once. A negative index or a null target tells it
        // nothing.
        zelPlugin::IDSPInterface* target = assignments->lastTarget();
        const int32_t index = assignments->lastParameter();
        assignments->resetLastApplied();
        if (target && index >= 0 && pageController->display)
            pageController->display->someValueChanged(target, index);
    }
    zel::QtGui::idle();
}

void CTessalineGUI::setParameterValue(int32_t index, float value)
{
    if (router)
        router->setParameter(index, value);
}

void CTessalineGUI::setAutomationState(int32_t index, int32_t state)
{
    if (router)
        router->setAutomationState(index, state);
}

int32_t CTessalineGUI::getParameterIndexAt(int32_t x, int32_t y)
{
    if (!router || !router->getDispatcher())
        return -1;
    QWidget* w = childAt(x, y);
    if (!w)
        return -1;
    // Returns the Router index of the first parameter of the widget that the Router knows, but
    // only when the widget's "automationLayer" property reads as an int above 0. A widget without
    // that property, or with a value of 0, gives -1.
    for (const qxDSP::qxParameter& p : router->getDispatcher()->getParametersOf(w)) {
        const int32_t r = router->indexOfParameter(p.getDSP(), p.getIndex());
        if (r == -1)
            continue;
        bool ok = false;
        const int layer = w->property("automationLayer").toInt(&ok);
        if (ok && layer > 0)
            return r;
    }
    return -1;
}

void CTessalineGUI::automationRequestedAt(QWidget* reciever, QPoint pos)
{
    if (!automation || !reciever)
        return;
    // The signal gives the point in the receiver's coordinates; it is mapped into the editor's
    // coordinates, which childAt expects.
    const QPoint at = reciever->mapTo(this, pos);
    const int32_t r = getParameterIndexAt(at.x(), at.y());
    if (r >= 0)
        automation->requestAutomation(r);
}

bool CTessalineGUI::restoreFrom(const QByteArray& bytes, bool isPreset)
{
    QDataStreamQt43 in(bytes);
    return restoreState(in, isPreset);
}

bool CTessalineGUI::setState(const char* data, int32_t bytes, bool isPreset)
{
    // On the interProcess thread, the state is restored at once from the caller's bytes without a
    // copy, and the result is the restore's answer.
    if (QThread::currentThread() == interProcess->thread())
        return restoreFrom(QByteArray::fromRawData(data, bytes), isPreset);
    // The caller's buffer goes when this returns: the queued call takes a copy.
    QMetaObject::invokeMethod(interProcess, "restoreState", Qt::QueuedConnection,
                              Q_ARG(QByteArray, QByteArray(data, bytes)), Q_ARG(bool, isPreset));
    return true;
}

const char* CTessalineGUI::getState(int32_t* bytes)
{
    // A Qt 4.3 stream, matching the one restoreFrom reads.
    QByteArray out;
    QDataStreamQt43 stream(&out, QIODevice::WriteOnly);
    saveState(stream);
    if (out.isEmpty())
        return nullptr;
    // stateBuffer owns the returned bytes, and each call replaces it, so a pointer from an earlier
    // call stops being valid.
    stateBuffer = std::make_unique<char[]>(size_t(out.size()));
    std::memcpy(stateBuffer.get(), out.constData(), size_t(out.size()));
    if (bytes)
        *bytes = int32_t(out.size());
    return stateBuffer.get();
}

bool CTessalineGUI::restoreState(QDataStream& in, bool isPreset)
{
    pageController->restoreState(in, isPreset);
    return true;
}

bool CTessalineGUI::saveState(QDataStream& out)
{
    pageController->saveState(out);
    return true;
}

void CTessalineGUI::setSettingsCompatible(bool compatible)
{
    // Switches through activateLater rather than at once. Leaving the incompatible page happens
    // only if it is the current page.
    if (!compatible)
        pageController->activateLater(kIncompatibleSettingsPage);
    else if (pageController->currentActionName == kIncompatibleSettingsPage)
        pageController->activateLater(pageController->defaultPageName);
}

void CTessalineGUI::enterPage()
{
    if (pageListener)
        pageListener->enterPage();
}

void CTessalineGUI::leavePage()
{
    if (pageListener)
        pageListener->leavePage();
}

void CTessalineGUI::contextMenuRequested(zelPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos)
{
    auto* a = dynamic_cast<InstanceAssignments*>(plugin->queryInterface(zel::kMidiInterfaceId));
    if (!a)
        return;
    // Each request replaces the MIDI-learn object, so it always refers to the clicked parameter.
    delete learn;
    learn = new CTessalineMidiLearn(pageController, dsp, a, int32_t(parameterIndex));
    // An existing menu is cleared and reused. A new menu takes menuColours in order: background,
    // frame, text, separator, disabled.
    if (menu) {
        menu->clear();
    } else {
        menu = new qxContextMenu(this);
        menu->backgroundColor = menuColours[0];
        menu->frameColor = menuColours[1];
        menu->textColor = menuColours[2];
        menu->separatorColor = menuColours[3];
        menu->disabledColor = menuColours[4];
        menu->setupAppearance();
    }
    learn->fillMenu(menu.data());
    // Opens only if fillMenu added actions, so an empty menu never shows.
    if (!menu->actions().isEmpty())
        menu->popup(pos);
}
