#pragma once
#include <cstddef>
#include <tuple>
#include <typeinfo>
#include <utility>

#include "Doc/ArrangerDoc.h"
#include "Doc/TrackDoc.h"
#include "Doc/ValueSetterCommand.h"

// Commands on a clip's entry on a track (crossfade, ducking, freeze), on a
// track's ducking flag and on the arranger's ducking settings.

// The names of an entry setter: type name, track argument, and the value
// arguments in written order (as many as it has fields).
struct TrackClipNames {
    const char* typeName;
    const char* trackArgument;
    const char* values[4];
};

// Sets some values of a clip's entry on a track through one track mutator,
// which takes the entry's index and the values in the order of Fields and
// announces only a change. The entry is found by its clip on every execute
// and undo (-971 when the clip is not on the track). A later setter of the
// same class, track and clip supersedes an earlier one.
template <auto Setter, const TrackClipNames& Names, auto... Fields>
class TrackClipSetterCommand : public Command {
public:
    static constexpr const char* TypeName = Names.typeName;
    using Values = std::tuple<std::remove_cvref_t<decltype(std::declval<const ClipData&>().*Fields)>...>;

    TrackClipSetterCommand() = default;
    TrackClipSetterCommand(ref_ptr<TrackDoc> track, ref_ptr<ClipDoc> clip, Values values)
        : _track(std::move(track)),
          _clip(std::move(clip)),
          _values(std::move(values))
    {
    }

    ErrorCode execute() override
    {
        const int32_t index = entryIndex();
        if (index < 0)
            return Err::InvalidArgument;
        const ClipData& entry = *_track->Clip(index);
        _previous = Values{entry.*Fields...};
        return apply(index, _values);
    }
    ErrorCode undo() override
    {
        const int32_t index = entryIndex();
        return index < 0 ? Err::InvalidArgument : apply(index, _previous);
    }
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override
    {
        readValues(element, std::index_sequence_for<decltype(Fields)...>{});
        return 0;
    }
    ErrorCode writeXml(CommandLogFile& log) override
    {
        log.writeUid(Names.trackArgument, _track.get());
        log.writeUid("clip", _clip.get());
        writeValues(log, std::index_sequence_for<decltype(Fields)...>{});
        return 0;
    }
    ErrorCode resolveUids() override
    {
        const ErrorCode clip = resolveTarget(_manager, _clipUid, _clip);
        const ErrorCode track = resolveTarget(_manager, _trackUid, _track);
        return clip != 0 ? clip : track;
    }
    bool supersedes(const Command* earlier) override
    {
        if (!earlier || typeid(*earlier) != typeid(*this))
            return false;
        const auto* same = static_cast<const TrackClipSetterCommand*>(earlier);
        if (same->_track.get() != _track.get() || same->_clip.get() != _clip.get())
            return false;
        _previous = same->_previous;
        return true;
    }
    const char* typeName() const override { return TypeName; }

    ref_ptr<TrackDoc> _track;
    ref_ptr<ClipDoc> _clip;
    Values _values{};   // applied by execute
    Values _previous{}; // applied by undo
    Uid _trackUid;      // read from a log
    Uid _clipUid;

private:
    int32_t entryIndex() const { return _track && _clip ? _track->indexOfClip(_clip.get()) : -1; }
    ErrorCode apply(int32_t index, const Values& values)
    {
        return std::apply([&](const auto&... value) { return ((*_track).*Setter)(index, value...); }, values);
    }
    template <size_t... I>
    void readValues(const Zel::Q2::XmlNode* element, std::index_sequence<I...>)
    {
        const XML::Handler table[] = {
            logUidHandler(Names.trackArgument, &_trackUid),
            logUidHandler("clip", &_clipUid),
            logValueHandler(Names.values[I], &std::get<I>(_values))...,
            XML::Handler::end(),
        };
        XML::readHandlers(element, table, this);
    }
    template <size_t... I>
    void writeValues(CommandLogFile& log, std::index_sequence<I...>)
    {
        (writeLogValue(log, Names.values[I], std::get<I>(_values)), ...);
    }
};

