#pragma once
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "Doc/SampleBaseObject.h"
#include "dorvDoc/ModulationDoc.h"

class SegmentDoc;

// Events of the keygroup tree; the list events carry the child.
template <class T>
class TreeChildEvent : public Event {
public:
    explicit TreeChildEvent(ref_ptr<T> child) : child(std::move(child)) {}
    ref_ptr<T> child;
};
class LayerDoc;
class VariationDoc;
class LayerAddedEvent : public TreeChildEvent<LayerDoc> {
    using TreeChildEvent::TreeChildEvent;
};
class LayerRemoveEvent : public TreeChildEvent<LayerDoc> {
    using TreeChildEvent::TreeChildEvent;
};
class LayerRemovedEvent : public TreeChildEvent<LayerDoc> {
    using TreeChildEvent::TreeChildEvent;
};
class VariationAddedEvent : public TreeChildEvent<VariationDoc> {
    using TreeChildEvent::TreeChildEvent;
};
class VariationRemoveEvent : public TreeChildEvent<VariationDoc> {
    using TreeChildEvent::TreeChildEvent;
};
class VariationRemovedEvent : public TreeChildEvent<VariationDoc> {
    using TreeChildEvent::TreeChildEvent;
};
class AHDSRRemoveEvent : public Event {};
class AHDSRRemovedEvent : public Event {};
class AHDSRAddedEvent : public Event {};

// One sample of a layer: its segment (shared, not copied), gains in dB,
// detune in cents, release settings and 32 linear channel gains.
class VariationDoc : public SampleBaseObject, public Observer {
public:
    static constexpr int32_t kChannels = 32;

    VariationDoc();
    ~VariationDoc() override;

    const char* elementName() const override { return "Variation"; }
    void writeAttributes(XmlWriter& writer) override;
    // A "segment" that resolves to no SegmentDoc throws ErrorException -955.
    void readXml(const Zel::Q2::XmlNode* element) override;
    ref_ptr<DocumentObject> copy(ref_ptr<DocumentObject> target) override;
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    // Moves the observer and posts SegmentChangedEvent; the same segment
    // changes nothing.
    ErrorCode setSegment(ref_ptr<SegmentDoc> segment);
    const ref_ptr<SegmentDoc>& Segment() const { return _segment; }
    ref_ptr<VariationDoc> copyTo(ref_ptr<VariationDoc> target) const;

    int32_t rank = 0;
    float gain = 0.0f;
    float releasegain = 0.0f;
    float detune = 0.0f;
    std::array<float, kChannels> channelGains;
    bool mute = false;
    bool pitchtrack = true;
    int32_t releaseXFadeType = 7;

private:
    ref_ptr<SegmentDoc> _segment;
};

// A range of expression values holding variations.
class LayerDoc : public SampleBaseObject, public Observer {
public:
    LayerDoc();
    ~LayerDoc() override;

    const char* elementName() const override { return "Layer"; }
    void registerUids(CommandManager* manager) override;
    void writeAttributes(XmlWriter& writer) override;
    void readXml(const Zel::Q2::XmlNode* element) override;
    ref_ptr<DocumentObject> copy(ref_ptr<DocumentObject> target) override;
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    int32_t addVariation(ref_ptr<VariationDoc> variation);
    // Null when there is none.
    ref_ptr<VariationDoc> takeFirstVariation();
    const std::vector<ref_ptr<VariationDoc>>& Variations() const { return _variations; }
    const ref_ptr<ModulationDoc>& Modulation() const { return _modulation; }
    // Variations, ranges, mute, name and the modulation.
    ref_ptr<LayerDoc> copyTo(ref_ptr<LayerDoc> target) const;

    int32_t lowExpr = 0;
    int32_t highExpr = 127;
    int32_t lowExprFadeMax = 0;
    int32_t highExprFadeMax = 127;
    bool mute = false;
    QString name;

private:
    std::vector<ref_ptr<VariationDoc>> _variations;
    ref_ptr<ModulationDoc> _modulation;
};

// A key range holding layers, with modulation, 18 modulation values, an
// optional AHDSR and a segment envelope.
class KeyGroupDoc : public SampleBaseObject, public Observer {
public:
    KeyGroupDoc();
    ~KeyGroupDoc() override;

    const char* elementName() const override { return "Keygroup"; }
    void registerUids(CommandManager* manager) override;
    void writeAttributes(XmlWriter& writer) override;
    // Reads "Env" into the envelope too (its segments and sustain index).
    void readXml(const Zel::Q2::XmlNode* element) override;
    ref_ptr<DocumentObject> copy(ref_ptr<DocumentObject> target) override;
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    int32_t addLayer(ref_ptr<LayerDoc> layer);
    ref_ptr<LayerDoc> takeFirstLayer();
    // Posts the remove pair when one is set (also for the same one), then
    // AHDSRAddedEvent when the new one is not null.
    void setAHDSR(ref_ptr<AHDSRDoc> ahdsr);
    const std::vector<ref_ptr<LayerDoc>>& Layers() const { return _layers; }
    const ref_ptr<ModulationDoc>& Modulation() const { return _modulation; }
    const ref_ptr<AHDSRDoc>& AHDSR() const { return _ahdsr; }
    const ref_ptr<EnvDoc>& Env() const { return _env; }
    ref_ptr<KeyGroupDoc> copyTo(ref_ptr<KeyGroupDoc> target) const;

    int32_t lowKey = 0;
    int32_t highKey = 127;
    int32_t muteGroup = -1;
    bool mute = false;
    QString name;
    int32_t lfoType = 0;
    int32_t filterType = 0;
    std::array<float, kModDestinations> modValues;

private:
    ref_ptr<ModulationDoc> _modulation;
    ref_ptr<AHDSRDoc> _ahdsr;
    ref_ptr<EnvDoc> _env;
    std::vector<ref_ptr<LayerDoc>> _layers;
};
