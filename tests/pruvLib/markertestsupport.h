#pragma once
// Fixtures shared by the marker-list and envelope tests.

#include <QBuffer>
#include <QByteArray>
#include <string>
#include <vector>

#include "Doc/LibraryContext.h"
#include "Doc/MarkerListParent.h"

namespace markertest {

// Sets the library's marker settings for one test and restores them.
struct LibrarySettingsScope {
    LibrarySettingsScope(int32_t smoothing, int32_t defaultType)
        : savedSmoothing(FileContext::instance().settings->markerSmoothingLength),
          savedType(LibraryContext::instance().defaultVolumeMarkerType)
    {
        FileContext::instance().settings->markerSmoothingLength = smoothing;
        LibraryContext::instance().defaultVolumeMarkerType = defaultType;
    }
    ~LibrarySettingsScope()
    {
        FileContext::instance().settings->markerSmoothingLength = savedSmoothing;
        LibraryContext::instance().defaultVolumeMarkerType = savedType;
    }
    int32_t savedSmoothing;
    int32_t savedType;
};

// A document of a fixed length that writes and reads its three lists.
class TestParent : public MarkerListParent {
public:
    explicit TestParent(int32_t length, bool textBounded = true) : MarkerListParent(textBounded), length(length) {}

    const char* elementName() const override { return "TestDoc"; }
    int32_t Length() const override { return length; }
    int32_t read(int32_t, int32_t, ChannelBuffer*, int32_t) override { return 0; }
    float Pan() override { return pan; }
    void _updateChannels() override { ++channelUpdates; }

    void writeAttributes(XmlWriter& writer) override
    {
        DocumentObject::writeAttributes(writer);
        TextMarkers()->writeXml(writer);
        VolMarkers()->writeXml(writer);
        PanMarkers()->writeXml(writer);
    }
    void readXml(const Zel::Q2::XmlNode* element) override
    {
        const XML::Handler table[] = {
            XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
            XML::Handler::call("TextMarkerList", &DocumentObject::readObjectXml, TextMarkers().get()),
            XML::Handler::call("VolumeMarkerList", &DocumentObject::readObjectXml, VolMarkers().get()),
            XML::Handler::call("PanMarkerList", &DocumentObject::readObjectXml, PanMarkers().get()),
            XML::Handler::end()};
        XML::readHandlers(element, table, this);
    }

    int32_t length;
    float pan = 0.0f;
    int channelUpdates = 0;
};

// Writes the document as XML text.
inline QByteArray xmlOf(DocumentObject& document)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriter writer(&buffer);
    writer.writeHeader();
    document.writeXml(writer);
    return buffer.data();
}

// Reads XML text into the document through the table {element ->
// readXml}; answers the code a file load would give.
inline ErrorCode readInto(DocumentObject& document, const QByteArray& text, const char* element = "TestDoc")
{
    QByteArray copy = text;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    try {
        XmlReader reader(&buffer, true);
        const XML::Handler table[] = {XML::Handler::call(element, &DocumentObject::readObjectXml, &document),
                                      XML::Handler::end()};
        reader.read(table, &document);
        return 0;
    } catch (const ErrorException& e) {
        return e.code;
    } catch (const XML::ParseException&) {
        return Err::XmlParse;
    }
}

// Records the marker events a subject sends, with the lock state of the
// parent's lists at the moment of delivery.
class EventRecorder : public Observer {
public:
    struct Entry {
        std::string kind; // "text", "volume" or "other"
        int32_t index = -1;
        VolumeMarkerList* list = nullptr;
        bool listsUnlocked = false; // every list of the parent could be write-locked
        int channelUpdates = 0;     // the parent's _updateChannels count so far
    };

    explicit EventRecorder(TestParent* parent) : parent(parent) { parent->attach(this); }
    ~EventRecorder() { parent->detach(this); }

    ErrorCode handle(ObservedSubject*, Event* event) override
    {
        Entry entry;
        if (auto* text = dynamic_cast<TextMarkerChangedEvent*>(event)) {
            entry.kind = "text";
            entry.index = text->index;
        } else if (auto* volume = dynamic_cast<VolumeMarkerChangedEvent*>(event)) {
            entry.kind = "volume";
            entry.index = volume->index;
            entry.list = volume->list.get();
        } else {
            entry.kind = "other";
        }
        entry.listsUnlocked = writable(*parent->TextMarkers()) && writable(*parent->VolMarkers()) &&
                              writable(*parent->PanMarkers());
        entry.channelUpdates = parent->channelUpdates;
        entries.push_back(entry);
        return 0;
    }

    std::vector<int32_t> indices() const
    {
        std::vector<int32_t> out;
        for (const Entry& e : entries)
            out.push_back(e.index);
        return out;
    }

    TestParent* parent;
    std::vector<Entry> entries;

private:
    template <class List>
    static bool writable(const List& list)
    {
        if (!list.tryLockWrite())
            return false;
        list.unlockWrite();
        return true;
    }
};

} // namespace markertest
