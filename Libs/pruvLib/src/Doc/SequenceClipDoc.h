#pragma once
#include <cstdint>

#include "Doc/ClipDoc.h"

class SequenceClipMicOnChangedEvent : public Event {};

// A clip with one more persistent flag, "micOn".
class SequenceClipDoc : public ClipDoc {
public:
    SequenceClipDoc();
    ~SequenceClipDoc() override;

    const char* elementName() const override { return "SequenceClip"; }
    void writeAttributes(XmlWriter& writer) override;
    void readXml(const Zel::Q2::XmlNode* element) override;

    // Stores the flag when it differs and tells the observers. Always 0.
    ErrorCode _setMicOn(bool on);
    bool micOn() const { return _micOn; }

private:
    bool _micOn = false;
};

// The region-less clip with which a track evaluates a crossfade: it has a
// length and fades, nothing else. Written as a plain "Clip".
class FadeClipDoc : public ClipDoc {
public:
    explicit FadeClipDoc(int32_t length);
    ~FadeClipDoc() override;
};
