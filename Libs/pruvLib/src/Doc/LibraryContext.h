#pragma once
#include <cstdint>
#include <memory>

#include "File/FileContext.h"

class CommandManager;
class CommandRegistry;

// Crossfade values that new regions start from.
struct XFadeDefaults {
    int32_t rightLength = 128;
    int32_t leftLength = 128;
    double equalPower = 0.0;
    double steep = 0.0;
    double offCenter = 0.0;
    bool shared = false;
};

// The document library's process-wide state: the command registry, the
// global command manager and the document defaults. The file layer's state
// (registry of audio files, settings, folders) is FileContext, made before
// this context and destroyed after it.
class LibraryContext {
public:
    // Made on first use (thread-safe), destroyed at process end.
    static LibraryContext& instance();

    std::unique_ptr<XFadeDefaults> xfadeDefaults;
    std::unique_ptr<CommandRegistry> commandRegistry;
    std::unique_ptr<CommandManager> commandManager;
    int32_t defaultVolumeMarkerType = 1;

    LibraryContext(const LibraryContext&) = delete;
    LibraryContext& operator=(const LibraryContext&) = delete;

private:
    LibraryContext();
    ~LibraryContext();
};