inline constexpr TrackClipNames kTrackClipFadeinNames{
    "SetTrackClipFadeinCommand", "doc", {"len", "stretchhor", "stretchver"}};
inline constexpr TrackClipNames kTrackClipFadeoutNames{
    "SetTrackClipFadeoutCommand", "doc", {"len", "stretchhor", "stretchver"}};
inline constexpr TrackClipNames kTrackClipDuckinNames{
    "SetTrackClipDuckinCommand", "doc", {"start", "len", "stretchhor", "stretchver"}};
inline constexpr TrackClipNames kTrackClipDuckoutNames{
    "SetTrackClipDuckoutCommand", "doc", {"end", "len", "stretchhor", "stretchver"}};
inline constexpr TrackClipNames kTrackClipDuckDepthNames{"SetTrackClipDuckDepthCommand", "doc", {"depth"}};
inline constexpr TrackClipNames kTrackFreezeClipNames{"SetTrackFreezeClipCommand", "doc", {"freeze"}};
inline constexpr TrackClipNames kDuckingTrackClipNames{"SetDuckingTrackClipCommand", "track", {"state"}};

using SetTrackClipFadeinCommand =
    TrackClipSetterCommand<&TrackDoc::_setClipFadein, kTrackClipFadeinNames, &ClipData::fadeinLen,
                           &ClipData::fadeinStretchHor, &ClipData::fadeinStretchVer>;
using SetTrackClipFadeoutCommand =
    TrackClipSetterCommand<&TrackDoc::_setClipFadeout, kTrackClipFadeoutNames, &ClipData::fadeoutLen,
                           &ClipData::fadeoutStretchHor, &ClipData::fadeoutStretchVer>;
using SetTrackClipDuckinCommand =
    TrackClipSetterCommand<&TrackDoc::_setClipDuckin, kTrackClipDuckinNames, &ClipData::duckinStart,
                           &ClipData::duckinLength, &ClipData::duckinStretchHor, &ClipData::duckinStretchVer>;
using SetTrackClipDuckoutCommand =
    TrackClipSetterCommand<&TrackDoc::_setClipDuckout, kTrackClipDuckoutNames, &ClipData::duckoutEnd,
                           &ClipData::duckoutLength, &ClipData::duckoutStretchHor, &ClipData::duckoutStretchVer>;
using SetTrackClipDuckDepthCommand =
    TrackClipSetterCommand<&TrackDoc::_setClipDuckDepth, kTrackClipDuckDepthNames, &ClipData::duckDepth>;
using SetTrackFreezeClipCommand =
    TrackClipSetterCommand<&TrackDoc::_setFreezeClip, kTrackFreezeClipNames, &ClipData::Frozen>;
using SetDuckingTrackClipCommand =
    TrackClipSetterCommand<&TrackDoc::_setDuckingClip, kDuckingTrackClipNames, &ClipData::DuckMaster>;

// The track's ducking flag ("track", "state"); announced every time.
inline constexpr SetterNames kDuckingTrackNames{"SetDuckingTrackCommand", "track", "state"};
using SetDuckingTrackCommand =
    MemberSetterCommand<TrackDoc, &TrackDoc::DuckingTrack, &TrackDoc::_setDuckingTrack, kDuckingTrackNames>;

// The arranger's three ducking settings, set together.
struct DuckingSettings {
    bool on = false;
    float level = 0.0f;
    float length = 0.0f;
};

// Sets the arranger's ducking switch, level and length in one step and
// posts one DuckingChangedEvent on every execute and undo. Logged as
// "arranger", "duckingOn", "duckingLevel", "duckingLength".
class DuckingCommand : public ValueSetterCommand<ArrangerDoc, DuckingSettings> {
public:
    static constexpr const char* TypeName = "DuckingCommand";
    using ValueSetterCommand::ValueSetterCommand;

    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    const char* typeName() const override { return TypeName; }

protected:
    DuckingSettings currentValue() override;
    ErrorCode applyValue(const DuckingSettings& value) override;
    const char* uidArgument() const override { return "arranger"; }
    const char* valueArgument() const override { return "duckingOn"; }
};
