/*
 * Shows a parameter's formatted value, holds it for three seconds, then fades it out over the time
 * line. With hideWhenIdle the widget shows itself for each text and hides when the fade ends or on
 * a click, reporting both through showingInfoText. Values arrive from the nearest Dispatcher up
 * the parent chain.
 */
#include "MultiPurposeDisplay.h"

#include "Dispatcher.h"
#include "Router.h"
#include "qxHelpers.h"

#include <QVariant>

MultiPurposeDisplay::MultiPurposeDisplay(QWidget* parent) : qxFrame(parent)
{
    holdTimer.setSingleShot(true);
    holdTimer.setInterval(3000);
    fadeTimeLine.setLoopCount(1);
    connect(&holdTimer, &QTimer::timeout, this, &MultiPurposeDisplay::onTimer);
    connect(&fadeTimeLine, &QTimeLine::valueChanged, this, &MultiPurposeDisplay::onTimeLine);

    // A router found on an object further up overwrites a nearer one, up to the object holding the
    // dispatcher; both dispatcher signals feed someValueChanged, which drops their float argument.
    for (QObject* o = this; o; o = o->parent()) {
        const QVariant r = o->property("router");
        if (r.isValid() && r.value<void*>())
            router = static_cast<Router*>(r.value<void*>());
        if (auto* d = static_cast<Dispatcher*>(o->property("dispatcher").value<void*>())) {
            using Value = void (Dispatcher::*)(zelPlugin::IDSPInterface*, long, float);
            connect(d, static_cast<Value>(&Dispatcher::valueChanged), this, &MultiPurposeDisplay::someValueChanged);
            connect(d, static_cast<Value>(&Dispatcher::displayValueRequested), this,
                    &MultiPurposeDisplay::someValueChanged);
            break;
        }
    }
}

void MultiPurposeDisplay::someValueChanged(zelPlugin::IDSPInterface* dsp, long parameterIndex)
{
    // Ignored while the display is disabled, without a DSP, or for a negative index.
    if (!displayEnabled || !dsp || parameterIndex < 0)
        return;
    const int32_t index = int32_t(parameterIndex);
    const qxParameterDescriptor* description = dsp->getParameterDescriptor(index);
    // The router's descriptor for the flat index is preferred; the DSP's own is used without a
    // router or when the flat index is -1.
    if (router) {
        const int32_t flat = router->indexOfParameter(dsp, index);
        if (flat >= 0)
            description = router->getParameterDescriptor(flat);
    }
    if (description)
        showText(formatValueText(description, textFormat, dsp->getParameter(index)));
}

void MultiPurposeDisplay::showText(const QString& text)
{
    if (!displayEnabled)
        return;
    if (hideWhenIdle) {
        Q_EMIT showingInfoText(true);
        show();
    }
    // Each text restarts the hold and cancels a running fade at full intensity; a repaint happens
    // only when the text differs.
    holdTimer.start();
    fadeTimeLine.stop();
    setIntensity(255);
    if (layers[0].text != text) {
        layers[0].text = text;
        repaintNow();
    }
}

void MultiPurposeDisplay::onTimer() { fadeTimeLine.start(); }

void MultiPurposeDisplay::onTimeLine(qreal v)
{
    // Intensity falls from 255 to 0 as v goes from 0 to 1; e.g. v = 0.5 gives int(127.5) = 127.
    setIntensity(int((1.0 - v) * 255));
    if (hideWhenIdle && v > 0.99)
        hideInfo();
}

void MultiPurposeDisplay::mousePressEvent(QMouseEvent*)
{
    if (hideWhenIdle)
        hideInfo();
}

// Skips the repaint when the intensity is unchanged.
void MultiPurposeDisplay::setIntensity(int value)
{
    if (layers[0].drawIntensity == value)
        return;
    layers[0].drawIntensity = value;
    repaintNow();
}

void MultiPurposeDisplay::hideInfo()
{
    hide();
    Q_EMIT showingInfoText(false);
}
