#pragma once
#include <QByteArray>
#include <cstdint>

#include "Doc/ClipDoc.h"
#include "Doc/ValueSetterCommand.h"

// A clip that a command logs whole, as its own element. Read back through
// the document-type registry; only a clip (of any clip class) is taken.
class LoggedClip {
public:
    // The clip as it is now; the log shows it so however late the entry is
    // written.
    void capture(ClipDoc* clip) { _text = CommandLogFile::objectText(clip); }
    // The captured element, or the clip's element when none was captured.
    void write(CommandLogFile& log, ClipDoc* clip) const;
    // A clip built from a logged element (null for anything else); it
    // registers its uids and those of its marker lists with the manager at
    // once, so that later logged commands can name them.
    static ref_ptr<ClipDoc> read(const Zel::Q2::XmlNode* element, CommandManager* manager);

private:
    QByteArray _text;
};

// Puts a clip into a holder at a place: Place says how (a track at a
// locator, the clipboard at an index), its names and its log arguments.
// Undo takes the clip out again and keeps it, so a redo adds the same clip.
// Logged as the clip's whole element, the holder's uid and the place.
template <class Holder, class Place>
class AddClipToCommand : public Command {
public:
    static constexpr const char* TypeName = Place::typeName;
    AddClipToCommand() = default;
    AddClipToCommand(ref_ptr<Holder> holder, ref_ptr<ClipDoc> clip, uint32_t at)
        : _request{std::move(holder), std::move(clip)},
          _at(at)
    {
    }

    // -971 without a holder or clip; the holder's code for a place it
    // refuses.
    ErrorCode execute() override
    {
        if (!_request.holder || !_request.clip)
            return Err::InvalidArgument;
        const ErrorCode rc = Place::add(*_request.holder, _request.clip, _at);
        if (rc != 0)
            return rc;
        _logged.capture(_request.clip.get());
        _undoInfo = _request;
        _request.clip.reset();
        return 0;
    }
    // -967 when the clip is no longer in the holder.
    ErrorCode undo() override
    {
        ref_ptr<ClipDoc> removed = _undoInfo.holder ? Place::take(*_undoInfo.holder, _undoInfo.clip.get()) : nullptr;
        if (!removed)
            return Err::NoSuchClip;
        _request.clip = removed;
        return 0;
    }
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override
    {
        const XML::Handler table[] = {
            logUidHandler(Place::holderArgument, &_holderUid),
            Place::placeHandler(&_at),
            XML::Handler::any(&readClip, this),
            XML::Handler::end(),
        };
        XML::readHandlers(element, table, this);
        return 0;
    }
    ErrorCode writeXml(CommandLogFile& log) override
    {
        _logged.write(log, _request.clip ? _request.clip.get() : _undoInfo.clip.get());
        log.writeUid(Place::holderArgument, _request.holder.get());
        log.writeInt(Place::placeArgument, int32_t(_at));
        return 0;
    }
    ErrorCode resolveUids() override { return resolveTarget(_manager, _holderUid, _request.holder); }
    bool isMergeable() const override { return false; }
    const char* typeName() const override { return TypeName; }

    struct Placement {
        ref_ptr<Holder> holder;
        ref_ptr<ClipDoc> clip;
    };
    Placement _request; // holds the clip before execute and after undo
    uint32_t _at = 0;
    Placement _undoInfo;
    Uid _holderUid;
    LoggedClip _logged;

private:
    static void readClip(const Zel::Q2::XmlNode* element, void* argument)
    {
        auto* command = static_cast<AddClipToCommand*>(argument);
        if (ref_ptr<ClipDoc> clip = LoggedClip::read(element, command->_manager))
            command->_request.clip = clip;
    }
};
