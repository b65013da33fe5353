#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "Doc/SampleBaseObject.h"

// The 18 modulation destinations of a keygroup program, by id.
constexpr int32_t kModDestinations = 18;
// "Expression" … "ReleaseLoudnessFollow"; null outside 0 … 17.
const char* modDestinationName(int32_t id);
// Exact name match; -1 when no destination has the name.
int32_t modDestinationId(const char* name);

// Posted on a modulation document when an entry's source or amount changes.
class ModSourceChangedEvent : public Event {
public:
    explicit ModSourceChangedEvent(int32_t value) : value(value) {}
    int32_t value;
};
class ModAmountChangedEvent : public Event {
public:
    explicit ModAmountChangedEvent(int32_t value) : value(value) {}
    int32_t value;
};
// A parent's forward of its modulation document's event.
class ModulationChangedEvent : public Event {
public:
    explicit ModulationChangedEvent(Event* modulationEvent) : modulationEvent(modulationEvent) {}
    Event* modulationEvent; // valid during the notification pass only
};

struct ModEntry {
    int32_t src = 0;
    int32_t type = 0;
    float amt = 0.0f;
    bool bip = false;

    bool isEmpty() const;
};

// Three modulation entries ("mod1" … "mod3") per destination. Editing
// thread.
class ModulationDoc : public SampleBaseObject {
public:
    static constexpr int32_t kSlots = 3;

    const char* elementName() const override { return "Modulation"; }
    // "uid", then each destination with a non-empty entry, holding its
    // non-empty slots.
    void writeAttributes(XmlWriter& writer) override;
    // Every entry zero first, then what the element holds.
    void readXml(const Zel::Q2::XmlNode* element) override;
    ref_ptr<DocumentObject> copy(ref_ptr<DocumentObject> target) override;
    // All entries zero, no event.
    virtual void reset();

    ModEntry& entry(int32_t destination, int32_t slot) { return _entries[size_t(destination)][size_t(slot)]; }
    const ModEntry& entry(int32_t destination, int32_t slot) const
    {
        return _entries[size_t(destination)][size_t(slot)];
    }
    // Store and post ModSourceChangedEvent / ModAmountChangedEvent with
    // payload (also when the value was already there).
    void setSource(int32_t destination, int32_t slot, int32_t source, int32_t payload);
    void setAmount(int32_t destination, int32_t slot, float amount, int32_t payload);

    ref_ptr<ModulationDoc> copyTo(ref_ptr<ModulationDoc> target) const;

private:
    std::array<std::array<ModEntry, kSlots>, kModDestinations> _entries{};
};

class EnvSegmentAddedEvent : public Event {
public:
    explicit EnvSegmentAddedEvent(int32_t index) : index(index) {}
    int32_t index;
};

// A segment envelope: level, time and shape per segment and the index of
// the sustain segment. Its reader takes "sustainSegment" only.
class EnvDoc : public SampleBaseObject {
public:
    struct Segment {
        float level = 0.0f;
        float time = 0.0f;
        float shape = 0.0f;
        bool operator==(const Segment&) const = default;
    };

    const char* elementName() const override { return "Env"; }
    void writeAttributes(XmlWriter& writer) override;
    void readXml(const Zel::Q2::XmlNode* element) override;
    ref_ptr<DocumentObject> copy(ref_ptr<DocumentObject> target) override;

    // -971 for an index below 0 or above the count; else inserts and posts
    // EnvSegmentAddedEvent.
    ErrorCode insertSegment(int32_t index, float level, float time, float shape);
    const std::vector<Segment>& Segments() const { return _segments; }
    // No event.
    void clearSegments() { _segments.clear(); }
    // The segments go in front of the target's own; a new EnvDoc when empty.
    ref_ptr<EnvDoc> copyTo(ref_ptr<EnvDoc> target) const;

    uint32_t sustainSegment = 1;

private:
    std::vector<Segment> _segments;
};

// Attack, hold, decay, sustain and release of a key group's envelope.
class AHDSRDoc : public SampleBaseObject {
public:
    const char* elementName() const override { return "AHDSR"; }
    void writeAttributes(XmlWriter& writer) override;
    void readXml(const Zel::Q2::XmlNode* element) override;
    ref_ptr<DocumentObject> copy(ref_ptr<DocumentObject> target) override;
    ref_ptr<AHDSRDoc> copyTo(ref_ptr<AHDSRDoc> target) const;

    float attackTime = 0.0f;
    float holdTime = 0.0f;
    float decayTime = 0.0f;
    float sustainLevel = 1.0f;
    float releaseHoldTime = 0.0f;
    float releaseTime = 0.0f;
};
