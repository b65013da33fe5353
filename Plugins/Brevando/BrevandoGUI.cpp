/*
 * The piano's editor window and its loading display. The constructor registers artwork and pages,
 * installs the preset notification factory, looks up the DSP through the router, builds the frame
 * and page controller, and asks the DSP for the content location. If that fails, the first show
 * opens the missing-content page. Each idle passes the sampler's program counters to
 * BrevandoLoadingState, forces idle when no content file exists, and lets updateLoadingStatus
 * drive the StatusBar and the display. setLoadingProgress redraws the bar at most every 50 ms, and
 * the probes can replace the clock and counters.
 */
#include "ProSamplerPart.h"

#include "BrevandoGUI.h"

#include "BrevandoDSP.h"
#include "BrevandoEditorRegistration.h"
#include "Dispatcher.h"
#include "MultiPurposeDisplay.h"
#include "PresetBrowserNotificationFactory.h"
#include "Router.h"
#include "TessalineActions.h"
#include "TessalineController.h"
#include "TessalinePage.h"
#include "qxButton.h"
#include "qxFrame.h"

#include <QLayout>
#include <QShowEvent>

#include <chrono>

namespace {
const QString kStatusBar = QStringLiteral("StatusBar");

// Qt's stretch is a percentage of normal width (100 unchanged), so 125 widens the save button's
// lettering by a quarter.
void stretchFont(QWidget* w, int stretch)
{
    QFont font = w->font();
    font.setStretch(stretch);
    w->setFont(font);
}
} // namespace

BrevandoGUI::BrevandoGUI(zel::CInterfaceComponent* plugin) : CTessalineGUI(plugin)
{
    registerBrevandoArtwork();
    registerBrevandoPages();
    factory = new PresetBrowserNotificationFactory;
    dispatch->setFactory(factory);
    dspInterface = dynamic_cast<zelPlugin::IDSPInterface*>(plugin->queryInterface(zel::kDSPInterfaceId));
    if (router)
        dsp = dynamic_cast<BrevandoDSP*>(router->getDsp());
    // Progress counts only programs requested after this snapshot; the stored time makes the first
    // bar redraw wait 50 ms.
    programsAtStart = programsLoaded();
    lastProgressMs = nowMs();

    pageController->addAction(QStringLiteral("PlayPage"), new CreatePageAction(pageController, QStringLiteral("PlayPage")));
    auto* setupToggle = new TogglePageAction(pageController, QStringLiteral("SetupPage"));
    // When the Setup page closes by other means, its toggle button is unchecked to match.
    connect(setupToggle, &TogglePageAction::pageClosed, this, &BrevandoGUI::uncheckSetupPageButton);
    pageController->addAction(QStringLiteral("SetupPage"), setupToggle);
    pageController->defaultPageName = QStringLiteral("PlayPage");

    Ui_BrevandoMainFrame::setupUi(PluginFrame);
    resize(PluginFrame->size());

    pageController->display = MultiDisplay;
    pageController->pageContainer = PageFrame;
    pageController->footerWidget = Footer;
    // Activation needs the display, page container and footer assigned first.
    pageController->activate(CTessalineController::kDefaultPage);

    MultiDisplay->setTextFormat(QStringLiteral("%n: %v %u"));
    MultiDisplay->holdTimer.setInterval(2000);
    MultiDisplay->hideWhenIdle = true;
    MultiDisplay->setGeometry(QRect(334, 8, 193, 20));
    SetupPage->setGeometry(QRect(527, 7, 57, 21));
    Footer->setRenderDataString(QStringLiteral("#OBJECT#RenderData:drawIntensity[int]=255;"));
    Footer->setRender2DataString(QStringLiteral("#OBJECT#RenderData:drawIntensity[int]=0;"));
    // While the display shows info text, the patch name under it is hidden.
    connect(MultiDisplay, &MultiPurposeDisplay::showingInfoText, PatchName, &QWidget::setHidden);

    stretchFont(PresetSave, 125);
    stretchFont(PresetLeft, 112);
    stretchFont(PresetRight, 112);

    PluginFrame->setFixedSize(kWidth, kHeight);
    setFixedSize(kWidth, kHeight);
    // Laid out now, not at the first show: the page area has its size at once.
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(MainBg), static_cast<QWidget*>(PluginFrame)})
        if (w->layout())
            w->layout()->activate();
    if (Page* page = pageController->currentPage())
        page->setGeometry(PageFrame->rect());

    if (dsp) {
        pageController->contentInterface = dsp;
        // The page change is deferred to the first showEvent.
        contentMissing = !dsp->readContentLocation();
    }
}

BrevandoGUI::~BrevandoGUI() = default;

