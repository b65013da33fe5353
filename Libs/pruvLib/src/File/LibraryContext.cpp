/*
 * Holds the document layer's process-wide state: one LibraryContext, made on first use, owns the
 * crossfade defaults, the command registry and manager, an audio factory, the library settings and
 * a lazily made default format, along with the content folder.
 */
#include "LibraryContext.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "AudioFactory.h"
#include "AudioFormat.h"
#include "CommandManager.h"
#include "CommandRegistry.h"

namespace {
double falloffFactor(double falloffDb, int32_t rate) { return std::pow(10.0, 0.05 * falloffDb / rate); }
} // namespace

LibrarySettings::LibrarySettings() : meterFalloffFactor(falloffFactor(meterFalloff, defaultSampleRate)) {}

int32_t LibrarySettings::setSampleRate(int32_t rate)
{
    // Each setting is clamped and written in turn. 44100 Hz with a 3 s hold answers 132300 frames,
    // and a hold of 0 answers 0.
    defaultSampleRate = std::clamp(rate, 8000, 192000);
    meterFalloff = std::clamp(meterFalloff, -120.0, -1.0);
    meterFalloffFactor = falloffFactor(meterFalloff, defaultSampleRate);
    meterHoldTime = std::clamp(meterHoldTime, 0.0, 3600.0);
    meterHoldFrames = int32_t(defaultSampleRate * meterHoldTime);
    return meterHoldFrames;
}

LibraryContext& LibraryContext::instance()
{
    static LibraryContext context;
    return context;
}

LibraryContext::LibraryContext()
{
    // The registry is made before the manager.
    xfadeDefaults = std::make_unique<XFadeDefaults>();
    commandRegistry = std::make_unique<CommandRegistry>();
    commandManager = std::make_unique<CommandManager>();
    audioFactory = std::make_unique<AudioFactory>();
    settings = std::make_unique<LibrarySettings>();
}

LibraryContext::~LibraryContext()
{
    xfadeDefaults.reset();
    defaultFormatRecord.reset();
    // The manager goes before the registry, the reverse of the order in which they were made.
    commandManager.reset();
    commandRegistry.reset();
    audioFactory.reset();
    settings.reset();
}

AudioFormat& LibraryContext::defaultFormat()
{
    if (!defaultFormatRecord)
        defaultFormatRecord = std::make_unique<AudioFormat>("Linear Wave", 48000, 2, 1, 0);
    // Every call resets the frequency to the current default rate, so a changed rate shows on the
    // next call.
    defaultFormatRecord->frequency = settings->defaultSampleRate;
    return *defaultFormatRecord;
}

void LibraryContext::setContentPath(const QString& folder)
{
    if (folder.isEmpty()) {
        contentFolder.clear();
        return;
    }
    QString path = folder;
    path.replace('\\', '/');
    // Backslashes become slashes before the path is made absolute and cleaned; the final slash is
    // added back unless the path already ends in one, as the root does.
    path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!path.endsWith('/'))
        path += '/';
    contentFolder = path;
}
