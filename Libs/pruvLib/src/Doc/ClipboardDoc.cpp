/*
 * Keeps the clipboard's ordered list of clips and observes each clip it holds. The underscore
 * mutators check the index, change the vector, attach or detach the clipboard as observer and
 * notify its own observers. child and childCount expose the same list to generic document
 * traversal. writeAttributes and readXml carry the clips as child elements.
 */
#include "Doc/ClipboardDoc.h"

#include <QByteArray>

#include "Doc/ClipXml.h"

ClipBoardDoc::ClipBoardDoc() = default;

ClipBoardDoc::~ClipBoardDoc()
{
    for (const ref_ptr<ClipDoc>& clip : _clips)
        clip->detach(this); // -1000 for a clip held twice, detached already
}

void ClipBoardDoc::registerUids(CommandManager* manager)
{
    DocumentObject::registerUids(manager);
    for (const ref_ptr<ClipDoc>& clip : _clips)
        clip->registerUids(manager);
}

ref_ptr<DocumentObject> ClipBoardDoc::child(int index) { return Clip(index); }

int ClipBoardDoc::childCount() { return clipCount(); }

ref_ptr<ClipDoc> ClipBoardDoc::Clip(int32_t index) const
{
    return validIndex(index) ? _clips[size_t(index)] : nullptr;
}

// Linear scan by pointer; the first match wins, so a clip held twice reports its lower index.
int32_t ClipBoardDoc::indexOf(const ClipDoc* clip) const
{
    for (size_t i = 0; i < _clips.size(); ++i)
        if (_clips[i].get() == clip)
            return int32_t(i);
    return -1;
}

ErrorCode ClipBoardDoc::handle(ObservedSubject* subject, Event* event)
{
    // Every event from an observed clip is re-sent, wrapped with that clip as subject; the result
    // is always 0.
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

ErrorCode ClipBoardDoc::_addClip(int32_t index, ref_ptr<ClipDoc> clip)
{
    if (!clip || index < 0 || index > clipCount())
        return Err::InvalidArgument;
    // The clip is in the list before the event goes out, so handlers find it at index.
    _clips.insert(_clips.begin() + index, clip);
    clip->attach(this); // -999 when another entry holds it already
    notify(new AddedClipEvent(index, clip));
    return 0;
}

ErrorCode ClipBoardDoc::_moveClip(int32_t from, int32_t to)
{
    if (!validIndex(from) || to < 0 || to > clipCount())
        return Err::InvalidArgument;
    if (from == to)
        return 0;
    ref_ptr<ClipDoc> clip = std::move(_clips[size_t(from)]);
    _clips.erase(_clips.begin() + from);
    // Example: for A B C D, from 1 to 3 removes B, giving A C D, then inserts at 2, giving A C B
    // D. From 3 to 0 gives D A B C. The event keeps the original from and to.
    _clips.insert(_clips.begin() + (from < to ? to - 1 : to), std::move(clip));
    notify(new ClipMovedEvent(from, to, 0));
    return 0;
}

ref_ptr<ClipDoc> ClipBoardDoc::_removeClip(int32_t index)
{
    if (!validIndex(index))
        return nullptr;
    ref_ptr<ClipDoc> clip = _clips[size_t(index)];
    // Sent while the clip is still listed, so handlers can still reach it by index.
    notify(new RemoveClipEvent(index, clip));
    // A handler may have changed the list meanwhile.
    if (!validIndex(index) || _clips[size_t(index)] != clip)
        index = indexOf(clip.get());
    // Here -1 means a handler already took the clip out; nothing is erased and null is returned.
    if (index < 0)
        return nullptr;
    _clips.erase(_clips.begin() + index);
    // Detaches only when no other entry still holds the same clip.
    if (indexOf(clip.get()) < 0)
        clip->detach(this);
    return clip;
}

void ClipBoardDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    for (const ref_ptr<ClipDoc>& clip : _clips)
        clip->writeXml(writer);
}

namespace {
// Any element of a registered document type that makes a clip.
void readClipElement(const Zel::Q2::XmlNode* element, void* argument)
{
    auto* clips = static_cast<std::vector<ref_ptr<ClipDoc>>*>(argument);
    if (ref_ptr<ClipDoc> clip = createRegisteredClip(element))
        clips->push_back(clip);
}
} // namespace

void ClipBoardDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // Clips are collected first and attached only after parsing. Clips already in the list stay,
    // and the read ones go after them.
    std::vector<ref_ptr<ClipDoc>> clips;
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::any(&readClipElement, &clips),
        XML::Handler::end(),
    };
    // The "uid" child goes to readUidAttribute; any other child goes to readClipElement.
    XML::readHandlers(element, table, this);
    for (ref_ptr<ClipDoc>& clip : clips) {
        clip->attach(this);
        _clips.push_back(std::move(clip));
    }
}
