/*
 * Builds and tears down one piano instance. Host queries drive construction: the first DSP query
 * wires both routers, the DSP under instanceNode, the MIDI assignment filter and the preset
 * controller, and the first GUI query builds the editor. The editor is hooked to preset
 * notifications only if the preset controller already exists. Loader notices reach
 * updateProSamplerParts through a process-wide signal object. The destructor takes everything down
 * with dependants first.
 */
#include "ProSamplerPart.h"

#include "BrevandoPlugin.h"

#include "BrevandoDSP.h"
#include "BrevandoEditorRegistration.h"
#include "BrevandoGUI.h"
#include "Dispatcher.h"
#include "InstanceAssignments.h"
#include "LoaderThread.h"
#include "PresetBrowser.h"
#include "PresetBrowserController.h"
#include "PresetBrowserNotificationFactory.h"
#include "TessalineController.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

namespace {
// Property codes that createEditor hooks to the preset browser. The factory builds actions only
// for its preset name and path codes; for any other code create returns null, so that code gets no
// watch.
constexpr int32_t kNotifiedProperties[] = {PresetBrowserNotificationFactory::kPresetPath, 3002};
} // namespace

BrevandoRouter::~BrevandoRouter()
{
    // The generic router owns the DSP and releases it.
    dsp = nullptr;
}

void BrevandoRouter::setParameter(int32_t index, float value)
{
    // Eco Mode is pinned: a write to its index is replaced by the value the Router already holds,
    // so the call still goes through but leaves the value unchanged. Other indices pass straight
    // to Router.
    if (index == kEcoMode)
        value = Router::getParameter(kEcoMode);
    Router::setParameter(index, value);
}

LoaderThreadSignals& LoaderThreadSignals::instance()
{
    // This is a function-local static. It is built on the first call, thread-safe since C++11, and
    // shared by every instance in the process.
    static LoaderThreadSignals notices;
    return notices;
}

BrevandoPlugin::BrevandoPlugin(zelPlugin::CExternalInterfaceAdapter* context)
    : QWidget(nullptr), CTessalinePlugin(context)
{
    // The family part enters the stream information (1) and itself (7).
}

BrevandoPlugin::~BrevandoPlugin()
{
    // The assignments are saved while the editor's controller still exists; once gui is released
    // it can no longer be reached.
    if (gui)
        gui->controller()->saveLastAssignments();
    // The editor's dispatcher and page controller and the preset controller
    // hang on the DSP (observer chain, node children): they go first.
    setEditor(nullptr);
    removeInterface(zel::kGUIInterfaceId);
    if (gui)
        gui->release();
    gui = nullptr;
    removeInterface(zel::kProgramChangeInterfaceId);
    removeInterface(zel::kProgramListInterfaceId);
    delete presetController;
    presetController = nullptr;
    // The generic router releases the DSP; the product router forgets it.
    if (dsp)
        instanceNode.removeChild(dsp);
    setDspSide(nullptr);
    setDsp(nullptr);
    if (genericRouter)
        genericRouter->release();
    genericRouter = nullptr;
    if (productRouter)
        productRouter->release();
    productRouter = nullptr;
    dsp = nullptr;
}

zel::IObject* BrevandoPlugin::queryInterface(const int32_t& id)
{
    // Each side is built lazily on its first query, guarded by genericRouter and gui. Repeat
    // queries only look up the interface already registered in the base.
    if (id == zel::kDSPInterfaceId && !genericRouter)
        createDspSide();
    else if (id == zel::kGUIInterfaceId && !gui)
        createEditor();
    return CTessalinePlugin::queryInterface(id);
}

