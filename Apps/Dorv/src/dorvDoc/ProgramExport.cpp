/*
 * Renders one segment into audio files, optionally through the program's effect stack and mixer
 * with key group, program and variation gains. The audio goes block by block into up to three file
 * sets (full, loop up to the loop end, release from the release start), either one file per
 * selected channel or one interleaved file. Afterwards the loop crossfade is rendered into the
 * loop files and header values are set. exportHalionSample holds the recursive export mutex,
 * builds the format, creates the files and calls exportAudioFiles. The set of created names and
 * the confirm hook are shared across calls until clearExportCreatedFiles.
 */
#include "dorvDoc/ProgramExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <set>
#include <vector>

#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/ChannelBuffer.h"
#include "File/ErrorLog.h"
#include "File/FileContext.h"
#include "dorvDoc/ExportLayout.h"
#include "dorvDoc/ExportProgramSettings.h"
#include "dorvDoc/MixerDelayBuffer.h"
#include "dorvDoc/ProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "zelNumberText.h"

#define LOG_EXPORT(line, method, expression, rc)                                                                \
    logError("Apps/Dorv/src/dorvDoc/HalionExport(" #line "):" method "(): " expression " fails with rc=%d", int(rc))

namespace {

// Frames read, processed and written per pass; the mixer delay buffer is sized for two of these.
constexpr int32_t kBlock = 65536;

QString tr(const char* text) { return QCoreApplication::translate("QApplication", text); }

// Default confirm hook: it logs the question and answers no, so a second write to one name in an
// export is refused unless a hook was installed.
bool abortOnConfirm(const QString& title, const QString& text)
{
    qWarning("%s: %s", qUtf8Printable(title), qUtf8Printable(text));
    return false;
}

// Atomic so setExportConfirmHook can swap it while confirmOverwrite loads it.
std::atomic<ExportConfirmHook> confirmHook{&abortOnConfirm};

// Names created since the last clearExportCreatedFiles; the shown entry points touch it only while
// holding exportMutex.
std::set<QString>& createdFiles()
{
    static std::set<QString> files;
    return files;
}

using FileArray = std::vector<AudioFileAutoPtr>;

// One slot per output index for each of the three file kinds; count is the number of indices in
// use (1 interleaved, or one per selected channel). A null slot is a kind not requested or a file
// skipped because it existed.
struct Files {
    FileArray full;
    FileArray loop;
    FileArray release;
    int32_t count = 0;

    explicit Files(size_t n) : full(n), loop(n), release(n) {}
    template <class F>
    void forEachUsed(F f)
    {
        // Visits every full file first, then loop, then release, skipping null slots and indices
        // at or past count.
        for (FileArray* a : {&full, &loop, &release})
            for (int32_t k = 0; k < count; ++k)
                if ((*a)[size_t(k)])
                    f((*a)[size_t(k)]);
    }
};

// Without segment processing only resampling is requested; with it, every option, or every option
// but the effect stack when segmentEffects is off. A settings rate of 0 falls back to the
// segment's own rate.
ReadOptions exportReadOptions(const ExportProgramSettings& settings, SegmentDoc& segment)
{
    int32_t flags = ReadOptions::Resample;
    if (settings.processSegment)
        flags = settings.segmentEffects ? -1 : ~int32_t(ReadOptions::EffectStack);
    return {flags, settings.sampleRate != 0 ? settings.sampleRate : segment.SampleRate()};
}

uint32_t channelMask(const ExportProgramSettings& settings, int32_t channels)
{
    // Keeps only bits for existing channels: 2 channels give 0b11, so a settings mask 0b101
    // becomes 0b001. 32 or more keep all bits without an out-of-range shift, and 0 or fewer keep
    // none.
    const uint32_t all = channels >= 32 ? ~0u : (1u << std::max(channels, 0)) - 1u;
    return uint32_t(settings.channelMask) & all;
}

int confirmOverwrite(const QString& name)
{
    // The first request for a name records it and passes; a repeat asks the hook, and a refusal
    // returns -984.
    if (createdFiles().insert(name).second)
        return 0;
    const QString text =
        tr("The file %1 has already been created by this export.\nYou might get unexpected results if it is "
           "overwritten.")
            .arg(name);
    return confirmHook.load()(tr("Export program"), text) ? 0 : -984;
}

// Creates missing parent folders (-5 if that fails), then a new audio file, falling back to
// opening an existing one; -6 when neither works.
AudioFile* createDirAndAudioFile(const QString& name, const AudioFormat& format, int& rc)
{
    const QString folder = QFileInfo(name).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        rc = -5;
        return nullptr;
    }
    AudioFactory& factory = *FileContext::instance().audioFactory;
    AudioFile* file = factory.createAudioFile(name, format);
    if (!file)
        file = factory.openAudioFile(name, true, true);
    if (file) {
        rc = 0;
        return file;
    }
    rc = -6;
    qWarning("%s:%s", qUtf8Printable(tr("Export program")),
             qUtf8Printable(tr("Cannot create output file %1").arg(name)));
    return nullptr;
}

// When skipExisting finds the file present it returns 0 and leaves out untouched, so nothing is
// written for that slot.
int removeAndCreateAudioFile(const QString& path, const QString& suffix, int index, const AudioFormat& format,
                             const ExportProgramSettings& settings, AudioFileAutoPtr& out)
{
    const QString name = exportOutputName(path, suffix, index, format);
    // The overwrite question is skipped when mixing, since adding to a file made earlier in the
    // same export is the point.
    if (!settings.mixIntoExisting && confirmOverwrite(name) != 0)
        return -7;
    if (QFileInfo::exists(name)) {
        if (settings.skipExisting)
            return 0;
        // An existing file is kept only when mixing into one this export created; any other
        // existing file is removed so writing starts from empty.
        const bool mixing = settings.mixIntoExisting && createdFiles().count(name) > 0;
        if (!mixing && !QFile::remove(name)) {
            qWarning("%s:%s", qUtf8Printable(tr("Export program")),
                     qUtf8Printable(tr("Cannot remove file %1.").arg(name)));
            return -8;
        }
    }
    int rc = 0;
    AudioFile* file = createDirAndAudioFile(name, format, rc);
    out.reset(file);
    if (!file)
        return rc;
    // Stays temporary until exportAudioFiles clears the mark after every step has succeeded.
    out.setTemporary(true);
    createdFiles().insert(name);
    return 0;
}

// Writes count frames at pos, or adds them to what the file holds there.
int32_t writeOrMix(AudioFile* file, int32_t pos, int32_t count, float* const* data, int32_t offset,
                   const ExportProgramSettings& settings)
{
    // When mixing, the frames already in the file are read first. If none come back, the data is
    // written plainly. Otherwise the unread rest is zeroed and the new data added: with 100 frames
    // present and count 150, frames 100..149 start at zero before the sum.
    if (!settings.mixIntoExisting)
        return file->write(pos, count, data, offset);
    ChannelBuffer scratch(count);
    scratch.setChannels(file->Channels());
    const int32_t got = file->read(pos, count, scratch.data(), 0);
    if (got <= 0)
        return file->write(pos, count, data, offset);
    for (int32_t c = 0; c < file->Channels(); ++c) {
        float* s = scratch.channel(c);
        std::fill(s + got, s + count, 0.0f);
        for (int32_t i = 0; i < count; ++i)
            s[i] += data[c][offset + i];
    }
    return file->write(pos, count, scratch.data(), 0);
}

// wrPos, loopend and relstart are positions in the output files; len is the frames rendered in
// this block.
struct WriteBlock {
    int32_t wrPos;
    int32_t len;
    int32_t skip; // frames of the block dropped at its start
    int32_t loopend;
    int32_t relstart;
    float releaseGain;
};

ErrorCode writeFiles(Files& files, const WriteBlock& b, std::vector<float*>& chptr, bool split,
                     const ExportProgramSettings& settings)
{
    // g is the output frame just past this block: wrPos 1000, len 500, skip 100 writes 400 frames
    // at 1000, so g is 1400.
    const int32_t g = b.wrPos + b.len - b.skip;
    for (int32_t k = 0; k < files.count; ++k) {
        float* const* pointers = chptr.data() + k;
        const int32_t channels = split ? 1 : int32_t(chptr.size());
        if (AudioFile* f = files.full[size_t(k)].get())
            if (writeOrMix(f, b.wrPos, b.len - b.skip, pointers, b.skip, settings) != b.len - b.skip)
                return -979;
        // Loop files only take frames before loopend; m clips the block to it.
        const int32_t m = std::min(g, b.loopend);
        if (AudioFile* f = files.loop[size_t(k)].get(); f && b.wrPos < m)
            if (writeOrMix(f, b.wrPos, m - b.wrPos, pointers, b.skip, settings) != m - b.wrPos)
                return -979;
        // Release files start at relstart. With relstart 1200, wrPos 1000 and skip 100, p is 0,
        // offset is 300 and 200 frames are written: block frames from output frame 1200 onward.
        if (b.relstart < g) {
            // The release gain scales the block in place only after its full and loop writes, so
            // those files keep the unscaled audio.
            if (b.releaseGain != 1.0f)
                for (int32_t c = 0; c < channels; ++c)
                    for (int32_t i = 0; i < b.len; ++i)
                        pointers[c][i] *= b.releaseGain;
            const int32_t p = std::max(b.wrPos - b.relstart, 0);
            const int32_t offset = b.relstart < b.wrPos ? b.skip : b.skip + b.relstart - b.wrPos;
            if (AudioFile* f = files.release[size_t(k)].get())
                if (writeOrMix(f, p, g - b.relstart - p, pointers, offset, settings) != g - b.relstart - p)
                    return -979;
        }
    }
    return 0;
}

// Maps a segment position to a frame of the audio as rendered with these read options.
double position(SegmentDoc& s, double x, const ReadOptions& o) { return s.renderedPosition(x, o); }

// The loop crossfade rendered into the loop file around its loop end. The
// file's writer cannot read back, so the written audio is read through a
// reopened file and written again, crossfade included, into a new one.
ErrorCode applyXFade(SegmentDoc& seg, AudioFileAutoPtr& loopFile, const ReadOptions& rdopt, int32_t start,
                     bool roundMarker)
{
    const SegmentDoc::RangeValue loop = seg.range(SegmentDoc::LoopRange);
    const SegmentDoc::LoopXFade& xf = seg.loopXFade();
    // ls and le are the loop bounds inside the loop file, shifted by the trimmed start; a and b
    // are the rendered bounds of the crossfade window around the loop end.
    double ls = position(seg, loop.start, rdopt) - start;
    double le = position(seg, loop.start + loop.length, rdopt) - start;
    if (roundMarker) {
        ls = std::trunc(ls + 0.5);
        le = std::trunc(le + 0.5);
    }
    const double a = position(seg, loop.start + loop.length - xf.leftLength, rdopt);
    const double b = position(seg, loop.start + loop.length + xf.rightLength, rdopt);

    AudioFactory& factory = *FileContext::instance().audioFactory;
    const QString name = QString::fromUtf8(loopFile->Name());
    AudioFormat format = loopFile->format;
    // The loop file is reopened so everything written so far can be read back into all.
    if (ErrorCode rc = factory.reopenAudioFile(loopFile.get(), name, false))
        return rc;
    const int32_t length = loopFile->Length();
    const int32_t channels = loopFile->Channels();
    ChannelBuffer all(std::max(length, 1));
    all.setChannels(channels);
    if (loopFile->read(0, length, all.data(), 0) != length)
        return -980;

    int32_t in = 0;
    int32_t out = 0;
    {
        // A scratch segment over the loop file itself, with its loop set to ls..le, gives the
        // crossfade buffer. in is capped by the frames from a to the loop end and by the loop
        // length: le 5000, a − start 4000 and loop length 3000 give in 1000. out is capped by b −
        // le and by maxRightLength.
        ref_ptr<SegmentDoc> t(new SegmentDoc);
        if (t->_insertRegion(0, name, 0, -1) != 0 || t->_setRangeStart(SegmentDoc::LoopRange, ls) != 0 ||
            t->_setRangeEnd(SegmentDoc::LoopRange, le) != 0)
            return -971;
        in = std::min(int32_t(le) - int32_t(a - start), std::max(int32_t(t->range(SegmentDoc::LoopRange).length), 0));
        out = std::min(int32_t(b - start) - int32_t(le), t->maxRightLength());
        if (t->setLoopXFade(in, out, xf.equalPower, xf.steep, xf.offCenter) != 0)
            return -971;
        ChannelBuffer buffer(in + out + 8);
        buffer.setChannels(channels);
        if (ErrorCode rc = t->createLoopCrossfadeBuffer(&buffer, 0, 8, ReadOptions{-1, t->SampleRate()})) {
            LOG_EXPORT(731, "s_applyXFade", "seg->createLoopCrossfadeBuffer( sbuf, 0, 8, rdopt )", rc);
            return rc;
        }
        // The crossfade audio overwrites the read audio from le − in, cut to the file's length.
        // The loop file was rendered up to the right length plus 8 past the loop end, which covers
        // these in + out + 8 frames.
        const int32_t at = int32_t(le) - in;
        const int32_t count = std::min(in + out + 8, length - at);
        if (at < 0 || count < 0)
            return -979;
        all.copyFrom(at, buffer, 0, count);
    }
    loopFile.reset(nullptr); // marked: the disk file goes
    // A new file in the saved format replaces the old one and receives all frames, crossfade
    // included.
    AudioFile* again = factory.createAudioFile(name, format);
    if (!again)
        return -979;
    loopFile.reset(again);
    loopFile.setTemporary(true);
    return again->write(0, length, all.data(), 0) == length ? 0 : -979;
}

void setHeaderOnAll(Files& files, const char* key, const QByteArray& value)
{
    files.forEachUsed([&](AudioFileAutoPtr& f) { f->setHeaderValue(key, value.constData()); });
}

// The marker positions come from exportLoopPositions, on a settings copy whose keepReadOption
// flags follow processSegment and segmentEffects. Only the loop start and end are written, as %g
// text.
void writeLoopMarkers(FileArray& files, int32_t count, SegmentDoc& seg, const ExportProgramSettings& settings)
{
    int startOffset = 0, length = 0, loopOn = 0, crossfade = 0;
    double ls = 0.0, le = 0.0;
    ExportProgramSettings positions = settings;
    positions.keepReadOptions01 = settings.processSegment;
    positions.keepReadOption5 = settings.segmentEffects;
    exportLoopPositions(ref_ptr<SegmentDoc>(&seg), positions, startOffset, length, loopOn, ls, le, crossfade);
    const QByteArray start = QByteArray::fromStdString(zel::formatC("%g", ls));
    const QByteArray end = QByteArray::fromStdString(zel::formatC("%g", le));
    for (int32_t k = 0; k < count; ++k)
        if (files[size_t(k)]) {
            files[size_t(k)]->setHeaderValue("LoopStartMarker", start.constData());
            files[size_t(k)]->setHeaderValue("LoopEndMarker", end.constData());
        }
}

ErrorCode writeSampleInfo(Files& files, SegmentDoc& seg, const ExportProgramSettings& settings)
{
    // The base key is written only when tags exist and it is non-negative, detune only when
    // non-zero, and loop markers only to full and loop files of a segment with a loop.
    const int32_t baseKey = seg.Tags() ? seg.Tags()->baseKey : -1;
    const int32_t detune = seg.Tags() ? seg.Tags()->detune : 0;
    if (baseKey >= 0)
        setHeaderOnAll(files, "BaseKey", QByteArray::number(baseKey));
    if (detune != 0)
        setHeaderOnAll(files, "Detune", QByteArray::number(detune));
    if (settings.loopMarkers && seg.range(SegmentDoc::LoopRange).length > 0) {
        if (settings.writeFull)
            writeLoopMarkers(files.full, files.count, seg, settings);
        if (settings.writeLoop)
            writeLoopMarkers(files.loop, files.count, seg, settings);
    }
    return 0;
}

// Frames the mixer delays its latest strip behind its earliest one.
int32_t mixerTail(const MixerConfig& config, int32_t channels, int32_t rate)
{
    // lo and hi start at 0, so zero is part of the spread: delays 0.01 and 0.03 at rate 48000 give
    // int(48000 × 0.03) = 1440. Only the first min(channels, kChannels) strips count.
    if (!config.enableDelays || channels <= 0)
        return 0;
    float lo = 0.0f;
    float hi = 0.0f;
    for (int32_t c = 0; c < std::min(channels, MixerConfig::kChannels); ++c) {
        lo = std::min(lo, config.channels[size_t(c)].delay);
        hi = std::max(hi, config.channels[size_t(c)].delay);
    }
    return int32_t(double(rate) * double(hi - lo));
}

ErrorCode exportAudioFiles(ProgramDoc* program, KeyGroupDoc* group, LayerDoc* layer, VariationDoc* variation,
                           SegmentDoc& seg, const ExportProgramSettings& settings, Files& files, bool split)
{
    const int32_t chCount = settings.programMixer && program ? program->outChannels : seg.Channels;
    const uint32_t mask = channelMask(settings, chCount);
    if (std::popcount(mask) < 1)
        return -946;
    const ReadOptions rdopt = exportReadOptions(settings, seg);
    const int32_t segChannels = seg.Channels;

    ChannelBuffer sbuf(kBlock);
    sbuf.setChannels(segChannels);
    EffectDelayStates delays;
    int32_t lat = 0;
    // Effects need all four documents. The stack runs at the export rate, with matrices applied at
    // the middle key and middle expression (integer division: keys 60..72 give 66).
    // initDelayStates returns the latency, and a negative value is returned as the error.
    const bool effects = settings.programEffects && program && group && layer && variation;
    if (effects) {
        EffectStackDoc& stack = *program->EffectStack();
        stack.setSampleRate(rdopt.sampleRate);
        stack.applyMatrices(stack, (group->lowKey + group->highKey) / 2, (layer->lowExpr + layer->highExpr) / 2);
        lat = stack.initDelayStates(delays);
        if (lat < 0)
            return lat;
    }
    const bool mixing = settings.programMixer && program;
    MixerDelayBuffer mixbuf(kBlock + kBlock);
    ChannelBuffer outbuf(kBlock);
    outbuf.setChannels(program ? std::max(program->outChannels, 1) : 1);
    int32_t tail = 0;
    // The mixer takes at least two input channels; tail is how long it keeps sounding after the
    // input ends.
    if (mixing) {
        mixbuf.prepare(std::max(segChannels, 2), outbuf.channels(), false);
        tail = mixerTail(program->Mixer()->Config(), segChannels, rdopt.sampleRate);
    }
    // Files take the mixer output when mixing, else the segment buffer. Only channels whose mask
    // bit is set are listed, in order: mask 0b101 gives channels 0 and 2. With split, file index k
    // takes chptr[k].
    ChannelBuffer& chosen = mixing ? outbuf : sbuf;
    std::vector<float*> chptr;
    for (int32_t c = 0; c < chosen.channels(); ++c)
        if (c < 32 && (mask >> c) & 1u)
            chptr.push_back(chosen.channel(c));

    // With trim, rendering runs from the attack start to the release end. relstart and loopend are
    // output frames counted from that start. loopend is the sustain end, or, with a loop, its end
    // plus the right crossfade length plus 8, clamped to 0..end − skip.
    int32_t end = int32_t(seg.renderedLength(rdopt));
    int32_t skip = 0;
    const SegmentDoc::RangeValue attack = seg.range(SegmentDoc::AttackRange);
    const SegmentDoc::RangeValue release = seg.range(SegmentDoc::ReleaseRange);
    const SegmentDoc::RangeValue sustain = seg.range(SegmentDoc::SustainRange);
    const SegmentDoc::RangeValue loop = seg.range(SegmentDoc::LoopRange);
    if (settings.trim) {
        skip = int32_t(position(seg, attack.start, rdopt));
        end = int32_t(position(seg, release.start + release.length, rdopt));
    }
    const int32_t relstart = int32_t(position(seg, release.start, rdopt)) - skip;
    int32_t loopend = int32_t(position(seg, sustain.start + sustain.length, rdopt)) - skip;
    if (loop.length > 0)
        loopend =
            int32_t(position(seg, loop.start + loop.length + seg.loopXFade().rightLength, rdopt)) - skip + 8;
    loopend = std::clamp(loopend, 0, std::max(end - skip, 0));

    // dB values become factors as 10^(dB/20): −6 dB gives about 0.501. The group's modValues[5] is
    // read as dB. The program playback gain is applied only when programMixer is off. Channels
    // past VariationDoc::kChannels get gain 1 times the common factor.
    std::vector<float> gain(size_t(segChannels), 1.0f);
    float g = 1.0f;
    if (settings.keygroupGain && group)
        g = float(std::pow(10.0, double(group->modValues[5]) * 0.05));
    if (settings.programGain && program && !settings.programMixer)
        g *= program->Mixer()->Config().playbackGain;
    if (settings.variationGain && variation) {
        g *= float(std::pow(10.0, double(variation->gain) * 0.05));
        for (int32_t c = 0; c < segChannels; ++c)
            gain[size_t(c)] = (c < VariationDoc::kChannels ? variation->channelGains[size_t(c)] : 1.0f) * g;
    } else {
        std::fill(gain.begin(), gain.end(), g);
    }
    // Program and variation release gains add in dB: −3 and −3 give −6, about 0.501.
    float releaseGain = 1.0f;
    if (settings.releaseGain && variation && program)
        releaseGain = float(std::pow(10.0, double(program->releaseGain + variation->releasegain) * 0.05));

    // Effects run in place on sbuf, then the mixer writes sbuf into outbuf. The second argument
    // only chooses which log text a failure writes, in this lambda and in write.
    const auto render = [&](int32_t len, int line) -> ErrorCode {
        if (effects)
            if (ErrorCode rc = program->EffectStack()->apply(len, &sbuf, 0, &sbuf, 0, segChannels, &delays)) {
                if (line == 929)
                    LOG_EXPORT(929, "exportHalionAudioFiles",
                               "prg->EffectStack()->apply( len, sbuf, 0, sbuf, 0, seg->Channels(), &prgDelayBuf )", rc);
                else
                    LOG_EXPORT(950, "exportHalionAudioFiles",
                               "prg->EffectStack()->apply( len, sbuf, 0, sbuf, 0, seg->Channels(), &prgDelayBuf )", rc);
                return rc;
            }
        if (mixing)
            mixbuf.process(program->Mixer()->Config(), sbuf, outbuf, 0, len);
        return 0;
    };
    const auto write = [&](WriteBlock block, int line) -> ErrorCode {
        const ErrorCode rc = writeFiles(files, block, chptr, split, settings);
        if (rc && line == 936)
            LOG_EXPORT(936, "exportHalionAudioFiles",
                       "s_writeFiles( af_full, af_loop, af_rel, cntFiles, wrPos, len, chptr, skip, loopend, relstart, "
                       "releaseGain, opt, info )",
                       rc);
        else if (rc)
            LOG_EXPORT(958, "exportHalionAudioFiles",
                       "s_writeFiles( af_full, af_loop, af_rel, cntFiles, wrPos, len, chptr, skip, loopend, relstart, "
                       "releaseGain, opt, info )",
                       rc);
        return rc;
    };

    int32_t wrPos = 0;
    // The first lat frames after skip are dropped to cancel the effect latency: with lat 256 the
    // first block writes len − 256 frames, and wrPos advances by that.
    for (int32_t pos = skip; pos < end;) {
        const int32_t len = std::min(kBlock, end - pos);
        if (seg.readEx(pos, len, &sbuf, 0, rdopt) != len)
            return -980;
        for (int32_t c = 0; c < segChannels; ++c)
            if (gain[size_t(c)] != 1.0f)
                for (int32_t i = 0; i < len; ++i)
                    sbuf.channel(c)[i] *= gain[size_t(c)];
        if (ErrorCode rc = render(len, 929))
            return rc;
        const int32_t drop = pos >= skip + lat ? 0 : std::min(skip + lat - pos, len);
        if (ErrorCode rc = write({wrPos, len, drop, loopend, relstart, releaseGain}, 936))
            return rc;
        wrPos += len - drop;
        pos += len;
    }
    // Silence is fed for tail + lat frames to flush delayed effect and mixer output. Frames before
    // skip + tail + lat are dropped, which matters only when end lies before that point.
    for (int32_t t = end; t < end + tail + lat;) {
        const int32_t len = std::min(kBlock, end + tail + lat - t);
        sbuf.clear(0, len);
        if (ErrorCode rc = render(len, 950))
            return rc;
        const int32_t drop = t >= skip + tail + lat ? 0 : std::min(skip + tail + lat - t, len);
        if (ErrorCode rc = write({wrPos, len, drop, loopend, relstart, releaseGain}, 958))
            return rc;
        wrPos += len - drop;
        t += len;
    }
    // The crossfade is rendered only when the segment has a loop with a non-zero crossfade, once
    // per loop file.
    if (loop.length > 0 && seg.loopXFade().rightLength + seg.loopXFade().leftLength > 0)
        for (int32_t k = 0; k < files.count; ++k)
            if (files.loop[size_t(k)])
                if (ErrorCode rc = applyXFade(seg, files.loop[size_t(k)], rdopt, skip, settings.roundMarker)) {
                    LOG_EXPORT(968, "exportHalionAudioFiles",
                               "s_applyXFade( seg, af_loop[ file ], rdopt, start, opt.roundMarker )", rc);
                    return rc;
                }
    if (settings.writeSampleInfo)
        if (ErrorCode rc = writeSampleInfo(files, seg, settings)) {
            LOG_EXPORT(971, "exportHalionAudioFiles", "s_writeSampleInfo( af_full, af_loop, af_rel, cntFiles, seg, opt )",
                       rc);
            return rc;
        }
    // Every step succeeded, so the files stop being temporary and the segment's render caches are
    // cleared.
    files.forEachUsed([](AudioFileAutoPtr& f) { f.setTemporary(false); });
    seg.resetRenderCaches();
    return 0;
}

} // namespace

