#pragma once
#include "BrevandoLoadingState.h"
#include "TessalineGUI.h"
#include "Ui_BrevandoMainFrame.h"

#include <cstdint>
#include <functional>

class BrevandoDSP;
class PresetBrowserNotificationFactory;

// The piano's editor (interface 1005): the family editor with the page area
// and footer, the pages "PlayPage" and "SetupPage", the loading display in
// the play page's StatusBar and the display, and the preset notifications.
// On its first show without content it opens the missing-content page.
// GUI thread.
class BrevandoGUI : public CTessalineGUI, public Ui_BrevandoMainFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 860;
    static constexpr int kHeight = 488;
    static constexpr int64_t kProgressIntervalMs = 50;

    // What the loading display reads; tests replace them. Empty members read
    // the monotonic clock, the sampler's program counters and the DSP.
    struct LoadingProbes {
        std::function<int64_t()> clockMs;
        std::function<int32_t()> programsLoaded;
        std::function<int32_t()> programsRequested;
        std::function<int32_t()> busySamplerParts;
        std::function<int32_t()> missingAudio;
    };

    explicit BrevandoGUI(zel::CInterfaceComponent* plugin);
    ~BrevandoGUI() override;

    // The loading state, then the family's idle work.
    void idle() override;
    // The status bar and display for a state (0 idle, 1 loading, 2 loaded).
    void updateLoadingStatus(int state);
    // Fills bar (w - 8) * done / total pixels (all when total is 0 or done
    // exceeds it), at most every 50 ms; false without a bar.
    bool setLoadingProgress(QWidget* bar, int done, int total);
    // Replaces the probes; the loading state and snapshot start again.
    void setLoadingProbes(LoadingProbes probes);

    BrevandoDSP* getDsp() const { return dsp; }
    PresetBrowserNotificationFactory* notificationFactory() const { return factory; }
    bool isContentMissing() const { return contentMissing; }
    const BrevandoLoadingState& loadingState() const { return loading; }

public Q_SLOTS:
    void uncheckSetupPageButton();

protected:
    void showEvent(QShowEvent* e) override;

private:
    int64_t nowMs() const;
    int32_t programsLoaded() const;
    int32_t programsRequested() const;
    // No content file was found: no loading ever starts.
    bool hasContentFile() const;

    zelPlugin::IDSPInterface* dspInterface = nullptr;
    BrevandoDSP* dsp = nullptr;
    bool productNameShown = false;
    bool missingAudioShown = false;
    int32_t programsAtStart = 0;
    int64_t lastProgressMs = 0;
    LoadingProbes probes;
    BrevandoLoadingState loading;
    PresetBrowserNotificationFactory* factory = nullptr;
    bool contentMissing = false;
};
