#pragma once
#include <QString>
#include <cstdint>
#include <typeinfo>

#include "Doc/TextMarkerList.h"
#include "Doc/ValueSetterCommand.h"
#include "Doc/VolumeMarkerList.h"

// Commands that change text marker lists and volume envelopes (pan lists
// included), each marker addressed by its index in locator order.

// A list's markers, for the indexed setters.
template <class T>
int32_t indexedCount(const MarkerList<T>& list)
{
    return list.MarkerCount();
}

// A marker value, read at an index the setter has checked.
template <class List, auto Field>
auto markerValue(List& list, int32_t index)
{
    return list.Marker(index).*Field;
}

// The setters as "<element>" ("<uid argument>", "<value argument>").
inline constexpr SetterNames kMarkerTextNames{"SetMarkerTextCommand", "tmlist", "text"};
inline constexpr SetterNames kVolumeMarkerTypeNames{"SetVolumeMarkerTypeCommand", "vmlist", "type"};
inline constexpr SetterNames kVolumeMarkerGainNames{"SetVolumeMarkerGainCommand", "vmlist", "gain"};
inline constexpr SetterNames kVolumeMarkerLocatorNames{"SetVolumeMarkerLocatorCommand", "vmlist", "loc"};
inline constexpr SetterNames kVolumeMarkerStretchHorNames{"SetVolumeMarkerStretchHorCommand", "doc", "stretchHor"};
inline constexpr SetterNames kVolumeMarkerStretchVerNames{"SetVolumeMarkerStretchVerCommand", "doc", "stretchVer"};

using SetMarkerTextCommand =
    MemberIndexedSetterCommand<TextMarkerList, &markerValue<TextMarkerList, &TextMarker::Text>,
                               &TextMarkerList::_setMarkerText, kMarkerTextNames>;
template <auto Field, auto Set, const SetterNames& Names>
using VolumeMarkerSetterCommand =
    MemberIndexedSetterCommand<VolumeMarkerList, &markerValue<VolumeMarkerList, Field>, Set, Names>;
using SetVolumeMarkerTypeCommand =
    VolumeMarkerSetterCommand<&VolumeMarker::Type, &VolumeMarkerList::_setMarkerType, kVolumeMarkerTypeNames>;
using SetVolumeMarkerGainCommand =
    VolumeMarkerSetterCommand<&VolumeMarker::Gain, &VolumeMarkerList::_setMarkerGain, kVolumeMarkerGainNames>;
using SetVolumeMarkerLocatorCommand = VolumeMarkerSetterCommand<&VolumeMarker::Locator,
                                                                &VolumeMarkerList::_setMarkerLocator,
                                                                kVolumeMarkerLocatorNames>;
using SetVolumeMarkerStretchHorCommand =
    VolumeMarkerSetterCommand<&VolumeMarker::StretchHor, &VolumeMarkerList::_setMarkerStretchHor,
                              kVolumeMarkerStretchHorNames>;
using SetVolumeMarkerStretchVerCommand =
    VolumeMarkerSetterCommand<&VolumeMarker::StretchVer, &VolumeMarkerList::_setMarkerStretchVer,
                              kVolumeMarkerStretchVerNames>;

// What the add, remove and move commands need to know of a list class: its
// uid argument, how a marker is added and put back, and the values the add
// command logs after "pos".
struct TextMarkerKind {
    using List = TextMarkerList;
    using Marker = TextMarker;
    static constexpr const char* listArgument = "tmlist";
    static int32_t add(List& list, const Marker& m) { return list._insertMarker(m.Locator, m.Text); }
    static int32_t putBack(List& list, const Marker& m) { return list._insertMarker(m.Locator, m.Text); }
    static void writeValues(CommandLogFile& log, const Marker& m) { log.writeAttribute("text", m.Text); }
    static void readValues(const Zel::Q2::XmlNode* element, Command* command, Uid& listUid, Marker& m);
};

