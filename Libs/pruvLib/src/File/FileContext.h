#pragma once
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

class AudioFactory;
class AudioFormat;

// Process-wide switches of the document library, set once at start-up before
// any document is loaded.
struct LibrarySwitches {
    // Unique ids are written in the dashed form (both forms are read).
    static inline std::atomic<bool> dashedUids{false};
    // The command log file is closed after every flush and reopened before
    // the next entry.
    static inline std::atomic<bool> commandLogReopen{false};
    // A reference object starts its command log when first changed.
    static inline std::atomic<bool> referenceCommandLogs{true};
    // Clip XML stores region file names relative to the library's folders.
    static inline std::atomic<bool> relativeClipPaths{true};
    // Channel-buffer copy and add fill channels the source lacks from its
    // channel 0.
    static inline std::atomic<bool> fillMissingChannels{true};
    // Region file names the registry does not know are looked up.
    static inline std::atomic<bool> resolveRegionPaths{false};
    // Region files are opened from the content folder by their bare name.
    static inline std::atomic<bool> regionFilesInContentFolder{false};
};

// Numeric settings of the library. defaultSampleRate, meterHoldFrames and
// meterFalloffFactor are read on the audio thread through std::atomic_ref;
// setSampleRate writes them the same way.
struct LibrarySettings {
    int32_t markerSmoothingLength = 0;      // samples
    double meterHoldTime = 3.0;             // seconds
    double meterFalloff = -80.0 / 3.0;      // dB per second
    alignas(std::atomic_ref<int32_t>::required_alignment) int32_t defaultSampleRate = 48000; // Hz
    alignas(std::atomic_ref<int32_t>::required_alignment) int32_t meterHoldFrames = 144000;  // at defaultSampleRate
    alignas(std::atomic_ref<double>::required_alignment) double meterFalloffFactor; // per frame

    LibrarySettings();
    // Clamps the rate to 8000..192000, the falloff to -120..-1 dB/s and the
    // hold time to 0..3600 s, recomputes the derived values and answers
    // meterHoldFrames.
    int32_t setSampleRate(int32_t rate);
};

// The file layer's process-wide state: the audio-file registry, the default
// recording format, the numeric settings and the library's folders. The
// document layer's LibraryContext makes it first, so it outlives every
// document and command.
class FileContext {
public:
    // Made on first use (thread-safe), destroyed at process end.
    static FileContext& instance();

    // The default format of new recordings ("Linear Wave", stereo), made on
    // first call; every call sets its frequency to the current default rate.
    AudioFormat& defaultFormat();

    // Stores the folder's absolute, cleaned path with "/" separators and a
    // final "/"; an empty text clears the content folder.
    void setContentPath(const QString& folder);

    // Where documents without a folder of their own go (reference files and
    // their command logs): the base folder when set, else
    // <XDG data folder>/Quillon/Documents/; never the current folder. Ends
    // in "/". Whoever writes there makes the folder when it is missing.
    QString baseFolder() const;

    std::unique_ptr<AudioFactory> audioFactory;
    std::unique_ptr<AudioFormat> defaultFormatRecord;
    std::unique_ptr<LibrarySettings> settings;
    QString projectFolder;
    QString contentFolder; // ends in "/" when not empty

    FileContext(const FileContext&) = delete;
    FileContext& operator=(const FileContext&) = delete;

private:
    FileContext();
    ~FileContext();
};
