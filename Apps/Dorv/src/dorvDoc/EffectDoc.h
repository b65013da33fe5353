#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "Doc/SampleBaseObject.h"
#include "dorvDoc/EffectMatrixDoc.h"

class ChannelBuffer;
class EffectControl;

// Posted by an effect whose identifier was set.
class EffectDocChangedEvent : public Event {};
// Posted by an effect when a parameter's value changed.
class EffectParamChangedEvent : public Event {
public:
    EffectParamChangedEvent(int32_t index, float value) : index(index), value(value) {}
    int32_t index;
    float value;
};

struct EffectParam {
    float value = 0.0f;
    QString name;
};

// One effect of an effect stack: the identifier of an effect plug-in, its
// parameters with their automation matrices, the channels it works on and
// its stored state. No plug-in can be hosted, so an effect that is switched
// on and has channels cannot process; bypassed effects and effects without
// channels pass the audio unchanged.
//
// Edited and read on the editing thread; apply may run on the thread that
// renders (under the stack's mutex).
class EffectDoc : public SampleBaseObject, public Observer {
public:
    // The defaults, then setEffect(identifier).
    explicit EffectDoc(const QString& identifier = QString());
    ~EffectDoc() override;

    void registerUids(CommandManager* manager) override;
    const char* elementName() const override { return "Effect"; }
    // "uid", "Name", "Effect", "Channels", the three flags, "chunk" (when
    // there is one), then one "Param" per parameter from the last to the
    // first, each with its matrix.
    void writeAttributes(XmlWriter& writer) override;
    void readXml(const Zel::Q2::XmlNode* element) override;
    // Forwards the matrices' events as ChildChangedEvent.
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    // Stores the identifier, drops the parameters and matrices and posts
    // EffectDocChangedEvent; answers -971, as no plug-in can be made.
    ErrorCode setEffect(const QString& identifier);
    const QString& Effect() const { return _effect; }
    const QString& Name() const { return name; }
    // Empty for an index outside the parameters.
    QString GetParamName(int32_t index) const;
    int32_t ParamCount() const { return int32_t(params.size()); }
    // -971 outside the parameters; EffectParamChangedEvent when it changed.
    ErrorCode setParam(int32_t index, float value);

    int32_t MatrixCount() const { return int32_t(_matrices.size()); }
    // index must lie inside the matrix list.
    const ref_ptr<EffectMatrixDoc>& matrix(int32_t index) const;
    // count matrices; new positions get default matrices.
    void resizeMatrices(int32_t count);
    // Fills the list to the parameter count when index lies outside it, then
    // puts matrix (a new default one when null) at index.
    void setMatrix(int32_t index, ref_ptr<EffectMatrixDoc> matrix);
    // A matrix with points at index.
    bool hasAutomation(int32_t index) const;
    // With source's identifier equal to this one: every parameter takes
    // source's matrix value at (key, expression) where source automates it,
    // else source's own value. No events.
    void applyMatrices(const EffectDoc& source, int32_t key, int32_t expression);

    // Processes channelcnt channels in place; 0 for a bypassed effect or one
    // without channels (buffers untouched), else -971 (logged).
    ErrorCode apply(int32_t length, ChannelBuffer* srcchannels, int32_t srcoffset, ChannelBuffer* dstchannels,
                    int32_t dstoffset, int32_t channelcnt);

    // Everything but sample rate and control into target (a new effect when
    // empty); target's own parameters and matrices are replaced.
    ref_ptr<EffectDoc> copyTo(ref_ptr<EffectDoc> target) const;
    bool isEqual(const EffectDoc& other) const;

    EffectControl* control() const { return _control; }
    void setControl(EffectControl* control) { _control = control; }

    QString name;
    uint64_t channels = ~uint64_t(0); // bit n: buffer channel n
    bool bypass = true;
    bool automationEffect = false;
    bool interpolationPoint = false;
    int32_t sampleRate;
    QByteArray chunk; // the plug-in's stored state
    std::vector<EffectParam> params;

private:
    // Would make the plug-in instances; none can be made here.
    ErrorCode _load(bool effneeded);
    static void readParam(const Zel::Q2::XmlNode* element, void* effect);

    QString _effect;
    EffectControl* _control = nullptr; // the stack's, not owned
    std::vector<ref_ptr<EffectMatrixDoc>> _matrices;
};
