#pragma once
#include <QString>
#include <cstdint>
#include <map>

#include "Doc/SampleBaseObject.h"

// Posted by TagInfo's setters (and by the segment's metadata copy) with the
// code of the changed value.
class TagInfoChangedEvent : public Event {
public:
    enum Code : int32_t {
        Instrument = 0,
        Playstyle = 1,
        Keywords = 2,
        Comment = 3,
        BaseKey = 4,
        Detune = 5,
        Status = 6,
        DynamicLevel = 7,
    };
    explicit TagInfoChangedEvent(int32_t code) : code(code) {}
    int32_t code;
};

// The descriptive tags of a sample: base key and detune (used for pitch)
// and catalogue values, with a to-do list of tasks. Written as "TagInfo".
// Used on the editing thread.
class TagInfo : public SampleBaseObject {
public:
    const char* elementName() const override { return "TagInfo"; }
    // "uid", "status", "baseKey" (unless -1), "detune", the five texts,
    // "todo" and "done" (the tasks of each kind, each followed by ";").
    void writeAttributes(XmlWriter& writer) override;
    // The base key reads -1 when the element has none; the tasks are
    // rebuilt from "done", then "todo" (a task in both is to do).
    void readXml(const Zel::Q2::XmlNode* element) override;
    // Back to a new TagInfo's values, without an event.
    virtual void reset();

    // Each stores a different value and posts its TagInfoChangedEvent; an
    // equal value changes nothing.
    ErrorCode setBaseKey(int32_t key);
    ErrorCode setDetune(int32_t detune);
    void setInstrument(const QString& text);
    void setPlaystyle(const QString& text);
    void setDynamicLevel(const QString& text);

    // Copies every value into target (a new TagInfo when empty), without
    // events; the target keeps its uid.
    ref_ptr<TagInfo> copyTo(ref_ptr<TagInfo> target) const;
    // Every value and the same tasks with the same flags.
    bool equals(const ref_ptr<TagInfo>& other) const;
    // "uid" and what differs from base. "baseKey", "todo" and "done" are
    // always written: the reader resets them when they are missing.
    void writeDiffAttributes(XmlWriter& writer, const ref_ptr<TagInfo>& base);

    int32_t baseKey = 64; // MIDI note; -1 for none
    int32_t detune = 0;
    QString dynamicLevel;
    int32_t status = 0;
    QString instrument;
    QString playstyle;
    QString keywords;
    QString comment;
    std::map<QString, bool> tasks; // task -> done

private:
    void writeTasks(XmlWriter& writer) const;
};
