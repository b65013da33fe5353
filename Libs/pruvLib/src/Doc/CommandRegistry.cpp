/*
 * Maps the command classes to their log element names, display texts and type names, and makes
 * their instances on demand. createCommandRegistry builds one row per class with the row helper
 * and hands each row to add, which keeps the rows in insertion order and owns them until the
 * destructor deletes them. Both lookups scan that order linearly and answer the first row that
 * matches: by element name when a log is read, or by type name. Each answers null when nothing
 * matches.
 */
#include "Doc/CommandRegistry.h"

#include <cstring>

#include "Doc/ClipFadeCommands.h"
#include "Doc/ClipPlacementCommands.h"
#include "Doc/ClipPropertyCommands.h"
#include "Doc/ClipboardCommands.h"
#include "Doc/Command.h"
#include "Doc/GroupCommands.h"
#include "Doc/MarkerCommands.h"
#include "Doc/RegionCommands.h"
#include "Doc/TrackClipCommands.h"
#include "Doc/TrackCommands.h"

CommandRegistry::CommandRegistry() = default;

CommandRegistry::~CommandRegistry()
{
    // Each row is deleted exactly once here, so a row must be added to one registry only, and
    // never twice.
    for (CommandRegistryEntry* entry : _entries)
        delete entry;
}

void CommandRegistry::add(CommandRegistryEntry* entry)
{
    // A null row is dropped, so _entries never holds null and the lookups may dereference every
    // row without a check.
    if (entry)
        _entries.push_back(entry);
}

const CommandRegistryEntry* CommandRegistry::findByType(const char* typeName) const
{
    // A null type name answers null at once, because strcmp must not receive it.
    if (!typeName)
        return nullptr;
    // Rows without a type name are skipped; the comparison is exact and byte for byte, so names
    // that differ only in letter case do not match.
    for (const CommandRegistryEntry* entry : _entries)
        if (entry->typeName && std::strcmp(entry->typeName, typeName) == 0)
            return entry;
    return nullptr;
}

const CommandRegistryEntry* CommandRegistry::findByElement(const QByteArray& elementName) const
{
    // The log reader uses this lookup: "MoveClip" finds the MoveClipCommand row while "moveclip"
    // finds nothing. The "undo" and "redo" markers never get here, because the reader handles them
    // first.
    for (const CommandRegistryEntry* entry : _entries)
        if (entry->name == elementName)
            return entry;
    return nullptr;
}

namespace {
// Builds one heap row for class C: the creator is createCommand<C>, the display text is decoded
// from UTF-8 and the type name comes from C::TypeName, so both lookups reach the same class. The
// caller owns the row until add takes it.
template <class C>
CommandRegistryEntry* row(const char* elementName, const char* text)
{
    return new CommandRegistryEntry(&createCommand<C>, elementName, QString::fromUtf8(text), C::TypeName);
}
} // namespace

