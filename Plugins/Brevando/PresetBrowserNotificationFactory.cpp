/*
 * Turns DSP property notifications into editor updates. propertyText reads a property as UTF-8
 * text. The factory's two actions either put that text on a push button or make it the preset
 * browser's current path.
 */
#include "PresetBrowserNotificationFactory.h"

#include "PresetBrowser.h"
#include "StringifyData.h"
#include "qxButton.h"
#include "zelPluginInterfaces.h"

#include <cstring>

QString DSPNotification::propertyText() const
{
    if (!dsp)
        return QString();
    int32_t size = 0;
    const auto* data = static_cast<const char*>(dsp->getProperty(uint32_t(code), &size));
    if (!data || size <= 0)
        return QString();
    // strnlen stops at the first NUL within size bytes. For example, size 6 holding "Grand" plus a
    // NUL gives "Grand".
    return QString::fromUtf8(data, int(strnlen(data, size_t(size))));
}

bool PresetBrowserNotificationFactory::PartNameNotification::trigger()
{
    auto* button = qobject_cast<qxPushButton*>(target.data());
    if (!button)
        return true;
    const QString text = propertyText();
    // An unchanged text returns early and skips the restyle and repaint. A destroyed or non-button
    // target also returns true.
    if (text == button->text())
        return true;
    button->setText(text);
    button->setRenderOffDataString(QStringLiteral("#OBJECT#RenderData:text[QString]=") + escapeStringifyValue(text)
                                   + QLatin1Char(';'));
    button->update();
    return true;
}

bool PresetBrowserNotificationFactory::PathNotification::trigger()
{
    auto* browser = qobject_cast<PresetBrowser*>(target.data());
    if (!browser)
        return true;
    const QString path = propertyText();
    // An empty path, which is also what a missing property yields, leaves the browser's selection
    // unchanged.
    if (!path.isEmpty())
        browser->setCurrentPath(callerNumber, path);
    return true;
}

Action* PresetBrowserNotificationFactory::create(QObject* target, const QString&, zelPlugin::IDSPInterface* dsp,
                                                 int code)
{
    if (code == kPresetName)
        return new PartNameNotification(target, dsp, code);
    if (code == kPresetPath)
        return new PathNotification(target, dsp, code);
    return nullptr;
}
