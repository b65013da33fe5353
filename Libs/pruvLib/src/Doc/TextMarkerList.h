#pragma once
#include <QString>

#include "Doc/MarkerList.h"

// A text marker: a position in samples within the parent and a text.
struct TextMarker {
    int32_t Locator = 0;
    QString Text;

    bool operator==(const TextMarker& other) const { return Locator == other.Locator && Text == other.Text; }
};

// Sent through the parent for every text marker that changed.
class TextMarkerChangedEvent : public Event {
public:
    explicit TextMarkerChangedEvent(int32_t index) : index(index) {}
    int32_t index;
};

// The text markers of a document. Written as "TextMarkerList" holding one
// "Marker" element (Locator, Text) per marker.
class TextMarkerList : public MarkerList<TextMarker> {
public:
    TextMarkerList(MarkerListParent* parent, bool bounded);
    ~TextMarkerList() override;

    const char* elementName() const override { return "TextMarkerList"; }
    void writeAttributes(XmlWriter& writer) override;
    // Reads "uid" and inserts every "Marker"; a refused marker stops the load
    // with its code.
    void readXml(const Zel::Q2::XmlNode* element) override;
    // One TextMarkerChangedEvent per index to the parent's observers.
    void _markersChanged(int32_t first, int32_t last) override;

    // The index of the new marker; -971 outside the parent (a negative
    // position only for a bounded list), -988 when the position is taken.
    int32_t _insertMarker(int32_t locator, const QString& text);
    // The marker's new index (it moves past its neighbours when needed);
    // -971 for a bad index, -988 outside a bounded parent or onto another
    // marker.
    int32_t _setMarkerLocator(int32_t index, int32_t locator);
    // 0, or -971 for a bad index.
    ErrorCode _setMarkerText(int32_t index, const QString& text);

    // Replaces target's markers (and bounded flag) by copies of these; no
    // announcement. 0, or -971 without a target.
    ErrorCode copyTo(ref_ptr<TextMarkerList> target) const;
    bool equals(ref_ptr<TextMarkerList> other) const;
};