void BrevandoGUI::uncheckSetupPageButton() { SetupPage->setChecked(false); }

void BrevandoGUI::showEvent(QShowEvent* e)
{
    CTessalineGUI::showEvent(e);
    if (!contentMissing)
        return;
    // Cleared first, so later shows do not open the page again.
    contentMissing = false;
    pageController->activate(QStringLiteral("ShowMissingContentPage"));
}

void BrevandoGUI::setLoadingProbes(LoadingProbes p)
{
    probes = std::move(p);
    // The new state reads nowMs through this, so it follows the probes' clock.
    loading = BrevandoLoadingState([this] { return nowMs(); });
    programsAtStart = programsLoaded();
    lastProgressMs = nowMs();
    missingAudioShown = false;
}

int64_t BrevandoGUI::nowMs() const
{
    if (probes.clockMs)
        return probes.clockMs();
    return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}

int32_t BrevandoGUI::programsLoaded() const
{
    // Without a probe, the sampler's shared atomic counters are read.
    return probes.programsLoaded ? probes.programsLoaded() : Pellory::ProSamplerPart::programLoadCount.load();
}

int32_t BrevandoGUI::programsRequested() const
{
    return probes.programsRequested ? probes.programsRequested() : Pellory::ProSamplerPart::programRequestCount.load();
}

bool BrevandoGUI::hasContentFile() const
{
    // The factory sounds load exactly when a content file was found.
    return dsp && (dsp->getPatchesLoaded() > 0 || dsp->isContentReady());
}

void BrevandoGUI::idle()
{
    // With no probe and no DSP, busy is 0, and update can then never report loading.
    const int32_t busy = probes.busySamplerParts ? probes.busySamplerParts() : dsp ? dsp->countBusySamplerParts() : 0;
    int state = loading.update(programsLoaded(), programsRequested(), busy);
    // Without a content file nothing ever loads: no "Loaded" for ever.
    if (!hasContentFile())
        state = BrevandoLoadingState::kIdle;
    updateLoadingStatus(state);
    CTessalineGUI::idle();
}

void BrevandoGUI::updateLoadingStatus(int state)
{
    auto* bar = findChild<QWidget*>(kStatusBar);
    const int32_t missing = probes.missingAudio ? probes.missingAudio() : dsp ? dsp->countMissingAudio() : 0;
    // The message appears only on a rise: 0 to 3 shows it, 3 to 3 does not, 3 to 1 does not but
    // lowers the baseline so 1 to 2 shows it again.
    if (loading.missingAudioRose(missing)) {
        missingAudioShown = true;
        pageController->showMultiPurposeText(QStringLiteral("Audiofiles missing..."));
    }
    // The missing-audio check above runs even when the page has no StatusBar.
    if (!bar)
        return;
    if (state == BrevandoLoadingState::kLoading) {
        // Relative to the snapshot: with 10 at start, 15 loaded and 30 requested, the bar shows 5
        // of 20.
        setLoadingProgress(bar, programsLoaded() - programsAtStart, programsRequested() - programsAtStart);
        pageController->showMultiPurposeText(QStringLiteral("Loading..."));
    } else if (state == BrevandoLoadingState::kJustLoaded) {
        setLoadingProgress(bar, 100, 100);
        pageController->showMultiPurposeText(QStringLiteral("Loaded"));
    } else if (!productNameShown) {
        productNameShown = true;
        pageController->showMultiPurposeText(QStringLiteral("Brevando"));
    }
    // The bar stays visible while just loaded, full, for the 1300 ms that state lasts.
    bar->setVisible(state != BrevandoLoadingState::kIdle);
}

bool BrevandoGUI::setLoadingProgress(QWidget* bar, int done, int total)
{
    auto* frame = qobject_cast<qxFrame*>(bar);
    // Any widget that is not a qxFrame draws nothing.
    if (!frame)
        return false;
    const int64_t now = nowMs();
    // The time is kept only when the bar moved: idle calls every 40 ms
    // would otherwise never pass the 50 ms mark.
    if (now - lastProgressMs <= kProgressIntervalMs)
        return true;
    lastProgressMs = now;
    const int w = frame->width();
    // Width 208 leaves 200 pixels: 5 of 20 fills 200 * 5 / 20 = 50, while total 0 or done above
    // total fills all 200.
    const int filled = total > 0 && done <= total ? (w - 8) * done / total : w - 8;
    // The pixmap offset is filled - w, here 50 - 208 = -158, and it grows towards -8 as the bar
    // fills.
    frame->setRenderDataString(QStringLiteral("#OBJECT#RenderData:pixmapOffset[QPoint]=%1 0;drawIntensity[int]=255;")
                                   .arg(filled - w));
    frame->update();
    return true;
}
