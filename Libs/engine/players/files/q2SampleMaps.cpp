/*
 * Builds sample maps from SFZ text and from Halion preset data, and turns ".tun" text into a
 * TuningTable. In the SFZ constructor, a <group> header fills a record that each following
 * <region> copies. Each region with a sample becomes a SampleZone, whose file is resolved under
 * the map's folder and loaded from the pool. The Halion constructor walks the chunks of a preset
 * body and reads each 'HaSm' chunk into a HalionZone. For each zone it tries up to four path
 * variants for the sample, starting from the variant that last succeeded, which is kept in a
 * process-wide atomic. parseTuningFile turns ';' name comments, 'basefreq' and 'note' lines into
 * per-note deviations that repeat every highest-given note; each of the three entry points frees
 * the malloc'd buffer it is handed.
 */
#include "q2SampleMaps.h"

#include "q2ContentPaths.h"
#include "q2Sample.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelNumberText.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace Zel::Q2 {
namespace {

// Key and velocity values from the map formats can fall outside MIDI range; they are pinned to
// 0..127, so 130 becomes 127 and -3 becomes 0.
uint8_t clampKey(int value) { return uint8_t(std::clamp(value, 0, 127)); }

// Adds the loaded sample as a zone; false (and nothing kept) when the path
// did not load a sample.
Sample* loadSample(ContentPoolInterface* pool, const std::string& path)
{
    // Returns the sample holding the reference the pool gave, or null when there is no pool,
    // nothing loads or the item is not a sample.
    if (!pool)
        return nullptr;
    Q2ContentItem* item = pool->load(path.c_str(), true, false);
    if (!item)
        return nullptr;
    // An item that loaded but is not a sample is released here, so no reference is kept for a path
    // that cannot become a zone.
    if (!item->isSample) {
        item->release();
        return nullptr;
    }
    return static_cast<Sample*>(item);
}

// ------------------------------------------------------------------ SFZ text

struct SfzRecord {
    // Defaults cover the whole key and velocity range with root 60, so a region with only sample=
    // plays across the keyboard at unity gain and no detune.
    std::string sample;
    int lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
    int keyCenter = 60;
    int transpose = 0;
    // Only compared against zero: a key track of 0 makes the zone's root key 0, any other value
    // keeps the key center.
    double keyTrack = 100.0;
    double tune = 0.0;
    double volume = 0.0;
};

// Note letter (a..g, "#" or "b") and a number whose "-" signs flip it.
int parseKey(const char* text, size_t n, size_t& i)
{
    // Semitone offset from C for the letters a..g, so 'e' gives 4 and 'a' gives 9.
    static const int kNotes[7] = {9, 11, 0, 2, 4, 5, 7};
    int note = -1;
    if (i < n) {
        int letter = std::tolower(static_cast<unsigned char>(text[i]));
        if (letter >= 'a' && letter <= 'g') {
            note = kNotes[letter - 'a'];
            ++i;
            if (i < n && text[i] == '#') {
                note += 1;
                ++i;
            } else if (i < n && text[i] == 'b') {
                // A flat on c wraps to 11 within the same octave number, so 'cb4' gives the same
                // 71 as 'b4'.
                note = note == 0 ? 11 : note - 1;
                ++i;
            }
        }
    }
    int sign = 1;
    int number = 0;
    // Each '-' anywhere in the run flips the sign, so '--5' reads as 5; the number is capped at
    // 1000000 so accumulating digits cannot overflow.
    while (i < n) {
        char c = text[i];
        if (c == '-')
            sign = -sign;
        else if (c >= '0' && c <= '9')
            number = std::min(number * 10 + (c - '0'), 1000000);
        else
            break;
        ++i;
    }
    number *= sign;
    // With a note letter the number is an octave: 'c4' gives (4+1)*12+0 = 60 and 'a-1' gives
    // 0*12+9 = 9; without a letter the number is the key itself.
    return note >= 0 ? (number + 1) * 12 + note : number;
}

// Numerals, one "." and "-" signs that flip the value.
double parseDecimal(const char* text, size_t n, size_t& i)
{
    // scale stays 0 until the first '.', then weights each later digit: '2.25' adds 2, 0.2 and
    // 0.05. A second '.' or any other character ends the number and is left at i.
    double value = 0.0;
    double scale = 0.0;
    int sign = 1;
    while (i < n) {
        char c = text[i];
        if (c == '-') {
            sign = -sign;
        } else if (c == '.' && scale == 0.0) {
            scale = 0.1;
        } else if (c >= '0' && c <= '9') {
            if (scale == 0.0) {
                value = value * 10.0 + (c - '0');
            } else {
                value += (c - '0') * scale;
                scale *= 0.1;
            }
        } else {
            break;
        }
        ++i;
    }
    return sign * value;
}

// The sample name runs to a tab or line end; when another opcode follows on
// the line, the name ends at the blank before that opcode's word.
std::string parseSampleName(const char* text, size_t n, size_t& i)
{
    size_t start = i;
    size_t end = start;
    while (end < n && text[end] != '\t' && text[end] != '\n' && text[end] != '\r' && text[end] != 0)
        ++end;
    std::string_view name(text + start, end - start);
    // Example: for 'piano c4.wav lokey=60' the run reaches the line end, the first '=' belongs to
    // 'lokey', and the last blank before it cuts the name to 'piano c4.wav'; blanks inside the
    // name survive.
    size_t eq = name.find('=');
    if (eq != std::string_view::npos) {
        size_t blank = name.rfind(' ', eq);
        // With no blank before the '=', the whole run stays the name.
        if (blank != std::string_view::npos)
            name = name.substr(0, blank);
    }
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    // i stops right after the name, so the main loop next sees the blank, restarts its word there
    // and reads the following opcode normally.
    i = start + name.size();
    return std::string(name);
}

} // namespace

