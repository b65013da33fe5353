/*
 * Moves voices between a module's singly linked list, the patch's singly linked list and the
 * instance pool. allocateVoice applies its limits in a fixed order: own limit, then a pool slot or
 * a stolen voice, then the mute group, then patch polyphony. Only after that does it link the new
 * voice at the head of both lists, so the new voice is never a candidate for the kills its own
 * allocation causes. killVoice and freeVoice undo both links and return the slot, while stealVoice
 * undoes only the links so the slot can go straight to another user.
 */
#include "Q2VoiceUser.h"

#include "Q2VoiceManager.h"

namespace Zel::Q2 {

Q2VoiceUser::~Q2VoiceUser()
{
    while (Q2Voice* voice = head) {
        head = voice->nextInUser;
        voice->nextInUser = nullptr;
        // The qualified call skips any override; each voice still leaves the patch list and goes
        // back to the pool.
        Q2VoiceUser::freeVoice(voice);
    }
}

bool Q2VoiceUser::unlinkFromUser(Q2Voice* voice)
{
    // Walking the link pointers removes the head and an inner voice the same way.
    for (Q2Voice** link = &head; *link; link = &(*link)->nextInUser) {
        if (*link == voice) {
            *link = voice->nextInUser;
            voice->nextInUser = nullptr;
            return true;
        }
    }
    return false;
}

bool Q2VoiceUser::unlinkFromPatch(Q2Voice* voice)
{
    if (!patch)
        return false;
    for (Q2Voice** link = &patch->voiceHead; *link; link = &(*link)->nextInPatch) {
        if (*link == voice) {
            *link = voice->nextInPatch;
            voice->nextInPatch = nullptr;
            // voicesInUse drops only when the voice was found, so a second unlink does not count
            // twice.
            --patch->voicesInUse;
            return true;
        }
    }
    return false;
}

Q2Voice* Q2VoiceUser::stealVoice(Q2Voice* voice)
{
    if (!voice || !unlinkFromUser(voice))
        return nullptr;
    // In the pool the slot stays active and still names the old owner until the caller reassigns
    // or frees it.
    unlinkFromPatch(voice);
    --count;
    return voice;
}

void Q2VoiceUser::killVoice(Q2Voice* voice, float* out)
{
    if (!voice)
        return;
    if (out) {
        // The values are read before freeVoice hands the slot back.
        out[0] = voice->getReportedValue1();
        out[1] = voice->getReportedValue2();
    }
    unlinkFromUser(voice);
    freeVoice(voice);
}

int32_t Q2VoiceUser::init(Q2PatchVoices* newPatch)
{
    patch = newPatch;
    voiceManager = newPatch ? newPatch->voiceManager : nullptr;
    count = 0;
    head = nullptr;
    return 0;
}

void Q2VoiceUser::releaseAllVoices()
{
    while (Q2Voice* voice = head) {
        head = voice->nextInUser;
        voice->nextInUser = nullptr;
        freeVoice(voice);
    }
}

void Q2VoiceUser::freeVoice(Q2Voice* voice)
{
    if (!voice)
        return;
    unlinkFromPatch(voice);
    if (voiceManager)
        voiceManager->freeVoice(voice);
    --count;
}

void Q2VoiceUser::setMaxVoices(int32_t value) { maxVoices = value; }

void Q2VoiceUser::setStampOffset(int32_t value) { stampOffset = value; }

Q2Voice* Q2VoiceUser::allocateVoice(int32_t group, float* out)
{
    if (!voiceManager || !patch)
        return nullptr;
    Q2VoiceManager& pool = *voiceManager;

    // 1. Own limit: the quietest running voice, the oldest among equals.
    ++count;
    if (maxVoices != 0 && count > maxVoices && head) {
        Q2Voice* choice = head;
        for (Q2Voice* v = head->nextInUser; v; v = v->nextInUser) {
            // The head is taken as it is, but a later voice replaces the choice only when its
            // state is positive. Because the list runs newest first, <= lets the older of two
            // equal levels win.
            if (v->level <= choice->level && v->state > 0)
                choice = v;
        }
        killVoice(choice, out);
    }

    // 2. A free slot under the instance limit, else the quietest active voice.
    Q2Voice* voice = nullptr;
    if (pool.activeCount() < pool.effectiveLimit())
        voice = pool.activateFreeSlot();
    // Reached at the limit or when no slot is free. The quietest active voice may belong to any
    // user, this one included, and after stealVoice its slot is reused without passing through the
    // free list.
    if (!voice) {
        voice = pool.quietestActiveVoice();
        if (!voice) {
            --count; // no voice: the count must not drift
            return nullptr;
        }
        if (Q2VoiceUser* previous = pool.slotOf(voice).owner)
            previous->stealVoice(voice);
    }

    // 3. The voice is this user's newest.
    pool.slotOf(voice).owner = this;
    voice->owner = this;
    // While other voices have rendered, this level keeps the new voice from being picked as the
    // quietest and keeps it out of mute-group counts.
    voice->level = Q2Voice::kFreshLevel;
    voice->nextInUser = head;
    head = voice;
    voice->state = 4;

    // 4. Mute group: keep at most polyphony - 1 older sounding voices of the group.
    if (group < 0 || group > kMuteGroupCount)
        group = 0;
    if (group != 0) {
        // Example with polyphony 2: the first rendered voice of the group takes n to 1 and stays,
        // the next takes it to 0 and is killed, and so is every later one. A polyphony of 0 or 1
        // kills them all.
        int32_t n = patch->muteGroupPolyphony[group - 1];
        for (Q2Voice* v = patch->voiceHead; v;) {
            // following is read before the kill because killVoice clears v's nextInPatch.
            Q2Voice* following = v->nextInPatch;
            if (v->group == group && v->level < Q2Voice::kFreshLevel) {
                --n;
                if (n <= 0 && v->owner)
                    v->owner->killVoice(v, nullptr);
            }
            v = following;
        }
    }
    voice->group = group;

    // 5. Patch polyphony: older voices carry a falling weight 1, 0.9, 0.81, ...
    ++patch->voicesInUse;
    // voicesInUse already counts the new voice, which is not yet on the list and so cannot be
    // chosen.
    if (patch->maxPolyphony != 0 && patch->voicesInUse > patch->maxPolyphony && patch->voiceHead) {
        Q2Voice* choice = patch->voiceHead;
        float best = choice->level;
        float weight = 1.0f;
        // The head competes at its bare level, the next voice at level plus 1, the one after at
        // plus 0.9, and so on. Example: a head at 0.2 and a next voice at 0.1 gives 1.1, so the
        // head is kept.
        for (Q2Voice* v = choice->nextInPatch; v; v = v->nextInPatch) {
            const float score = v->level + weight;
            if (score <= best && v->state > 0) {
                choice = v;
                best = score;
            }
            weight *= 0.9f;
        }
        if (choice->owner)
            choice->owner->killVoice(choice, nullptr);
    }

    // 6. On the patch's list, stamped.
    voice->nextInPatch = patch->voiceHead;
    patch->voiceHead = voice;
    // The offset is read once, here, so a later stampOffset change only affects voices allocated
    // afterwards.
    voice->stamp = float(patch->stampBase + stampOffset);
    return voice;
}

} // namespace Zel::Q2
