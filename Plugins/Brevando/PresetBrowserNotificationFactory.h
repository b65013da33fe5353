#pragma once
#include "Action.h"
#include "Dispatcher.h"

#include <QPointer>

namespace zelPlugin {
class IDSPInterface;
}

// An action that a DSP's user notification triggers. GUI thread.
class Notification : public Action {
    Q_OBJECT
public:
    using Action::Action;
};

// A notification about one property of one DSP, for one target object.
class DSPNotification : public Notification {
    Q_OBJECT
public:
    DSPNotification(QObject* target, zelPlugin::IDSPInterface* dsp, int code) : target(target), dsp(dsp), code(code) {}
    int propertyCode() const { return code; }
    QObject* targetObject() const { return target.data(); }

protected:
    // The property as text; empty when the DSP has none.
    QString propertyText() const;

    QPointer<QObject> target;
    zelPlugin::IDSPInterface* dsp;
    int code;
};

// The editor's notifications: 3000 (preset name) shows the name on a
// button, 3001 (preset path) makes it the preset browser's current item.
class PresetBrowserNotificationFactory : public UserNotificationFactory {
public:
    // Sets a push button's text and off-state text to the property.
    // (Nested: no meta-object of their own.)
    class PartNameNotification : public DSPNotification {
    public:
        using DSPNotification::DSPNotification;
        bool trigger() override;
    };

    // Makes the property the current path of a preset browser.
    class PathNotification : public DSPNotification {
    public:
        using DSPNotification::DSPNotification;
        bool trigger() override;
        int callerNumber = 0;
    };

    static constexpr int kPresetName = 3000;
    static constexpr int kPresetPath = 3001;

    // Null for codes other than 3000 and 3001.
    Action* create(QObject* target, const QString& name, zelPlugin::IDSPInterface* dsp, int code) override;
};
