#pragma once
#include <cstdint>
#include <vector>

#include "Doc/ClipDoc.h"
#include "Doc/DocumentObject.h"
#include "Doc/TrackDoc.h"
#include "File/ObservedSubject.h"

// Clips the user has put aside, in order. Observes every clip it holds and
// passes the clips' events on as ChildChangedEvent. Sends AddedClipEvent,
// RemoveClipEvent and ClipMovedEvent (with 0 as Locator). Written as
// "ClipBoard".
class ClipBoardDoc : public DocumentObject, public Observer {
public:
    ClipBoardDoc();
    // Stops observing the clips.
    ~ClipBoardDoc() override;

    void registerUids(CommandManager* manager) override;
    const char* elementName() const override { return "ClipBoard"; }
    // "uid", then every clip's element.
    void writeAttributes(XmlWriter& writer) override;
    // Clips of registered document types are appended without events.
    void readXml(const Zel::Q2::XmlNode* element) override;
    ref_ptr<DocumentObject> child(int index) override;
    int childCount() override;

    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    // Null for an index outside the list.
    ref_ptr<ClipDoc> Clip(int32_t index) const;
    int32_t clipCount() const { return int32_t(_clips.size()); }
    // The index of the clip, or -1.
    int32_t indexOf(const ClipDoc* clip) const;

    // index = clipCount() appends. -971 without a clip or for an index
    // outside 0 .. clipCount().
    ErrorCode _addClip(int32_t index, ref_ptr<ClipDoc> clip);
    // Moves the clip at from before the entry that was at to (to =
    // clipCount() moves it to the end). -971 when from is not in the list or
    // to lies outside 0 .. clipCount(); nothing happens when from equals to.
    ErrorCode _moveClip(int32_t from, int32_t to);
    // The removed clip (the caller's reference); null for a bad index. Only
    // RemoveClipEvent is sent, before the removal.
    ref_ptr<ClipDoc> _removeClip(int32_t index);

private:
    bool validIndex(int32_t index) const { return index >= 0 && index < clipCount(); }

    std::vector<ref_ptr<ClipDoc>> _clips;
};
