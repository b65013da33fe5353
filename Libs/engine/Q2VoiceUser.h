#pragma once
#include "Q2PatchVoices.h"
#include "Q2Voice.h"
#include "Q2VoiceManager.h"
#include "realtime/RelaxedAtomic.h"

#include <cstdint>
#include <utility>

namespace Zel::Q2 {

class Q2VoiceManager;

// Mix-in base of modules that play voices: draws voices from the instance's
// pool under the module's own limit, the instance limit, the note's mute
// group and the patch's polyphony, and gives them back.
class Q2VoiceUser {
public:
    Q2VoiceUser() = default;
    Q2VoiceUser(const Q2VoiceUser&) = delete;
    Q2VoiceUser& operator=(const Q2VoiceUser&) = delete;

    // Unlinks the voice from this user and the patch; its slot stays active.
    // Null when the voice is not this user's.
    virtual Q2Voice* stealVoice(Q2Voice* voice);
    // Ends a voice: out (two values, or null) receives its reported values.
    virtual void killVoice(Q2Voice* voice, float* out);
    virtual ~Q2VoiceUser();
    // Binds the user to a patch and its voice manager with no voices.
    virtual int32_t init(Q2PatchVoices* patch);
    virtual void releaseAllVoices();
    // A voice for a new note, or null when none can be had. out (two values,
    // or null) receives the values of a voice ended by the own limit.
    virtual Q2Voice* allocateVoice(int32_t group, float* out);
    // allocateVoice, then a V made from args in the voice's slot; null when
    // no voice can be had or V does not fit the slots (the slot goes back).
    // Allocates nothing.
    template <class V, class... Args>
    V* allocateVoiceAs(int32_t group, Args&&... args)
    {
        Q2Voice* raw = allocateVoice(group, nullptr);
        if (!raw)
            return nullptr;
        V* voice = voiceManager->emplace<V>(raw, std::forward<Args>(args)...);
        if (!voice)
            Q2VoiceUser::killVoice(raw, nullptr); // gives the slot back
        return voice;
    }
    // Takes the voice off the patch list and frees its slot; the caller has
    // already taken it off this user's list.
    virtual void freeVoice(Q2Voice* voice);
    virtual void setMaxVoices(int32_t value);
    virtual void setStampOffset(int32_t value);

    Q2PatchVoices* patch = nullptr;
    Q2VoiceManager* voiceManager = nullptr;
    Q2Voice* head = nullptr; // this user's voices, newest first
    int32_t count = 0;
    zel::RelaxedAtomic<int32_t> maxVoices = 0; // 0 = no own limit; set by the control thread
    zel::RelaxedAtomic<int32_t> stampOffset = 0; // set by the control thread

private:
    bool unlinkFromUser(Q2Voice* voice);
    bool unlinkFromPatch(Q2Voice* voice);
};

} // namespace Zel::Q2
