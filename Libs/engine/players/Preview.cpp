/*
 * Auditions one file at a time by driving two inner players it owns: REX paths go to a SlicePlayer
 * and every other path to a Stretcher. A load on the control thread stores the path, picks the
 * player and sets playRequest. On the audio thread, process turns a changed request into a
 * note-off for both players and a note-on for the chosen one. When Sync is on, a start waits for
 * the bar number to change. Process can duck the incoming patch audio with a one-pole gain, then
 * renders both players into the chosen stream-manager bus, or into the given channels when
 * render-in-place was set or no stream manager was found.
 */
#include "Preview.h"
#include "StretcherDetail.h"

#include "Q2Instance.h"
#include "Q2Patch.h"
#include "Q2StreamManager.h"
#include "SamplePlayback.h"
#include "qxSharedTypesBuild.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace PreviewTypes {
ZEL_SHARED_TYPE(qxParameterTypeString, play, "Stop|Play")
ZEL_SHARED_TYPE(qxParameterTypeInt, pitch, "%+d", "Semi", -12, 24, 1)
ZEL_SHARED_TYPE(qxParameterTypedB, level, "%+.1f", "dB", -100.0f, 12.0f, "-Inf")
ZEL_SHARED_TYPE(qxParameterTypeOnOff, onOff, "%d", nullptr, 0, 1, 1)
ZEL_SHARED_TYPE(qxParameterTypeInt, output, "%d", nullptr, 1, 31, 1)
} // namespace PreviewTypes

namespace {

// Exactly these endings name a REX file.
bool isRexPath(const std::string& p)
{
    // A size under 5 rejects a bare four-character extension with no name before it; only these
    // four casings match, so ".Rex" does not.
    if (p.size() < 5)
        return false;
    const std::string end = p.substr(p.size() - 4);
    return end == ".rx2" || end == ".rex" || end == ".REX" || end == ".RX2";
}

} // namespace