SampleMapSFZ::SampleMapSFZ(const char* mapPath, void* text, int length, ContentPoolInterface* pool)
    : SampleMap(mapPath, nullptr, 0)
{
    const std::string base = baseFolderOf(mapPath ? mapPath : "");
    const char* t = static_cast<const char*>(text);
    // A null text or a non-positive length leaves n at 0: the scan is skipped and the map has no
    // zones, but the text is still freed.
    const size_t n = t && length > 0 ? size_t(length) : 0;

    SfzRecord group;
    SfzRecord region;
    // Opcodes go to the record current points at: the group after <group>, the region after
    // <region>, and the region before either header appears.
    SfzRecord* current = &region;

    // Turns the pending region into a zone; a region without a sample, whose name contentPathUnder
    // rejects or whose sample does not load is dropped without error.
    auto finish = [&](const SfzRecord& r) {
        if (r.sample.empty())
            return;
        std::string samplePath;
        if (!contentPathUnder(base, r.sample, true, samplePath))
            return;
        Sample* sample = loadSample(pool, samplePath);
        if (!sample)
            return;
        auto* zone = new SampleZone;
        zone->sample = sample;
        zone->rootKey = r.keyTrack != 0.0 ? r.keyCenter : 0;
        // Tune ends up in semitones: tune=50 with transpose=2 gives 50*0.01+2 = 2.5.
        zone->tune = float(r.tune * 0.01 + r.transpose);
        // volume is in decibels: -6 gives 10^(-0.3), about 0.50, and 0 gives unity gain.
        zone->gain = float(std::pow(10.0, r.volume * 0.05));
        zone->lowKey = clampKey(r.lowKey);
        zone->highKey = clampKey(r.highKey);
        zone->lowVelocity = clampKey(r.lowVelocity);
        zone->highVelocity = clampKey(r.highVelocity);
        zones.insert(zone);
    };

    size_t i = 0;
    size_t word = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        // A '/' starts a comment that runs to the next control character other than tab; slashes
        // inside a sample name never reach here because parseSampleName consumes the whole name.
        if (c == '/') {
            while (i < n && !(static_cast<unsigned char>(t[i]) < 0x20 && t[i] != '\t'))
                ++i;
            continue;
        }
        // Any blank or control character ends a word; word marks where the next opcode or header
        // name begins.
        if (c <= ' ') {
            word = ++i;
            continue;
        }
        if (c == '=') {
            // The opcode name is the text from word through the '=', so 'lokey=' matches only when
            // a blank, a header or a parsed value ends right before it.
            std::string_view op(t + word, i + 1 - word);
            ++i;
            SfzRecord& r = *current;
            if (op == "sample=") {
                r.sample = parseSampleName(t, n, i);
            } else if (op == "key=") {
                // key= sets both ends of the range and the root at once; a later lokey=, hikey= or
                // pitch_keycenter= overrides just its part.
                r.lowKey = r.highKey = r.keyCenter = parseKey(t, n, i);
            } else if (op == "lokey=") {
                r.lowKey = parseKey(t, n, i);
            } else if (op == "hikey=") {
                r.highKey = parseKey(t, n, i);
            } else if (op == "lovel=") {
                r.lowVelocity = parseKey(t, n, i);
            } else if (op == "hivel=") {
                r.highVelocity = parseKey(t, n, i);
            } else if (op == "pitch_keycenter=") {
                r.keyCenter = parseKey(t, n, i);
            } else if (op == "transpose=") {
                r.transpose = parseKey(t, n, i);
            } else if (op == "tune=") {
                r.tune = parseDecimal(t, n, i);
            } else if (op == "volume=") {
                r.volume = parseDecimal(t, n, i);
            } else if (op == "pitch_keytrack=") {
                r.keyTrack = parseDecimal(t, n, i);
            }
            // After a known opcode i stands past its value; after an unknown one it stands at the
            // value, which the loop then passes over character by character.
            word = i;
            continue;
        }
        if (c == '>') {
            std::string_view header(t + word, i + 1 - word);
            if (header == "<group>") {
                // A group closes the pending region and starts fresh, so opcodes of an earlier
                // group do not carry into the new one.
                finish(region);
                region = SfzRecord();
                group = SfzRecord();
                current = &group;
            } else if (header == "<region>") {
                finish(region);
                // Each region starts as a copy of the current group, so group opcodes act as
                // defaults that the region's own opcodes override.
                region = group;
                current = &region;
            }
            // Other headers such as '<control>' leave current unchanged, so their opcodes land in
            // whichever record was open.
            word = ++i;
            continue;
        }
        ++i;
    }
    // The last region has no following header, so it is finished after the scan.
    finish(region);
    std::free(text);
}

