/*
 * Implements the sequence clip's micOn flag with its attribute write and read, and gives the fade
 * clip a length that is never negative.
 */
#include "Doc/SequenceClipDoc.h"

#include <algorithm>

SequenceClipDoc::SequenceClipDoc() = default;

SequenceClipDoc::~SequenceClipDoc() = default;

ErrorCode SequenceClipDoc::_setMicOn(bool on)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Compared and set under the mutex; the event is sent after the lock is released, and only
        // on a real change.
        if (_micOn != on) {
            _micOn = on;
            changed = true;
        }
    }
    if (changed)
        notify(new SequenceClipMicOnChangedEvent);
    return 0;
}

void SequenceClipDoc::writeAttributes(XmlWriter& writer)
{
    ClipDoc::writeAttributes(writer);
    // Written as the text True or False after the base clip's attributes.
    writer.writeAttribute("micOn", _micOn ? "True" : "False");
}

void SequenceClipDoc::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {XML::Handler::boolean("micOn", &_micOn), XML::Handler::end()};
    readClipXml(element, table);
}

FadeClipDoc::FadeClipDoc(int32_t length)
{
    // The fade setters check against the stored length.
    _length = std::max(length, 0);
}

FadeClipDoc::~FadeClipDoc() = default;
