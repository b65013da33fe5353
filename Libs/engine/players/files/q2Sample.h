#pragma once
#include "q2ContentItem.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Zel::Q2 {

// Reverses the byte order of each of count 32-bit words in place.
void swapBytes32(void* words, int count);

// Decoded audio: a content item that is also a one-zone sample map.
class Sample : public SampleMap {
public:
    // An analysis record attached to a sample; the chain after it is owned.
    class Metadata {
    public:
        explicit Metadata(int32_t tag, Metadata* following = nullptr) : id(tag), next(following) {}
        // Destroys the rest of the chain too.
        virtual ~Metadata();
        Metadata(const Metadata&) = delete;
        Metadata& operator=(const Metadata&) = delete;
        // Base: the tag, size 0, no data.
        virtual const void* getData(int* tag, int* size) const;

        int32_t id;
        Metadata* next;
    };

    struct Marker {
        int32_t frame;
        float beat;
    };

    // data: interleaved frames allocated with std::malloc (or null), owned.
    explicit Sample(const char* path, void* data = nullptr, int32_t size = 0);
    ~Sample() override;

    SampleZone* findZone(int, int) override { return &zone; }

    // Replaces *text (std::malloc'd or null) with "%d bit, %d channel, %d Hz,
    // %.1f sec (%d frames)" and ", %.1f bpm" when the tempo is known.
    void getInfoText(char** text) const;
    // Private chunk data from a sample file: 'B3ta' gives a tempo, 'PitA' a
    // stored pitch curve; other tags are ignored.
    void addChunkData(int32_t tag, int size, const void* bytes, bool swap);
    // The first record with the tag, or null. Any thread: the head is read
    // with acquire, so a record added meanwhile is seen whole or not at all.
    Metadata* findMetadata(int32_t tag) const;
    // Makes the record the head of the chain (takes it); the head is
    // published with release. One adding thread at a time.
    void addMetadata(Metadata* record);
    // The chain's head (acquire).
    Metadata* metadataHead() const;
    // Replaces the markers with markerCount + 1 zeroed entries.
    void allocateMarkers(int count);
    // Keeps the loop inside the frames: a negative end or length clears it,
    // an end past the frames and then a length past the end are cut. Answers
    // "Invalid loop end" or "Invalid loop length" for the first cut, else null.
    const char* clampLoop();

    // Writes a WAVE file of 16-bit or float data (24-bit when reduce32To24)
    // and makes path the sample's path; false when anything was not written.
    bool writeWav(const char* path, int reserved, bool reduce32To24);

    float sampleRate = 44100.0f;
    int32_t channels = 0;
    int32_t frames = 0;
    int8_t dataFormat = 0; // 16, 24 (packed, host order) or 32 (float)
    int8_t bitDepth = 0;   // width code of the file before conversion
    int32_t framesLeftOut = 0;
    int32_t loopEnd = 0;
    int32_t loopLength = 0;
    float loopFraction = 0.0f;
    int32_t readerReserved = 0;
    int32_t rootKey = 60;
    float fineTune = 0.0f;
    float tempo = 0.0f;
    int32_t markerCount = 0;
    std::unique_ptr<Marker[]> markers; // markerCount + 1 entries
    int32_t minfSeen = 0;
    std::unique_ptr<uint8_t[]> privateChunks;
    int32_t privateChunksSize = 0;
    Metadata* metadata = nullptr;
    SampleZone zone;
};

// A stored pitch curve ('PitA'): pointCount + 1 points, one per 256 frames.
class PitchAnalysis : public Sample::Metadata {
public:
    struct PitchPoint {
        float period;
        float confidence;
    };

    PitchAnalysis(std::unique_ptr<PitchPoint[]> points, int32_t pointCount, Metadata* following = nullptr);
    const void* getData(int* tag, int* size) const override;
    // Period in frames at a frame, interpolated within its 256-frame step
    // unless the step is marked as a jump (negative confidence). A frame
    // outside the curve reads point 0.
    double periodAt(double frame) const;

    std::unique_ptr<PitchPoint[]> points;
    int32_t pointCount;
};

} // namespace Zel::Q2