// A point is added with both stretches 0 (a pan list takes only type 0);
// a removed point is put back whole.
struct VolumeMarkerKind {
    using List = VolumeMarkerList;
    using Marker = VolumeMarker;
    static constexpr const char* listArgument = "vmlist";
    static int32_t add(List& list, const Marker& m) { return list._addMarker(m.Locator, m.Gain, m.Type); }
    static int32_t putBack(List& list, const Marker& m) { return list._insertMarker(m); }
    static void writeValues(CommandLogFile& log, const Marker& m)
    {
        log.writeFloat("gain", double(m.Gain));
        log.writeInt("type", m.Type);
    }
    static void readValues(const Zel::Q2::XmlNode* element, Command* command, Uid& listUid, Marker& m);
};

// Holds the list a marker command works on and binds it from a log.
template <class Kind>
class MarkerListCommand : public Command {
public:
    MarkerListCommand() = default;
    explicit MarkerListCommand(ref_ptr<typename Kind::List> list) : _list(std::move(list)) {}
    ErrorCode resolveUids() override { return resolveTarget(_manager, _listUid, _list); }

    ref_ptr<typename Kind::List> _list;
    Uid _listUid; // read from a log
};

// Adds a marker and records its index; undo removes exactly that one. The
// list's code for a taken or refused locator. Logged as the list, "pos" and
// the marker's values.
template <class Kind, const char* Name>
class AddMarkerToCommand : public MarkerListCommand<Kind> {
public:
    static constexpr const char* TypeName = Name;
    AddMarkerToCommand() = default;
    AddMarkerToCommand(ref_ptr<typename Kind::List> list, typename Kind::Marker marker)
        : MarkerListCommand<Kind>(std::move(list)),
          _marker(std::move(marker))
    {
    }

    ErrorCode execute() override
    {
        if (!this->_list)
            return Err::InvalidArgument;
        const int32_t r = Kind::add(*this->_list, _marker);
        if (r < 0)
            return r;
        _insertedIndex = r;
        return 0;
    }
    ErrorCode undo() override
    {
        return this->_list ? this->_list->_removeMarker(_insertedIndex) : Err::InvalidArgument;
    }
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override
    {
        Kind::readValues(element, this, this->_listUid, _marker);
        return 0;
    }
    ErrorCode writeXml(CommandLogFile& log) override
    {
        log.writeUid(Kind::listArgument, this->_list.get());
        log.writeInt("pos", _marker.Locator);
        Kind::writeValues(log, _marker);
        return 0;
    }
    bool isMergeable() const override { return false; }
    const char* typeName() const override { return TypeName; }

    typename Kind::Marker _marker;
    int32_t _insertedIndex = 0;
};

// Removes the marker at an index and keeps it; undo puts it back. Logged as
// the list and "idx".
template <class Kind, const char* Name>
class RemoveMarkerFromCommand : public MarkerListCommand<Kind> {
public:
    static constexpr const char* TypeName = Name;
    RemoveMarkerFromCommand() = default;
    RemoveMarkerFromCommand(ref_ptr<typename Kind::List> list, int32_t index)
        : MarkerListCommand<Kind>(std::move(list)),
          _index(index)
    {
    }

    ErrorCode execute() override
    {
        if (!this->_list || _index < 0 || _index >= this->_list->MarkerCount())
            return Err::InvalidArgument;
        _removed = this->_list->Marker(_index);
        return this->_list->_removeMarker(_index);
    }
    ErrorCode undo() override
    {
        if (!this->_list)
            return Err::InvalidArgument;
        const int32_t r = Kind::putBack(*this->_list, _removed);
        return r < 0 ? r : 0;
    }
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override
    {
        const XML::Handler table[] = {logUidHandler(Kind::listArgument, &this->_listUid),
                                      XML::Handler::int32("idx", &_index), XML::Handler::end()};
        XML::readHandlers(element, table, this);
        return 0;
    }
    ErrorCode writeXml(CommandLogFile& log) override
    {
        log.writeUid(Kind::listArgument, this->_list.get());
        log.writeInt("idx", _index);
        return 0;
    }
    bool isMergeable() const override { return false; }
    const char* typeName() const override { return TypeName; }

    int32_t _index = 0;
    typename Kind::Marker _removed;
};

