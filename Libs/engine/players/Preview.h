#pragma once
// "Preview": auditions a file the way a browser plays what the user points
// at. REX loops go to an own SlicePlayer (played as its slice sequence),
// every other file to an own Stretcher; the file starts at once or on the
// next bar, plays on an output bus of its choice and can duck the patch.

#include "SlicePlayer.h"
#include "Stretcher.h"
#include "qxDSP.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Zel::Q2 {

class Q2StreamManager;

namespace PreviewParameters {
enum Index : int32_t { Play = 0, Pitch, Level, Sync, Duck, Out, Content, Count };
constexpr int32_t kPublicCount = 6;
} // namespace PreviewParameters

class Preview : public qxDSP {
public:
    // Control thread.
    Preview(qxDSP* parent, qxStreamInfo* streamInfo);
    ~Preview() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();

    bool prepare(qxStreamInfo* streamInfo) override;
    // Any thread that sets parameters.
    void setParameter(int32_t index, float value) override;
    // Control thread. 'Q2pp' is answered from the parent, for the players.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    // The players' own parameter changes (Play Mode after a load) are
    // applied to them and go no further.
    void childParameterChanged(zelPlugin::IDSPInterface* child, int32_t index, float value) override;

    // Audio thread.
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Read-outs for tests.
    Stretcher& stretcher() const { return *stretchPlayer; }
    SlicePlayer& slicePlayer() const { return *slices; }
    bool playsSlices() const { return rexFile.load(std::memory_order_acquire); }
    bool isPlaying() const { return playing.load(std::memory_order_acquire); }
    float duckGain() const { return duck; }
    int32_t outputBus() const { return outIndex.load(std::memory_order_relaxed); }

private:
    bool load(const char* path, uint32_t size);
    void setPlay(float value);
    void sendNote(qxDSP& player, uint8_t status, uint8_t key);

    std::atomic<bool> playRequest{false};
    std::atomic<bool> playing{false};
    std::atomic<bool> duckOn{false}, syncOn{true};
    std::atomic<int32_t> outIndex{0};
    bool loadStarted = false;
    std::atomic<bool> rexFile{false}; // written before the request it goes with
    bool renderInPlace = false;
    float duck = 1.0f; // audio thread
    int32_t lastBar = 0;
    std::string path;
    Q2StreamManager* streams = nullptr;
    std::unique_ptr<Stretcher> stretchPlayer;
    std::unique_ptr<SlicePlayer> slices;
    uint8_t sounding = 0;
};

} // namespace Zel::Q2