void BrevandoPlugin::createDspSide()
{
    // Both routers hang on the base's DSP parent. The DSP instead gets hostContext, and it gets
    // the stream info only when that info exists.
    auto* parent = dynamic_cast<zelPlugin::IDSPParentInterface*>(CTessalinePlugin::queryInterface(zel::kDSPParentInterfaceId));
    genericRouter = new Router(parent);
    productRouter = new BrevandoRouter(parent);
    dsp = new BrevandoDSP(dynamic_cast<zelPlugin::IDSPParentInterface*>(hostContext),
                          streamInfo ? static_cast<zelPlugin::IStreamInfoInterface*>(streamInfo) : nullptr);
    dsp->setName("Brevando");
    // The name set just above is the path under instanceNode that editor targets use to reach the
    // DSP.
    instanceNode.addChild(dsp);
    dsp->setParent(&instanceNode);
    genericRouter->connectDsp(dsp);
    productRouter->connectDsp(dsp);
    // With AutoConnection, a notice emitted on another thread is queued to this widget's thread,
    // so updateProSamplerParts runs on the GUI thread.
    connect(&LoaderThreadSignals::instance(), &LoaderThreadSignals::reloadProSamplerParts, this,
            &BrevandoPlugin::updateProSamplerParts, Qt::AutoConnection);
    loaderThreadInstance();
    setDsp(dsp);
    auto* automation =
        dynamic_cast<zelPlugin::IAutomationInterface*>(CTessalinePlugin::queryInterface(zel::kAutomationInterfaceId));
    genericRouter->setAutomation(automation);
    productRouter->setAutomation(automation);
    dsp->setAutomation(automation);
    // The filter gets the generic router and the DSP's cell. The DSP fills in its defaults before
    // the filter becomes the base's assignments.
    auto* filter = new InstanceAssignments(parent, genericRouter, dsp, getDspCell());
    dsp->installDefaultAssignments(filter);
    addInterface(genericRouter, zel::kDSPInterfaceId);
    addInterface(static_cast<zel::CInterfaceComponent*>(dsp), zel::kAsyncMidiInterfaceId);
    setAssignments(filter);
    setDspSide(genericRouter);

    // The preset controller is built last, once the DSP and routers are wired. It sets parameters
    // through productRouter, so every preset load is subject to the Eco Mode pin.
    presetController = new PresetBrowserController(dsp, this, QStringLiteral("Brevando"), zel::fourCC("BrVd"));
    presetController->setDsp(dsp);
    presetController->setRouter(productRouter);
    presetController->setName("BrevandoController");
    addInterface(presetController, zel::kProgramChangeInterfaceId);
    addInterface(presetController, zel::kProgramListInterfaceId);
    connect(filter, &InstanceAssignments::programChange, presetController, &PresetBrowserController::programChange);
}

void BrevandoPlugin::createEditor()
{
    gui = new BrevandoGUI(this);
    addInterface(gui, zel::kGUIInterfaceId);
    setEditor(gui);
    // If the editor is queried before the DSP side exists, there is no preset controller yet, and
    // the editor stays without preset notifications.
    if (!presetController)
        return;
    presetController->setEditorWidget(gui);
    for (int32_t code : kNotifiedProperties) {
        QObject* browser = presetController->getPresetBrowser();
        if (Action* notification = gui->notificationFactory()->create(browser, QString(), dsp, code))
            gui->dispatcher()->watchDestroyed(browser, dsp, code, notification);
    }
}

void BrevandoPlugin::postInit()
{
    if (presetController)
        presetController->loadDefaultPreset();
}

void BrevandoPlugin::updateProSamplerParts()
{
    if (!dsp)
        return;
    // Every abort is counted and can be read through samplerAborts. Before the DSP exists, nothing
    // happens.
    ++aborts;
    dsp->abortSamplerLoading();
}

zelPlugin::CPlugin* createBrevandoPlugin(zelPlugin::CExternalInterfaceAdapter* context)
{
    registerBrevandoPages();
    registerBrevandoArtwork();
    auto* plugin = new BrevandoPlugin(context);
    return static_cast<CTessalinePlugin*>(plugin);
}

void registerBrevandoPlugin()
{
    // The registrar is a static local, so it is constructed once per process however often this
    // runs.
    static const zel::PluginInstanceFactory::Registrar registrar("ZELPluginInstance", &createBrevandoPlugin);
    (void)registrar;
}