// ------------------------------------------------------------ Halion program

namespace {
// Shared by every Halion map and thread: the path variant, 0..3, that last found a sample.
std::atomic<int> g_halionVariant{0};

struct HalionZone {
    int lowKey, highKey, lowVelocity, highVelocity;
    int rootKey;
    float tune;
    float gain;
};

// Reads the fields of one "HaSm" body; false when the body is too short
// for the layout its version uses.
bool readHalionZone(const uint8_t* body, int size, std::string& samplePath, HalionZone& z)
{
    // The body needs the 4-byte version, 4 further bytes and at least one byte of the path string
    // that starts at offset 8.
    if (size < 9)
        return false;
    int32_t version = int32_t(zel::loadBE32(body));
    const uint8_t* end = body + size;
    const uint8_t* first = body + 8;
    const uint8_t* firstEnd = static_cast<const uint8_t*>(std::memchr(first, 0, size_t(end - first)));
    if (!firstEnd)
        return false;
    samplePath.assign(reinterpret_cast<const char*>(first), size_t(firstEnd - first));
    const uint8_t* fields = firstEnd + 1;
    // A non-zero byte after the path's terminator means a second string follows; it is skipped so
    // the fields start after it.
    if (fields < end && *fields != 0) {
        const uint8_t* secondEnd = static_cast<const uint8_t*>(std::memchr(fields, 0, size_t(end - fields)));
        if (!secondEnd)
            return false;
        fields = secondEnd + 1;
    }
    // at is where the fixed-layout fields begin, so every offset below moves with the length of
    // the strings.
    const int64_t at = fields - body;
    auto fits = [&](int64_t offset, int64_t bytes) { return offset >= 0 && offset + bytes <= size; };

    int64_t keys, root, fixed, octave, semitone, fine, gain;
    // Versions below 4111 keep the fields far after the strings; newer ones keep them right after,
    // except the key block, placed from the body size: for a size below 65536 it starts 155 bytes
    // before the end.
    if (version < 4111) {
        keys = at + 687;
        root = at + 715;
        fixed = at + 764;
        octave = at + 700;
        semitone = at + 772;
        fine = at + 616;
        gain = at + 584;
    } else {
        keys = int64_t(uint32_t(size) & 0xffff) - 1312 + 1157;
        root = at + 39;
        fixed = at + 52;
        octave = at + 40;
        semitone = at + 44;
        fine = at + 48;
        gain = at;
    }
    // Every offset is checked before any byte is read; the key block needs 13 bytes because its
    // four values sit 4 bytes apart, the last at +12.
    if (!fits(keys, 13) || !fits(root, 1) || !fits(fixed, 4) || !fits(octave, 4) || !fits(semitone, 4) ||
        !fits(fine, 4) || !fits(gain, 8))
        return false;
    z.lowKey = body[keys];
    z.highKey = body[keys + 4];
    z.lowVelocity = body[keys + 8];
    z.highVelocity = body[keys + 12];
    // The root key is the signed byte at root only when the 32-bit word at fixed is zero;
    // otherwise the zone gets root 0.
    z.rootKey = zel::loadBE32(body + fixed) == 0 ? int8_t(body[root]) : 0;
    int32_t oct = int32_t(zel::loadBE32(body + octave));
    int32_t semi = int32_t(zel::loadBE32(body + semitone));
    float fineValue = std::bit_cast<float>(zel::loadBE32(body + fine));
    // Tune in semitones: octave 5, semitone 0 and fine 0.5 give 0 + 0 + 1 - 1 = 0; each octave
    // below 5 lowers it by 12.
    z.tune = float((double(oct) - 5.0) * 12.0 + semi + double(fineValue) * 2.0 - 1.0);
    z.gain = float(std::bit_cast<double>(zel::loadBE64(body + gain)));
    // Backslash separators become '/' so the path can be split into folder and file name below.
    for (char& c : samplePath)
        if (c == '\\')
            c = '/';
    return true;
}
} // namespace