ExportConfirmHook setExportConfirmHook(ExportConfirmHook hook)
{
    // A null hook restores the default. The previous hook is returned, or null when it was the
    // default.
    const ExportConfirmHook previous = confirmHook.exchange(hook ? hook : &abortOnConfirm);
    return previous == &abortOnConfirm ? nullptr : previous;
}

std::recursive_mutex& exportMutex()
{
    // Recursive, so a thread already holding it may lock it again.
    static std::recursive_mutex mutex;
    return mutex;
}

void clearExportCreatedFiles()
{
    std::lock_guard<std::recursive_mutex> lock(exportMutex());
    createdFiles().clear();
}

QString exportOutputName(const QString& path, const QString& suffix, int index, const AudioFormat& format)
{
    QString name = exportFileName(path, suffix, index);
    // Interleaved output (index < 0) or a format without extension keeps the name. Otherwise the
    // last four characters give way to the first extension: ".flac.fla" yields ".flac".
    if (index < 0 || format.extension.isEmpty())
        return name;
    // The format's first extension in place of ".wav".
    const int next = format.extension.indexOf('.', 1);
    const QString extension = QString::fromUtf8(next > 0 ? format.extension.left(next) : format.extension);
    name.chop(4);
    return name + extension;
}

ErrorCode exportHalionSample(const ref_ptr<ProgramDoc>& program, const ref_ptr<KeyGroupDoc>& group,
                             const ref_ptr<LayerDoc>& layer, const ref_ptr<VariationDoc>& variation,
                             const ref_ptr<SegmentDoc>& segment, const QString& outputPath,
                             const ExportProgramSettings& settings, int32_t, AudioFormat* format)
{
    // Returns -971 without a segment, or when mixing without a program. The slot arrays are sized
    // for the larger of the segment and output channel counts.
    std::lock_guard<std::recursive_mutex> lock(exportMutex());
    if (!segment || (settings.programMixer && !program))
        return -971;
    SegmentDoc& seg = *segment;
    const int32_t chCount = settings.programMixer ? program->outChannels : seg.Channels;
    const uint32_t mask = channelMask(settings, chCount);
    const int n = std::popcount(mask);
    if (n < 1)
        return -946;
    Files files(size_t(std::max({seg.Channels, chCount, 1})));

    AudioFormat fmt = format ? *format : FileContext::instance().defaultFormat();
    // The format gets the export sample rate and a copy of the given header values, plus "dither"
    // when requested. bitsCode 0..3 becomes sample format 1..4, and other codes keep the format's
    // own.
    const auto givenOptions = fmt.headerValues;
    fmt.frequency = exportReadOptions(settings, seg).sampleRate;
    std::map<QByteArray, QByteArray> options = givenOptions ? *givenOptions : std::map<QByteArray, QByteArray>{};
    if (settings.dither)
        options["dither"] = "1";
    fmt.headerValues = std::make_shared<const std::map<QByteArray, QByteArray>>(std::move(options));
    if (settings.bitsCode >= 0 && settings.bitsCode <= 3)
        fmt.sampleFormat = int8_t(settings.bitsCode + 1);

    // Splitting needs more than one selected channel. It makes one mono file per selected channel,
    // indexed 0..n−1. Otherwise one file carries all n channels, named with index -1.
    const bool split = settings.splitChannels != 0 && n != 1;
    // Any creation failure turns into -984, whatever code removeAndCreateAudioFile gave.
    const auto prepare = [&](int index, size_t entry) -> ErrorCode {
        if (settings.writeFull &&
            removeAndCreateAudioFile(outputPath, settings.fullSuffix, index, fmt, settings, files.full[entry]))
            return -984;
        if (settings.writeLoop &&
            removeAndCreateAudioFile(outputPath, settings.loopSuffix, index, fmt, settings, files.loop[entry]))
            return -984;
        if (settings.writeRelease &&
            removeAndCreateAudioFile(outputPath, settings.releaseSuffix, index, fmt, settings, files.release[entry]))
            return -984;
        return 0;
    };
    ErrorCode rc = 0;
    if (split) {
        fmt.channels = 1;
        files.count = n;
        for (int i = 0; i < n && rc == 0; ++i)
            rc = prepare(i, size_t(i));
    } else {
        fmt.channels = int16_t(n);
        files.count = 1;
        rc = prepare(-1, 0);
    }
    // When skipExisting found every file already present, nothing is rendered and 0 is returned.
    if (rc == 0) {
        bool any = false;
        files.forEachUsed([&any](AudioFileAutoPtr&) { any = true; });
        if (settings.skipExisting && !any)
            rc = 0;
        else
            rc = exportAudioFiles(program.get(), group.get(), layer.get(), variation.get(), seg, settings, files,
                                  split);
    }
    // The caller's format receives the export format, but with no header values when it passed
    // none.
    if (format) {
        *format = fmt;
        if (!givenOptions)
            format->headerValues = nullptr;
    }
    return rc;
}
