#pragma once
#include "qxDSP.h"
#include "qxDSPProxy.h"

#include <QObject>
#include <QPoint>
#include <QString>

// Joins one widget to one parameter of one DSP: connects whichever value
// signals and slots the widget has, writes the widget's values into the DSP,
// converts between values and texts through the parameter's value type and
// passes gestures on (to the Dispatcher, which owns the connection). Its
// proxy forgets the DSP when the DSP goes away; from then on nothing is
// written. GUI thread.
class ParameterConnection : public QObject {
    Q_OBJECT
public:
    ParameterConnection(QObject* widget, const qxDSP::qxParameter& parameter);
    ~ParameterConnection() override;

    QObject* getWidget() const { return widget; }
    // Null once the DSP has gone away.
    qxDSP* getDSP() const { return proxy.dsp; }
    int32_t getIndex() const { return index; }
    // The fixed one for 'mute' and 'solo', else the DSP's (null once it has gone).
    const qxParameterDescriptor* getDescriptor() const;

    // The fixed descriptors of the pseudo indices; null for other indices.
    static const qxParameterDescriptor* pseudoDescriptor(int32_t index);

Q_SIGNALS:
    void setValue(double val);
    void setValueOffset(double val);
    void setDefaultValue(double val);
    void setAutomationState(int state);
    void activateItem(int item);
    void setEnableOffsetCorona(bool enable);
    void signalBeginValueChange();
    void signalValueChange();
    void signalEndValueChange();
    void signalContextMenuRequested(QPoint pos);
    void signalDisplayValueRequested();
    void stateChanged();

public Q_SLOTS:
    void valueChanged(double val);
    void beginValueChange();
    void endValueChange();
    void activated(int);
    // ins holds a template ("%v") and receives the text: direct connections only.
    void getValueText(QString& ins, double value);
    // value receives ins' value, relative to the current one: direct connections only.
    void getValueFromText(QString ins, double& value);
    void contextMenuRequested(QPoint pos);
    void displayValueRequested();

private:
    void connectWidget();
    void sendInitialValues();
    // The value typed text is read against.
    float currentValue() const;

    QObject* widget;
    qxDSPProxy proxy;
    int32_t index;
};