int SampleMapHalion::rememberedPathVariant() { return g_halionVariant.load(); }
void SampleMapHalion::setRememberedPathVariant(int variant) { g_halionVariant.store(variant & 3); }

SampleMapHalion::SampleMapHalion(const char* mapPath, void* data, int length, ContentPoolInterface* pool)
    : SampleMap(mapPath, nullptr, 0)
{
    const std::string base = baseFolderOf(mapPath ? mapPath : "");
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // A null buffer or non-positive length gives n = 0: no chunk is read and the buffer is still
    // freed.
    const int64_t n = bytes && length > 0 ? length : 0;

    if (n >= 68 && std::memcmp(bytes + 60, "HaPa", 4) == 0) {
        // The first chunk lies at 68 plus the signed 32-bit offset stored at 64; an offset that
        // lands below 68 ends the walk at once.
        int64_t pos = 68 + int64_t(int32_t(zel::loadBE32(bytes + 64)));
        // The walk runs only while at least 1000 bytes remain from pos, so a chunk that starts in
        // the last 1000 bytes is not read.
        while (pos >= 68 && n - pos >= 1000) {
            uint32_t id = zel::loadBE32(bytes + pos);
            int32_t size = int32_t(zel::loadBE32(bytes + pos + 4));
            int64_t body = pos + 8;
            // A negative size or a body past the buffer ends the walk; the bytes after it are
            // ignored.
            if (size < 0 || body + size > n)
                break;
            std::string stored;
            HalionZone z{};
            // A zone is kept only when its body parses, its high velocity is not zero and its gain
            // is positive.
            if (id == zel::fourCC("HaSm") && readHalionZone(bytes + body, size, stored, z) && z.highVelocity != 0 &&
                z.gain > 0.0f) {
                std::string_view fileName = fileNameOf(stored);
                std::string_view folders = stored;
                folders.remove_suffix(fileName.size());
                if (!folders.empty())
                    folders.remove_suffix(1);
                std::string_view parent = fileNameOf(folders);
                // The stored path keeps at most its last folder: a folder named 'samples' or
                // 'Samples', or none at all, leaves just the file name.
                std::string shortPath = parent.empty() || parent == "samples" || parent == "Samples"
                                            ? std::string(fileName)
                                            : std::string(parent) + "/" + std::string(fileName);
                // Four places to look under the map's folder, from the path with its folder to the
                // bare file name under 'samples/'.
                const std::string candidates[4] = {shortPath, "samples/" + shortPath, std::string(fileName),
                                                   "samples/" + std::string(fileName)};
                Sample* sample = nullptr;
                int first = g_halionVariant.load();
                // Tries start at the remembered variant and wrap: with variant 2 remembered the
                // order is 2, 3, 0, 1. An empty file name tries nothing and the zone is dropped.
                for (int k = 0; k < 4 && !sample && !fileName.empty(); ++k) {
                    int variant = (first + k) & 3;
                    std::string path;
                    if (!contentPathUnder(base, candidates[variant], false, path))
                        continue;
                    sample = loadSample(pool, path);
                    if (sample)
                        g_halionVariant.store(variant);
                }
                if (sample) {
                    auto* zone = new SampleZone;
                    zone->sample = sample;
                    zone->rootKey = z.rootKey;
                    zone->tune = z.tune;
                    zone->gain = z.gain;
                    zone->lowKey = clampKey(z.lowKey);
                    zone->highKey = clampKey(z.highKey);
                    zone->lowVelocity = clampKey(z.lowVelocity);
                    zone->highVelocity = clampKey(z.highVelocity);
                    zones.insert(zone);
                }
            }
            // Size is never negative here, so pos moves forward by at least the 8-byte header each
            // time and the walk ends.
            pos = body + size;
        }
    }
    std::free(data);
}

