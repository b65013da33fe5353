#pragma once
#include "Router.h"
#include "TessalinePlugin.h"
#include "zelNode.h"

#include <QWidget>

#include <atomic>

class BrevandoDSP;
class BrevandoGUI;
class PresetBrowserController;

// The piano's router: a Router whose parameter changes (from the preset
// controller) never change Eco Mode, and which forgets its DSP before the
// Router goes, so that the generic router alone releases it.
class BrevandoRouter : public Router {
    Q_OBJECT
public:
    static constexpr int32_t kEcoMode = 6;
    using Router::Router;
    ~BrevandoRouter() override;
    void setParameter(int32_t index, float value) override;
};

// The process-wide notices of the sample loader, as Qt signals: emitted
// from any thread, delivered to each receiver's thread.
class LoaderThreadSignals : public QObject {
    Q_OBJECT
public:
    static LoaderThreadSignals& instance();

Q_SIGNALS:
    // The sampler parts should reload what they were loading.
    void reloadProSamplerParts();
};

// One piano instance ("ZELPluginInstance"): builds the DSP side on the
// first request for 1002 (generic and product router, DSP, MIDI
// assignments, preset controller) and the editor on the first request for
// 1005; both at most once. A parentless, never shown widget only to receive
// signals. GUI thread.
class BrevandoPlugin : public QWidget, public CTessalinePlugin, public zelPlugin::IPostInitInterface {
    Q_OBJECT
public:
    explicit BrevandoPlugin(zelPlugin::CExternalInterfaceAdapter* context);
    ~BrevandoPlugin() override;

    zel::IObject* queryInterface(const int32_t& id) override;
    // Loads the preset "Default" through the preset controller; true.
    void postInit() override;

    Router* getGenericRouter() const { return genericRouter; }
    BrevandoRouter* getProductRouter() const { return productRouter; }
    BrevandoDSP* getBrevandoDsp() const { return dsp; }
    BrevandoGUI* getEditor() const { return gui; }
    PresetBrowserController* getPresetController() const { return presetController; }
    int samplerAborts() const { return aborts; }

public Q_SLOTS:
    void updateProSamplerParts();

private:
    void createDspSide();
    void createEditor();

    // The DSP's parent node, so that editor targets reach it as "../Brevando".
    zel::Node instanceNode;
    Router* genericRouter = nullptr;
    BrevandoRouter* productRouter = nullptr;
    BrevandoDSP* dsp = nullptr;
    BrevandoGUI* gui = nullptr;
    PresetBrowserController* presetController = nullptr;
    int aborts = 0;
};

// The registry creator: the plug-in's family part, or null.
zelPlugin::CPlugin* createBrevandoPlugin(zelPlugin::CExternalInterfaceAdapter* context);
// Stores the creator under "ZELPluginInstance" (once per process).
void registerBrevandoPlugin();
