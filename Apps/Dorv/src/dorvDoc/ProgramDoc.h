#pragma once
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "Doc/SampleBaseObject.h"
#include "dorvDoc/EffectStackDoc.h"
#include "dorvDoc/KeyGroupDoc.h"
#include "dorvDoc/MixerDoc.h"
#include "dorvDoc/ModulationDoc.h"
#include "dorvDoc/ReferenceObject.h"
#include "dorvDoc/TagInfo.h"

class KeyGroupAddedEvent : public TreeChildEvent<KeyGroupDoc> {
    using TreeChildEvent::TreeChildEvent;
};
class KeyGroupRemoveEvent : public TreeChildEvent<KeyGroupDoc> {
    using TreeChildEvent::TreeChildEvent;
};
class KeyGroupRemovedEvent : public TreeChildEvent<KeyGroupDoc> {
    using TreeChildEvent::TreeChildEvent;
};

// The keygroup program: key groups of layers of variations, each variation
// playing a segment, with modulation, mixer, tags, an effect stack and the
// program settings. Written as "Program"; converted into a cell-grid
// program to be played. Used by one thread at a time.
class ProgramDoc : public SampleBaseObject, public Observer, public ReferenceObject {
public:
    static constexpr int32_t kGroups = 32;

    // "mod1" of "Expression" gets source 6 and amount 100.
    ProgramDoc();
    ~ProgramDoc() override;

    void registerUids(CommandManager* manager) override;
    const char* elementName() const override { return "Program"; }
    void writeAttributes(XmlWriter& writer) override;
    void writeXml(XmlWriter& writer) override { ReferenceObject::writeXml(writer); }
    ref_ptr<DocumentObject> copy(ref_ptr<DocumentObject> target) override;
    void readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    ref_ptr<DocumentObject> Object() override { return ref_ptr<DocumentObject>(static_cast<SampleBaseObject*>(this)); }
    // Empty tree and the constructed settings; the modulation all zero.
    void reset() override;
    ErrorCode saveDependentObjects(const QString& path, bool modifiedOnly) override;
    ErrorCode revertDependentObjects() override;
    bool isDependentObjectModified() override;
    ErrorCode lockDependentObjects() override;

    int32_t addKeyGroup(ref_ptr<KeyGroupDoc> group);
    ref_ptr<KeyGroupDoc> takeFirstKeyGroup();
    // Key groups appended after the target's own (a new program when empty).
    ref_ptr<ProgramDoc> copyTo(ref_ptr<ProgramDoc> target) const;

    const std::vector<ref_ptr<KeyGroupDoc>>& KeyGroups() const { return _keyGroups; }
    const ref_ptr<EffectStackDoc>& EffectStack() const { return _effects; }
    const ref_ptr<MixerDoc>& Mixer() const { return _mixer; }
    const ref_ptr<TagInfo>& Tags() const { return _tags; }
    const ref_ptr<ModulationDoc>& Modulation() const { return _modulation; }

    int32_t polyphony = 32;
    bool switchByVelocity = true;
    int32_t varSelectMode = 0;
    int32_t varSelectParam = 1;
    std::array<int32_t, kGroups> varChannelGroups;
    int32_t outChannels = 2;
    float releaseGain = 0.0f; // dB, added to a variation's releasegain
    int32_t lowKey = 0;
    int32_t highKey = 127;
    QString name;

private:
    void setDefaults();
    // Calls f(segment) for each variation's segment in tree order until one
    // answers non-zero.
    template <class F>
    ErrorCode forEachSegment(F f) const;

    std::vector<ref_ptr<KeyGroupDoc>> _keyGroups;
    ref_ptr<EffectStackDoc> _effects;
    ref_ptr<MixerDoc> _mixer;
    ref_ptr<TagInfo> _tags;
    ref_ptr<ModulationDoc> _modulation;
};