// --------------------------------------------------------------- tuning file

void* parseTuningFile(void* text, int* length)
{
    // calloc zeroes the table, so notes without a line keep deviation 0, reserved stays 0 and the
    // name is empty until a comment sets it.
    auto* table = static_cast<TuningTable*>(std::calloc(1, sizeof(TuningTable)));
    const char* t = static_cast<const char*>(text);
    // A null text or a missing or non-positive length leaves n at 0, and the table comes back with
    // no deviations set.
    const size_t n = t && length && *length > 0 ? size_t(*length) : 0;
    if (table) {
        table->period = 128;
        double baseOffset = 0.0;
        int highest = 0;
        int nameState = 0; // 0 none, 1 named, 2 a short comment followed, 3 final
        size_t start = 0;
        // Lines end at '\n'; trailing '\r' characters are dropped so Windows line ends read the
        // same.
        while (start < n) {
            size_t end = start;
            while (end < n && t[end] != '\n')
                ++end;
            std::string line(t + start, end - start);
            start = end + 1;
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            if (line[0] == ';') {
                // The first comment of 4 or more characters names the table; if a shorter comment
                // follows it, the next long comment replaces the name, which is then fixed. Long
                // comments in any other state are ignored.
                if (line.size() < 4) {
                    if (nameState == 1)
                        nameState = 2;
                } else if (nameState == 0 || nameState == 2) {
                    // At most 126 characters after the ';' are copied into the cleared field, so
                    // the 128-byte name always ends with a zero.
                    size_t count = std::min(line.size() - 1, size_t(126));
                    std::memset(table->name, 0, sizeof(table->name));
                    std::memcpy(table->name, line.data() + 1, count);
                    nameState = nameState == 0 ? 1 : 3;
                }
                continue;
            }
            if (line.compare(0, 8, "basefreq") == 0) {
                float frequency = 0.0f;
                if (zel::sscanfC(line.c_str(), "basefreq=%f", &frequency) == 1 && frequency > 0.0f)
                    baseOffset = 12.0 * std::log2(double(frequency) * 0.122312196);
                continue;
            }
            int note = 0;
            float cents = 0.0f;
            // The value after '=' is read as cents from key 0: 'note 60=6010' gives 60.10 - 60 =
            // 0.1 semitones.
            if (zel::sscanfC(line.c_str(), "note %d=%f", &note, &cents) == 2) {
                double deviation = double(cents) * 0.01 - note;
                // Notes outside 0..127, or off by 100 semitones or more, are ignored and do not
                // count toward highest.
                if (note >= 0 && note <= 127 && deviation > -100.0 && deviation < 100.0) {
                    table->deviation[note] = float(deviation + baseOffset);
                    highest = std::max(highest, note);
                }
            }
        }
        // Entries from highest upward copy the entry highest notes below, reading entries already
        // copied: with highest 12, note 24 gets note 0's value. The highest note's own line only
        // marks the period, since its entry takes note 0's.
        if (highest == 127) {
            table->period = 127;
        } else {
            for (int note = highest; note < 128; ++note)
                table->deviation[note] = table->deviation[note - highest];
            table->period = highest;
        }
    }
    // The text is freed in every case, even when the table could not be allocated.
    std::free(text);
    // length reports the table's byte size, or 0 when allocation failed and null is returned.
    if (length)
        *length = table ? int(sizeof(TuningTable)) : 0;
    return table;
}

} // namespace Zel::Q2
