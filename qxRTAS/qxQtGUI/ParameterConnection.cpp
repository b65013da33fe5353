/*
 * Joins one widget to one DSP parameter. The constructor attaches the proxy, wires the widget
 * through the link table, then pushes out the current value, the value offset and the default.
 * Edits from the widget arrive at valueChanged and are written to the DSP only while the proxy
 * still holds it. Gestures, context menus and display requests are re-emitted as the connection's
 * own signal… signals, and the owner picks them up there. Conversions between values and text go
 * through the descriptor's value type; the mute and solo pseudo indices use fixed descriptors of
 * their own.
 */
#include "ParameterConnection.h"

#include "Q2ObserverChain.h"
#include "qxHelpers.h"
#include "qxPartOwner.h"
#include "qxSharedTypes.h"
#include "qxSignatures.h"

namespace {
// The widget members a connection looks for, in order. A widget signal goes
// to the connection's member; a connection signal goes to the widget's slot.
struct WidgetLink {
    const char* widgetMember;
    // Sets the direction: true means the widget's member emits into ownMember, false means the
    // connection's signal ownMember drives the widget's slot.
    bool widgetSignal;
    const char* ownMember;
    // Read only when widgetSignal is true; the other direction always connects to a widget slot.
    QMetaMethod::MethodType ownKind;
};

// The connection's setAutomationState(int) drives the widget's setAutomation(int). The widget's
// stateChanged() is chained to the connection's stateChanged() signal, not to a slot.
constexpr WidgetLink kLinks[] = {
    {"valueChanged(double)", true, "valueChanged(double)", QMetaMethod::Slot},
    {"setValue(double)", false, "setValue(double)", QMetaMethod::Signal},
    {"setValueOffset(double)", false, "setValueOffset(double)", QMetaMethod::Signal},
    {"beginValueChange()", true, "beginValueChange()", QMetaMethod::Slot},
    {"endValueChange()", true, "endValueChange()", QMetaMethod::Slot},
    {"setDefaultValue(double)", false, "setDefaultValue(double)", QMetaMethod::Signal},
    {"setAutomation(int)", false, "setAutomationState(int)", QMetaMethod::Signal},
    {"getValueText(QString&,double)", true, "getValueText(QString&,double)", QMetaMethod::Slot},
    {"getValueFromText(QString,double&)", true, "getValueFromText(QString,double&)", QMetaMethod::Slot},
    {"displayValueRequested()", true, "displayValueRequested()", QMetaMethod::Slot},
    {"contextMenuRequested(QPoint)", true, "contextMenuRequested(QPoint)", QMetaMethod::Slot},
    {"stateChanged()", true, "stateChanged()", QMetaMethod::Signal},
};

// True only when there is a descriptor, it has a type, and that type reports a nonzero step count.
// Stepped parameters get no value offset.
bool isStepped(const qxParameterDescriptor* d) { return d && d->type && d->type->getNumSteps() != 0; }
} // namespace

// If the parameter's DSP is not a qxDSP, the cast yields null and the proxy starts with no DSP.
ParameterConnection::ParameterConnection(QObject* widget, const qxDSP::qxParameter& parameter)
    : widget(widget), proxy(dynamic_cast<qxDSP*>(parameter.getDSP())), index(parameter.getIndex())
{
    proxy.attach();
    // Wiring has to come before sendInitialValues. Otherwise the widget would not be connected yet
    // and would miss the initial setValue, setValueOffset and setDefaultValue.
    connectWidget();
    sendInitialValues();
}

ParameterConnection::~ParameterConnection() = default; // the proxy leaves the chain