const qxParameterDescriptor* Preview::table()
{
    using namespace PreviewParameters;
    namespace T = PreviewTypes;
    // The public rows come first; Content, at index 6, lies beyond kPublicCount, so prepare never
    // resets it.
    static const qxParameterDescriptor rows[Count] = {
        {Play, "Play", 0, 0.0f, "Play", &T::play(), nullptr, 0},
        {Pitch, "Pitch", 0, 0.5f, "Pitch", &T::pitch(), nullptr, 0},
        {Level, "Level", 0, 0.5f, "Level", &T::level(), nullptr, 0},
        {Sync, "Sync", 0, 1.0f, "Sync", &T::onOff(), nullptr, 0},
        {Duck, "Duck", 0, 0.0f, "Duck", &T::onOff(), nullptr, 0},
        {Out, "Out", 0, 0.0f, "Output", &T::output(), nullptr, 0},
        {Content, "Content", int32_t(zel::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0},
    };
    return rows;
}

Preview::Preview(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    using namespace PreviewParameters;
    bindParameterTable(table(), kPublicCount, Count);
    // Without a patch, or when its owner is no Q2Instance, streams stays null and process renders
    // into the given channels.
    if (Q2Patch* patch = Q2Patch::fromParent(parent))
        if (auto* instance = dynamic_cast<Q2Instance*>(patch->getOwner()))
            streams = instance->getStreamManager();
    stretchPlayer = std::make_unique<Stretcher>(this, info);
    slices = std::make_unique<SlicePlayer>(this, info);
    stretchPlayer->setLoadFlags(true, true);
    slices->setLoadFlag(true);
    // A prepare with null info resets the play state and pushes the stored public values to both
    // inner players, so they agree with this module from the start.
    prepare(nullptr);
}

Preview::~Preview()
{
    // Both inner players are destroyed before the base destructor runs, in the reverse of their
    // creation order.
    slices.reset();
    stretchPlayer.reset();
}

qxDSP* Preview::create(qxDSP* parent, qxStreamInfo* info) { return new Preview(parent, info); }

bool Preview::prepare(qxStreamInfo* info)
{
    using namespace PreviewParameters;
    qxDSP::prepare(info);
    stretchPlayer->prepare(info);
    slices->prepare(info);
    // After a prepare, Play always starts stopped, while the other public rows are re-applied
    // below.
    qxDSP::setParameter(Play, 0.0f);
    playRequest = false;
    playing = false;
    duck = 1.0f;
    for (int32_t i = 0; i < kPublicCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void Preview::setPlay(float value)
{
    using namespace PreviewParameters;
    qxDSP::setParameter(Play, value);
}

void Preview::setParameter(int32_t index, float value)
{
    using namespace PreviewParameters;
    if (index < 0 || index >= Count)
        return;
    // NaN keeps the stored value, which then passes through the same clamp and forwarding.
    if (std::isnan(value))
        value = values[index];
    const float x = zel::clamp01(value);
    qxDSP::setParameter(index, x);
    switch (index) {
    case Play:
        playRequest.store(x >= 0.5f, std::memory_order_release);
        loadStarted = false;
        break;
    case Pitch:
        // Maps 0..1 onto the players' 0.25..0.75: x=0 gives 0.25, x=0.5 gives 0.5 and x=1 gives
        // 0.75.
        stretchPlayer->setParameter(StretcherParameters::Pitch, 0.5f * x + 0.25f);
        slices->setParameter(SlicePlayerParameters::Pitch, 0.5f * x + 0.25f);
        break;
    case Level:
        stretchPlayer->setParameter(StretcherParameters::Level, x);
        slices->setParameter(SlicePlayerParameters::Level, x);
        break;
    case Sync: {
        const bool on = x >= 0.5f;
        syncOn = on;
        stretchPlayer->setParameter(StretcherParameters::TempoSync, on ? 1.0f : 0.0f);
        // With Sync on, the Stretcher gets tempo sync and Mode 0; with Sync off it gets Mode 1.
        stretchPlayer->setParameter(StretcherParameters::Mode, on ? 0.0f : 1.0f);
        slices->setParameter(SlicePlayerParameters::PreviewInSync, on ? 1.0f : 0.0f);
        break;
    }
    case Duck: duckOn = x >= 0.5f; break;
    case Out: {
        // Rounds 31*x to the nearest bus: x=0.5 gives 15.5+0.5, which truncates to 16, and x=1
        // gives 31.
        const int32_t bus = int32_t(31.0f * x + 0.5f);
        outIndex = bus < 31 ? bus : 31;
        break;
    }
    default: break;
    }
}

bool Preview::load(const char* data, uint32_t size)
{
    if (!data || size < 1)
        return false;
    // strnlen keeps the path within size even when the data has no terminator.
    const std::string next(data, strnlen(data, size));
    setPlay(0.0f);
    playRequest = false;
    playing = false;
    loadStarted = false;
    const bool rex = isRexPath(next);
    rexFile = rex;
    loadStarted = true;
    // When the path matches the last load, no content is loaded again and only the play request is
    // set.
    if (next != path) {
        path = next;
        const uint32_t length = uint32_t(next.size() + 1);
        const bool taken = rex ? slices->setProperty(SlicePlayerParameters::Content, next.c_str(), length)
                               : stretchPlayer->setProperty(StretcherParameters::Content, next.c_str(), length);
        if (!taken) {
            path.clear(); // so that asking again tries to load again
            return false;
        }
        if (rex)
            slices->setParameter(SlicePlayerParameters::UseRootNote, 1.0f);
    }
    if (loadStarted) {
        setPlay(1.0f);
        loadStarted = false;
        // This release store pairs with the acquire in process, so the rexFile written above is
        // seen together with the request.
        playRequest.store(true, std::memory_order_release);
    }
    return true;
}

bool Preview::setProperty(uint32_t id, const void* data, uint32_t size)
{
    using namespace PreviewParameters;
    switch (id) {
    case Content: return load(static_cast<const char*>(data), size);
    // Property 10 clears the Stretcher's first load flag and keeps its second flag as previewLoads
    // reports it.
    case 10: stretchPlayer->setLoadFlags(false, stretchPlayer->previewLoads()); return true;
    // Once set, renderInPlace is never cleared, so process then always writes into the given
    // channels.
    case 1090: renderInPlace = true; return true;
    default: return false;
    }
}

void* Preview::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    // n aliases either *size or a local, so callers may pass null.
    int32_t& n = size ? *size : unused;
    n = 0;
    const bool rex = rexFile.load(std::memory_order_acquire);
    switch (id) {
    // Content info comes from whichever player the last load chose.
    case 8:
        return rex ? slices->getProperty(SlicePlayerParameters::ContentInfo, &n)
                   : stretchPlayer->getProperty(StretcherParameters::ContentInfo, &n);
    case 9:
        // sounding is 1 while the chosen player has a played slice or a non-negative position; it
        // is returned by address, so it is a member and not a local.
        sounding = rex ? (slices->lastPlayedSlice() >= 0 ? 1 : 0) : (stretchPlayer->view().position >= 0.0 ? 1 : 0);
        n = 1;
        return &sounding;
    case zel::fourCC("Q2pp"): return owner ? owner->getProperty(id, size) : nullptr;
    default: return nullptr;
    }
}

void Preview::childParameterChanged(zelPlugin::IDSPInterface* child, int32_t index, float value)
{
    if (child)
        child->setParameter(index, value);
}

void Preview::transportChanged(uint32_t flags, double amount)
{
    qxDSP::transportChanged(flags, amount);
    stretchPlayer->transportChanged(flags, amount);
    slices->transportChanged(flags, amount);
}

void Preview::sendNote(qxDSP& player, uint8_t status, uint8_t key)
{
    // Any status other than 0x10 is sent as a three-byte message with velocity 64.
    if (status != 0x10) {
        const uint8_t bytes[3] = {status, key, 64};
        player.midiEvent(bytes, 0, 0);
        return;
    }
    // Status 0x10 carries a whole MonoNoteStack::Note record with velocity 100 and unit gain,
    // passed as its raw bytes.
    MonoNoteStack::Note record{};
    record.status = 0x10;
    record.key = key;
    record.velocity = 100;
    record.gain = 1.0f;
    uint8_t bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);
    player.midiEvent(bytes, 0, 0);
}

int64_t Preview::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);
    // Without a playing transport, bar always differs from lastBar, so a synced start is never
    // held back.
    int32_t bar = lastBar + 1;
    if (streamInfo && streamInfo->isPlaying() && streamInfo->getBarLength() > 0.0) {
        // This is the bar index since the bar start: with bar length 4, bar start 0 and position
        // 9, b is 2.
        const double b = std::trunc((streamInfo->getPosition() - streamInfo->getBarStart()) / streamInfo->getBarLength());
        // Non-finite or very large values give bar 0, which keeps the int cast in range.
        bar = std::isfinite(b) && std::fabs(b) < 2e9 ? int32_t(b) : 0;
    }
    const bool request = playRequest.load(std::memory_order_acquire);
    // A changed request acts at once when Sync is off or the request is a stop; a synced start
    // waits for a new bar, for example lastBar 2 becoming bar 3.
    if (request != playing.load(std::memory_order_relaxed) && (!syncOn || !request || bar != lastBar)) {
        playing.store(request, std::memory_order_release);
        // Both players get a note-off first, so a switch between REX and other files leaves
        // neither one still playing.
        sendNote(*slices, 0x80, SlicePlayer::kSequenceKey);
        sendNote(*stretchPlayer, 0x80, 60);
        if (request) {
            if (rexFile.load(std::memory_order_acquire))
                sendNote(*slices, 0x10, SlicePlayer::kSequenceKey);
            else
                sendNote(*stretchPlayer, 0x10, 60);
        }
    }
    lastBar = bar;

    const bool on = playing.load(std::memory_order_relaxed);
    // Ducking runs while playing, and afterwards until the gain is back at 1; it scales the
    // incoming channels before the players render.
    if (duckOn && channels && channels[0] && channels[1] && (on || duck != 1.0f)) {
        const float target = on ? 1e-6f : 1.0f;
        // With k=32/rate at 48000 Hz, k is about 0.00067, so the gain moves about 63% of the way
        // to its target in roughly 1500 frames.
        const float k = 32.0f / sampleRateOf(streamInfo);
        float* left = channels[0] + offset;
        float* right = channels[1] + offset;
        for (int32_t i = 0; i < frames; ++i) {
            duck += (target - duck) * k;
            left[i] *= duck;
            right[i] *= duck;
        }
        // Snapping to exactly 1 ends the ducking loop on later blocks.
        if (!on && duck > 0.99f)
            duck = 1.0f;
    }

    float** target = channels;
    // Bus buffers are fetched on every block for the current outIndex; a null buffer or a missing
    // channel makes the block render nothing.
    if (!renderInPlace && streams)
        target = streams->getBusBuffers(outIndex.load(std::memory_order_relaxed), 2);
    if (!target || !target[0] || !target[1])
        return 0;
    // The players' flags go to a local, so the caller's flags stay as the base set them.
    uint32_t own = 0;
    stretchPlayer->process(context, target, frames, &own, offset);
    own = 0;
    // Only the SlicePlayer's return value is passed on.
    return slices->process(context, target, frames, &own, offset);
}

} // namespace Zel::Q2
