#pragma once
#include <cstdint>

namespace Zel::Q2 {

class Q2Voice;
class Q2VoiceManager;

constexpr int kMuteGroupCount = 8;

// The voice bookkeeping of a patch that its voice users read and write:
// the patch's voice list, its polyphony and its mute-group polyphony. The
// patch derives from it, so a voice user is bound with init(patch).
struct Q2PatchVoices {
    Q2VoiceManager* voiceManager = nullptr; // the instance's voice pool
    Q2Voice* voiceHead = nullptr;           // the patch's voices, newest first
    int32_t voicesInUse = 0;
    int32_t maxPolyphony = 32;              // 0 = no limit
    int32_t stampBase = 1;
    int32_t muteGroupPolyphony[kMuteGroupCount] = {1, 1, 1, 1, 1, 1, 1, 1}; // groups 1-8
};

} // namespace Zel::Q2