// Moves every marker at or after a position by a difference (the list's
// codes: -971, -960, -961); undo moves them back. A later move of the same
// list from the same position supersedes an earlier one and moves by the
// sum. Logged as the list, "pos", "diff".
template <class Kind, const char* Name>
class MoveMarkersOfCommand : public MarkerListCommand<Kind> {
public:
    static constexpr const char* TypeName = Name;
    MoveMarkersOfCommand() = default;
    MoveMarkersOfCommand(ref_ptr<typename Kind::List> list, int32_t position, int32_t difference)
        : MarkerListCommand<Kind>(std::move(list)),
          _position(position),
          _difference(difference)
    {
    }

    ErrorCode execute() override
    {
        return this->_list ? this->_list->_moveMarkers(_position, _difference) : Err::InvalidArgument;
    }
    ErrorCode undo() override
    {
        return this->_list ? this->_list->_moveMarkers(_position + _difference, -_difference) : Err::InvalidArgument;
    }
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override
    {
        const XML::Handler table[] = {logUidHandler(Kind::listArgument, &this->_listUid),
                                      XML::Handler::int32("pos", &_position), XML::Handler::int32("diff", &_difference),
                                      XML::Handler::end()};
        XML::readHandlers(element, table, this);
        return 0;
    }
    ErrorCode writeXml(CommandLogFile& log) override
    {
        log.writeUid(Kind::listArgument, this->_list.get());
        log.writeInt("pos", _position);
        log.writeInt("diff", _difference);
        return 0;
    }
    bool supersedes(const Command* earlier) override
    {
        if (!earlier || typeid(*earlier) != typeid(*this))
            return false;
        const auto* same = static_cast<const MoveMarkersOfCommand*>(earlier);
        if (same->_list.get() != this->_list.get() || same->_position != _position)
            return false;
        _difference += same->_difference;
        return true;
    }
    const char* typeName() const override { return TypeName; }

    int32_t _position = 0;
    int32_t _difference = 0;
};

inline constexpr char kAddMarkerType[] = "AddMarkerCommand";
inline constexpr char kRemoveMarkerType[] = "RemoveMarkerCommand";
inline constexpr char kMoveMarkersType[] = "MoveMarkersCommand";
inline constexpr char kAddVolumeMarkerType[] = "AddVolumeMarkerCommand";
inline constexpr char kRemoveVolumeMarkerType[] = "RemoveVolumeMarkerCommand";
inline constexpr char kMoveVolumeMarkersType[] = "MoveVolumeMarkersCommand";

using AddMarkerCommand = AddMarkerToCommand<TextMarkerKind, kAddMarkerType>;
using RemoveMarkerCommand = RemoveMarkerFromCommand<TextMarkerKind, kRemoveMarkerType>;
using MoveMarkersCommand = MoveMarkersOfCommand<TextMarkerKind, kMoveMarkersType>;
using AddVolumeMarkerCommand = AddMarkerToCommand<VolumeMarkerKind, kAddVolumeMarkerType>;
using RemoveVolumeMarkerCommand = RemoveMarkerFromCommand<VolumeMarkerKind, kRemoveVolumeMarkerType>;
using MoveVolumeMarkersCommand = MoveMarkersOfCommand<VolumeMarkerKind, kMoveVolumeMarkersType>;

// Moves a text marker to another locator; it may pass its neighbours and
// change its index, which the command records. Every refusal of the list
// (a taken locator included) is -971, in execute and undo. A move of the
// marker from where an earlier move of the same list left it supersedes
// that move, so a chain of moves undoes to the first locator and index.
// Logged as "tmlist", "idx", "loc".
class SetMarkerLocatorCommand : public MarkerListCommand<TextMarkerKind> {
public:
    static constexpr const char* TypeName = "SetMarkerLocatorCommand";
    SetMarkerLocatorCommand() = default;
    SetMarkerLocatorCommand(ref_ptr<TextMarkerList> list, int32_t index, int32_t locator)
        : MarkerListCommand(std::move(list)),
          _locator(locator),
          _index(index)
    {
    }

    ErrorCode execute() override;
    ErrorCode undo() override;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    bool supersedes(const Command* earlier) override;
    const char* typeName() const override { return TypeName; }

    int32_t _locator = 0;
    int32_t _index = 0;
    int32_t _previousLocator = 0;
    int32_t _resultingIndex = 0;
};
