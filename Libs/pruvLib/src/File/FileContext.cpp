/*
 * Holds the file layer's process-wide state: one FileContext, made on first use, owns the audio
 * factory, the library settings and a lazily made default format, along with the content and
 * project folders. setSampleRate stores the values the audio thread reads through std::atomic_ref.
 */
#include "File/FileContext.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "File/AudioFactory.h"
#include "File/AudioFormat.h"
#include "Folders.h"

namespace {
// Per-frame gain for a fall of falloffDb per second is 10^(dB/20/rate), so rate frames multiply to
// the full drop; -80/3 dB/s at 48000 Hz gives 10^(-1.333/48000) per frame.
double falloffFactor(double falloffDb, int32_t rate) { return std::pow(10.0, 0.05 * falloffDb / rate); }
} // namespace

LibrarySettings::LibrarySettings() : meterFalloffFactor(falloffFactor(meterFalloff, defaultSampleRate)) {}

int32_t LibrarySettings::setSampleRate(int32_t rate)
{
    // All values are computed before any store. A rate of 200000 becomes 192000 and, with a 3 s
    // hold, gives 576000 hold frames.
    const int32_t clamped = std::clamp(rate, 8000, 192000);
    meterFalloff = std::clamp(meterFalloff, -120.0, -1.0);
    meterHoldTime = std::clamp(meterHoldTime, 0.0, 3600.0);
    const int32_t holdFrames = int32_t(clamped * meterHoldTime);
    std::atomic_ref<int32_t>(defaultSampleRate).store(clamped, std::memory_order_relaxed);
    std::atomic_ref<double>(meterFalloffFactor).store(falloffFactor(meterFalloff, clamped), std::memory_order_relaxed);
    std::atomic_ref<int32_t>(meterHoldFrames).store(holdFrames, std::memory_order_relaxed);
    return holdFrames;
}

FileContext& FileContext::instance()
{
    static FileContext context;
    return context;
}

FileContext::FileContext()
{
    audioFactory = std::make_unique<AudioFactory>();
    settings = std::make_unique<LibrarySettings>();
}

FileContext::~FileContext()
{
    // The order is format, then factory, then settings; left to member order, settings would go
    // first.
    defaultFormatRecord.reset();
    audioFactory.reset();
    settings.reset();
}

AudioFormat& FileContext::defaultFormat()
{
    if (!defaultFormatRecord)
        defaultFormatRecord = std::make_unique<AudioFormat>("Linear Wave", 48000, 2, 1, 0);
    // Refreshed on every call, so the format follows later setSampleRate calls.
    defaultFormatRecord->frequency = settings->defaultSampleRate;
    return *defaultFormatRecord;
}

void FileContext::setContentPath(const QString& folder)
{
    if (folder.isEmpty()) {
        contentFolder.clear();
        return;
    }
    QString path = folder;
    path.replace('\\', '/');
    // cleanPath drops a trailing slash, which the next step puts back: "music/" under /home/u
    // becomes "/home/u/music/".
    path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!path.endsWith('/'))
        path += '/';
    contentFolder = path;
}

QString FileContext::baseFolder() const
{
    if (!projectFolder.isEmpty())
        return projectFolder;
    // Read at every call: the data folder may change while the process runs
    // (tests point it at their own folders).
    return QString::fromStdString(zel::platform::userDataFolder()) + "/Quillon/Documents/";
}