const qxParameterDescriptor* ParameterConnection::pseudoDescriptor(int32_t index)
{
    // Built once and shared by every connection. Both use the onOff value type.
    static const qxParameterDescriptor mute{qxMuteIndex, "Mute/Bypass", 0, 0.0f, "Mute/Bypass",
                                            &Zel::Q2::EngineTypes::onOff(), nullptr, kParameterRouting};
    static const qxParameterDescriptor solo{qxSoloIndex, "Solo", 0, 0.0f, "Solo", &Zel::Q2::EngineTypes::onOff(),
                                            nullptr, kParameterRouting};
    if (index == qxMuteIndex)
        return &mute;
    if (index == qxSoloIndex)
        return &solo;
    return nullptr;
}

const qxParameterDescriptor* ParameterConnection::getDescriptor() const
{
    // Pseudo indices are answered without asking the DSP, so mute and solo keep a descriptor even
    // after the DSP is gone.
    if (const qxParameterDescriptor* fixed = pseudoDescriptor(index))
        return fixed;
    return proxy.dsp ? proxy.dsp->getParameterDescriptor(index) : nullptr;
}

void ParameterConnection::connectWidget()
{
    if (!widget)
        return;
    for (const WidgetLink& link : kLinks) {
        if (link.widgetSignal)
            connectMembers(widget, link.widgetMember, this, link.ownMember, link.ownKind);
        else
            connectMembers(this, link.ownMember, widget, link.widgetMember, QMetaMethod::Slot);
    }
}

void ParameterConnection::sendInitialValues()
{
    const qxParameterDescriptor* descriptor = getDescriptor();
    if (qxDSP* dsp = proxy.dsp) {
        Q_EMIT setValue(dsp->getParameter(index));
        if (!isStepped(descriptor)) {
            int32_t valid = 0;
            // The offset is emitted only when the DSP sets valid to nonzero.
            const float offset = dsp->getParameterValueOffset(index, &valid);
            if (valid)
                Q_EMIT setValueOffset(offset);
        }
    }
    // Sent even without a DSP, so a pseudo-index widget still gets its default.
    if (descriptor)
        Q_EMIT setDefaultValue(descriptor->defaultValue);
}

void ParameterConnection::valueChanged(double val)
{
    // The value is narrowed to float.
    if (qxDSP* dsp = proxy.dsp)
        dsp->setParameter(index, float(val));
    // Emitted whether or not the write happened, so the owner still sees the gesture after the DSP
    // is gone.
    Q_EMIT signalValueChange();
}

void ParameterConnection::beginValueChange() { Q_EMIT signalBeginValueChange(); }
void ParameterConnection::endValueChange() { Q_EMIT signalEndValueChange(); }
void ParameterConnection::activated(int) {}

void ParameterConnection::getValueText(QString& ins, double value) { ins = formatValueText(getDescriptor(), ins, value); }

float ParameterConnection::currentValue() const
{
    qxDSP* dsp = proxy.dsp;
    if (!dsp)
        return 0.0f;
    // Inside a part owner, the value comes from the owner by the DSP's slot. A slot below zero
    // reads as 0.
    if (auto* owner = dynamic_cast<qxPartOwner*>(dsp->getParent())) {
        const int32_t slot = owner->getPartIndex(dsp);
        return slot >= 0 ? owner->getPartParameter(slot, uint32_t(index)) : 0.0f;
    }
    // Outside a part owner, mute and solo always read as 0.
    return isPseudoIndex(index) ? 0.0f : dsp->getParameter(index);
}

void ParameterConnection::getValueFromText(QString ins, double& value)
{
    const qxParameterDescriptor* descriptor = getDescriptor();
    // value is left untouched when there is no descriptor or no value type.
    if (!descriptor || !descriptor->type)
        return;
    // Characters outside Latin-1 do not survive this conversion.
    const QByteArray text = ins.toLatin1();
    value = double(descriptor->type->getValueFromText(text.constData(), currentValue()));
}

void ParameterConnection::contextMenuRequested(QPoint pos) { Q_EMIT signalContextMenuRequested(pos); }
void ParameterConnection::displayValueRequested() { Q_EMIT signalDisplayValueRequested(); }
