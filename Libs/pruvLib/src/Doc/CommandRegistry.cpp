#include "Doc/CommandRegistry.h"

#include <cstring>

#include "Doc/Command.h"
#include "Doc/GroupCommands.h"
#include "Doc/TrackCommands.h"

CommandRegistry::CommandRegistry() = default;

CommandRegistry::~CommandRegistry()
{
    for (CommandRegistryEntry* entry : _entries)
        delete entry;
}

void CommandRegistry::add(CommandRegistryEntry* entry)
{
    if (entry)
        _entries.push_back(entry);
}

const CommandRegistryEntry* CommandRegistry::findByType(const char* typeName) const
{
    if (!typeName)
        return nullptr;
    for (const CommandRegistryEntry* entry : _entries)
        if (entry->typeName && std::strcmp(entry->typeName, typeName) == 0)
            return entry;
    return nullptr;
}

const CommandRegistryEntry* CommandRegistry::findByElement(const QByteArray& elementName) const
{
    for (const CommandRegistryEntry* entry : _entries)
        if (entry->name == elementName)
            return entry;
    return nullptr;
}

namespace {
template <class C>
CommandRegistryEntry* row(const char* elementName, const char* text)
{
    return new CommandRegistryEntry(&createCommand<C>, elementName, QString::fromUtf8(text), C::TypeName);
}
} // namespace

std::unique_ptr<CommandRegistry> createCommandRegistry()
{
    auto registry = std::make_unique<CommandRegistry>();
    CommandRegistryEntry* const rows[] = {
        row<StartGroupCommand>("StartGroup", "Start Group"),
        row<EndGroupCommand>("EndGroup", "End Group"),
        row<AddTrackCommand>("AddTrack", "Add Track"),
        // Clip placement: AddClip, MoveClip, RemoveClip.
        row<RemoveTrackCommand>("RemoveTrack", "Remove Track"),
        row<MuteTrackCommand>("MuteTrack", "Mute Track"),
        row<SetTrackSoloCommand>("SetTrackSolo", "Set Track Solo"),
        row<SetTrackGainCommand>("SetTrackGain", "Set Track Gain"),
        row<SetTrackPanCommand>("SetTrackPan", "Set Track Pan"),
        row<SetTrackNameCommand>("SetTrackName", "Set Track Name"),
        // The other command families take their rows here, each at its place
        // in the library's table (clipboard clips, clip properties, regions,
        // markers, fades, track clips, ducking).
    };
    for (CommandRegistryEntry* entry : rows)
        registry->add(entry);
    return registry;
}