std::unique_ptr<CommandRegistry> createCommandRegistry()
{
    auto registry = std::make_unique<CommandRegistry>();
    // The array order becomes registry order. Because lookups stop at the first match, a repeated
    // element name would always resolve to the earlier row. The element names given here are the
    // names the log reader matches against.
    CommandRegistryEntry* const rows[] = {
        row<StartGroupCommand>("StartGroup", "Start Group"),
        row<EndGroupCommand>("EndGroup", "End Group"),
        row<AddTrackCommand>("AddTrack", "Add Track"),
        row<AddClipCommand>("AddClip", "Add Clip"),
        row<MoveClipCommand>("MoveClip", "Move Clip"),
        row<RemoveClipCommand>("RemoveClip", "Remove Clip"),
        row<RemoveTrackCommand>("RemoveTrack", "Remove Track"),
        row<MuteTrackCommand>("MuteTrack", "Mute Track"),
        row<SetTrackSoloCommand>("SetTrackSolo", "Set Track Solo"),
        row<SetTrackGainCommand>("SetTrackGain", "Set Track Gain"),
        row<SetTrackPanCommand>("SetTrackPan", "Set Track Pan"),
        row<SetTrackNameCommand>("SetTrackName", "Set Track Name"),
        row<AddClipboardClipCommand>("AddClipboardClip", "Add Clipboard Clip"),
        row<RemoveClipboardClipCommand>("RemoveClipboardClip", "Remove Clipboard Clip"),
        row<MoveClipboardClipCommand>("MoveClipboardClip", "Move Clipboard Clip"),
        row<SetClipGainCommand>("SetClipGain", "Set Clip Gain"),
        row<SetClipPanCommand>("SetClipPan", "Set Clip Pan"),
        row<SetClipTitleCommand>("SetClipTitle", "Set Clip Title"),
        row<SetClipColorCommand>("SetClipColor", "Set Clip Color"),
        row<SetClipTextCommand>("SetClipText", "Set Clip Text"),
        row<SetClipTextBeforeAudioCommand>("SetClipTextBeforeAudio", "Set Clip Text before Audio"),
        row<SetClipIsTakeCommand>("SetClipIsTake", "Mark Clip as Take"),
        row<SetClipCreationTimeCommand>("SetClipCreationTime", "Set Clip Creation Time"),
        row<SetSequenceFirstTextCommand>("SetSequenceFirstText", "Set Sequence First Text"),
        row<SetSequenceClipMicOnCommand>("SetSequenceClipMicOn", "Set Sequence Clip Micro"),
        row<AddRegionCommand>("AddRegion", "Add Region"),
        row<RemoveRegionCommand>("RemoveRegion", "Remove Region"),
        row<AddMarkerCommand>("AddMarker", "Add Marker"),
        row<RemoveMarkerCommand>("RemoveMarker", "Remove Marker"),
        row<AddVolumeMarkerCommand>("AddVolumeMarker", "Add VolumeMarker"),
        row<RemoveVolumeMarkerCommand>("RemoveVolumeMarker", "Remove VolumeMarker"),
        row<SetFadeinPositionCommand>("SetFadeinPosition", "Set Fadein Position"),
        row<SetFadeinLengthCommand>("SetFadeinLength", "Set Fadein Length"),
        row<SetFadeinTypeCommand>("SetFadeinType", "Set Fadein Type"),
        row<SetFadeinStretchHorCommand>("SetFadeinStretchHor", "Set Fadein stretch horizontal"),
        row<SetFadeinStretchVerCommand>("SetFadeinStretchVer", "Set Fadein stretch vertical"),
        row<SetFadeoutPositionCommand>("SetFadeoutPosition", "Set Fadeout Position"),
        row<SetFadeoutTypeCommand>("SetFadeoutType", "Set Fadeout Type"),
        row<SetFadeoutLengthCommand>("SetFadeoutLength", "Set Fadeout Length"),
        row<SetFadeoutStretchHorCommand>("SetFadeoutStretchHor", "Set Fadeout stretch horizontal"),
        row<SetFadeoutStretchVerCommand>("SetFadeoutStretchVer", "Set Fadeout stretch vertical"),
        row<SetVolumeMarkerTypeCommand>("SetVolumeMarkerType", "Set VolumeMarker Type"),
        row<SetVolumeMarkerGainCommand>("SetVolumeMarkerGain", "Set VolumeMarker Gain"),
        row<SetVolumeMarkerLocatorCommand>("SetVolumeMarkerLocator", "Set VolumeMarker Locator"),
        row<SetVolumeMarkerStretchHorCommand>("SetVolumeMarkerStretchHor", "Set VolumeMarker stretch horizontal"),
        row<SetVolumeMarkerStretchVerCommand>("SetVolumeMarkerStretchVer", "Set VolumeMarker stretch vertical"),
        row<SetMarkerLocatorCommand>("SetMarkerLocator", "Set Marker Locator"),
        row<SetMarkerTextCommand>("SetMarkerText", "Set Marker Text"),
        row<SetRegionLengthCommand>("SetRegionLength", "Set Region Length"),
        row<SetRegionStartCommand>("SetRegionStart", "Set Region Start"),
        row<SetRegionFilenameCommand>("SetRegionFilename", "Set Region Filename"),
        row<SetRegionXFadeCommand>("SetRegionXFade", "Set Region XFade"),
        row<SetRegionGainCommand>("SetRegionGain", "Set Region Gain"),
        row<SetRegionPitchCommand>("SetRegionPitch", "Set Region Pitch"),
        row<SetRegionReverseCommand>("SetRegionReverse", "Set Region Reverse"),
        row<MoveMarkersCommand>("MoveMarkers", "Move Markers"),
        row<MoveVolumeMarkersCommand>("MoveVolumeMarkers", "Move VolumeMarkers"),
        row<SetTrackClipFadeinCommand>("SetTrackClipFadein", "Set Clip Crossfade fadein"),
        row<SetTrackClipFadeoutCommand>("SetTrackClipFadeout", "Set Clip Crossfade fadeout"),
        row<SetTrackFreezeClipCommand>("SetTrackFreezeClip", "Freeze/Unfreeze Clip position"),
        row<SetDuckingTrackClipCommand>("SetDuckingTrackClip", "Set Ducking Clip"),
        row<SetDuckingTrackCommand>("SetDuckingTrack", "Set Ducking Track"),
        row<DuckingCommand>("Ducking", "Set Arranger Ducking"),
        row<SetTrackClipDuckinCommand>("SetTrackClipDuckin", "Set Clip ducking fadein"),
        row<SetTrackClipDuckoutCommand>("SetTrackClipDuckout", "Set Clip ducking fadeout"),
        row<SetTrackClipDuckDepthCommand>("SetTrackClipDuckDepth", "Set Clip ducking depth"),
    };
    // Ownership passes to the registry row by row; the local array holds only raw pointers and
    // frees nothing when it goes out of scope.
    for (CommandRegistryEntry* entry : rows)
        registry->add(entry);
    // The caller receives sole ownership; the rows live as long as the returned registry.
    return registry;
}
