// Kits, macros, noise samples, properties and the state chunk of DrumSynth.
#include "DrumSynth.h"

#include "Q2ContentPool.h"
#include "q2Sample.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelLogging.h"
#include "zelNumberText.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Zel::Q2 {

using namespace DrumParams;

namespace {

// Reading stops once the text reaches 1 MiB. The chunk that crosses the limit is still kept, so up
// to 4095 bytes more can arrive.
constexpr long kMaxKitFileBytes = 1 << 20;

// The file's lines (line feed ends a line; a carriage return before it is
// dropped); empty when the file cannot be opened or read.
bool readLines(const std::string& path, std::vector<std::string>& lines)
{
    // Paths longer than kMaxPath are refused before any open.
    if (path.size() > size_t(DrumSynth::kMaxPath))
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < size_t(kMaxKitFileBytes))
        text.append(chunk, n);
    std::fclose(f);
    // Text after the last line feed becomes a final line, and a file ending in a line feed yields
    // no empty last line. Lines are appended to whatever the vector already holds.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

// The 44 noise files in load order.
std::string noiseName(int32_t i)
{
    // Index 0 is the 100 Hz band. Indices 1-36 are three sets of 12 (NoiseBand, OP, RD) numbered
    // 00-11, and from 37 on the CY files count up from 00. For example, 13 gives OP00.wav and 40
    // gives CY03.wav.
    if (i == 0)
        return "NoiseBand100Hz.wav";
    static const char* const sets[3] = {"NoiseBand", "OP", "RD"};
    if (i <= 36)
        return zel::formatC("%s%02d.wav", sets[(i - 1) / 12], (i - 1) % 12);
    return zel::formatC("CY%02d.wav", i - 37);
}

} // namespace

float DrumSynth::macroCurve(int32_t curve, float a, float b, float x)
{
    // Maps x in 0..1 from a to b. Curve 0 is straight; curve 1 is twice as steep and held at b
    // past 0.5; curve 2 is held at a until 0.5, then twice as steep; curve 3 is a quadratic
    // ease-out. Any other curve gives 0. With a = 0, b = 1 and x = 0.25, the four curves give
    // 0.25, 0.5, 0 and 0.4375.
    switch (curve) {
    case 0:
        return a + (b - a) * x;
    case 1:
        return x > 0.5f ? b : a + (b - a) * 2.0f * x;
    case 2:
        return x < 0.5f ? a : a + (b - a) * (2.0f * x - 1.0f);
    case 3:
        return a + (b - a) * (1.0f - (1.0f - x) * (1.0f - x));
    default:
        return 0.0f;
    }
}

void DrumSynth::applyMacro(int32_t m, float x)
{
    if (m < 0 || m >= kMacroCount)
        return;
    const DrumMacro& macro = _macros[size_t(m)];
    // The count is read atomically and clamped, so the loop never walks past the target arrays.
    const int32_t n = std::clamp(macro.count.load(), 0, DrumMacro::kMaxTargets);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t target = macro.target[k];
        // A macro knob or the velocity target as a target would apply
        // macros without end: a change of either applies macros again.
        if ((target >= Macro1 && target < Macro1 + kMacroCount) || target == Velo2Target)
            continue;
        setParameter(target, macroCurve(macro.curve[k], macro.minimum[k], macro.maximum[k], x));
    }
    // This flag is raised for getProperty(kParametersChanged), which reports it and clears it.
    _parametersChanged = true;
}

void DrumSynth::addMacroTarget(int32_t m, int32_t parameter, float minimum, float maximum, int32_t curve,
                               float defaultValue, const char* name, bool keep)
{
    if (m < 0 || m >= kMacroCount)
        return;
    DrumMacro& macro = _macros[size_t(m)];
    const int32_t n = macro.count;
    // Targets beyond kMaxTargets are dropped silently.
    if (n >= DrumMacro::kMaxTargets)
        return;
    macro.target[n] = parameter;
    macro.minimum[n] = minimum;
    macro.maximum[n] = maximum;
    macro.curve[n] = curve;
    macro.count = n + 1;
    // Only the first target's line names the macro; the name is cut to fit and always terminated.
    if (n == 0) {
        std::strncpy(macro.name, name ? name : "", sizeof macro.name - 1);
        macro.name[sizeof macro.name - 1] = 0;
    }
    // When keep is set (from _restoring during a state restore), the knob keeps its current value
    // instead of taking the file's default.
    setParameter(Macro1 + m, keep ? float(values[Macro1 + m]) : defaultValue);
}

std::string DrumSynth::kitFile(const char* extension) const
{
    char instrument[64], model[64];
    instrumentList().getValueText(instrument, sizeof instrument, values[Instrument]);
    // The model's parameter type is read atomically through an atomic_ref, because the member
    // itself is not atomic.
    const qxParameterType* type = std::atomic_ref<const qxParameterType*>(
                                      const_cast<const qxParameterType*&>(_modelDescriptor.type))
                                      .load();
    type->getValueText(model, sizeof model, values[Model]);
    // The path is the content folder, then Content/, the instrument's display text, a slash, the
    // model's display text and the extension.
    return _contentFolder + "Content/" + instrument + "/" + model + extension;
}

bool DrumSynth::readSoundFile(const std::string& path)
{
    std::vector<std::string> lines;
    // An unreadable file leaves all parameters untouched.
    if (!readLines(path, lines))
        return false;
    static const int32_t switches[] = {KOn, MK9On, MKtOn, MGnOn, MKt2On, MGn2On, MSm1On, MSm2On, MSm3On, MRmOn};
    // Every layer switch is turned off and the velocity settings and pitch parameter are reset
    // first, so a kit enables only the layers its file lists.
    for (int32_t s : switches)
        setParameter(s, 0.0f);
    setParameter(Velo, 1.0f);
    setParameter(Velo2, 0.5f);
    setParameter(Velo2Target, 0.0f);
    _pitchParameter = 0;
    for (const std::string& line : lines) {
        int n = -1;
        float x = -1.0f;
        // Only lines of the form Param n: x count. n is relative to kFirstLayer and must stay
        // inside the table, and x must be above -1.
        if (zel::sscanfC(line.c_str(), "Param %d: %f", &n, &x) == 2 && n >= 0 && x > -1.0f && n < kCount - kFirstLayer)
            setParameter(kFirstLayer + n, x);
    }
    return true;
}

void DrumSynth::readMacroFile(const std::string& path)
{
    std::vector<std::string> lines;
    if (!readLines(path, lines))
        return;
    // Numbers are read wide: an offset and a parameter number may add up to
    // anything, and only sums that name a row of the table are taken.
    long offset = 0;
    int lineNumber = 0;
    const auto inTable = [](long long index) { return index >= 0 && index < kCount; };
    // The sum, saturated (a number beyond 64 bits is read as the limit).
    const auto plusOffset = [&](long number) {
        long long sum = 0;
        if (__builtin_add_overflow((long long)number, (long long)offset, &sum))
            sum = offset > 0 ? LLONG_MAX : LLONG_MIN;
        return sum;
    };
    const auto refuse = [&](const char* what, long long index) {
        q2Print(0, "DrumSynth: %s, line %d: %s %lld is not a parameter of the module", path.c_str(), lineNumber,
                what, index);
    };
    for (const std::string& line : lines) {
        ++lineNumber;
        const char* text = line.c_str();
        long value = -1;
        // A ParamOffset line applies to every later line of the file until the next one.
        if (zel::sscanfC(text, "ParamOffset\t%ld", &value) == 1) {
            offset = value;
            continue;
        }
        int macro = -1, curve = -1;
        long p = -1;
        float minimum = -1.0f, maximum = -1.0f, def = -1.0f;
        char name[32] = {};
        // The name field stops at 31 characters or at whitespace.
        zel::sscanfC(text, "Macro\t%d\tParam\t%ld\t%f\t%f\t%d\tDef\t%f\t%31s", &macro, &p, &minimum, &maximum,
                     &curve, &def, name);
        const long long target = plusOffset(p);
        // Fields a line lacks stay -1; the parameter comes before the others.
        if (macro >= 0 && minimum > -1.0f && maximum > -1.0f && curve >= 0 && def > -1.0f) {
            if (inTable(target))
                addMacroTarget(macro, int32_t(target), minimum, maximum, curve, def, name, _restoring.load());
            else
                refuse("macro target", target);
        }
        long q = -1;
        // Pitch 0 and negative numbers are ignored before the offset is added, and the last
        // accepted Pitch line wins.
        if (zel::sscanfC(text, "Pitch\t%ld", &q) == 1 && q > 0) {
            const long long pitch = plusOffset(q);
            // The pitch parameter must name a row of the table.
            if (inTable(pitch))
                _pitchParameter = int32_t(pitch);
            else
                refuse("pitch parameter", pitch);
        }
    }
}

void DrumSynth::loadKit()
{
    // The serial is raised before the macros are cleared and again after the kit is applied, so
    // its value during a load differs from its values before and after.
    _kitSerial.fetch_add(1, std::memory_order_acq_rel);
    // All macros are emptied first, so a kit without a macro file ends up with none.
    for (DrumMacro& m : _macros) {
        std::memset(m.name, 0, sizeof m.name);
        m.count = 0;
        for (int32_t k = 0; k < DrumMacro::kMaxTargets; ++k) {
            m.target[k] = 0;
            m.minimum[k] = 0.0f;
            m.maximum[k] = 0.0f;
            m.curve[k] = 0;
        }
    }
    // The macro file is read only when the sound file was read.
    if (readSoundFile(kitFile(".kvxs")))
        readMacroFile(kitFile(".kvxm"));
    _noteTextDirty = false;
    updateNoteText();
    _parametersChanged = true;
    _kitSerial.fetch_add(1, std::memory_order_release);
    // Release ordering makes the load's changes visible to a thread that reads the new count with
    // acquire ordering.
    _valueChanges.fetch_add(1, std::memory_order_release);
}

void DrumSynth::releaseNoiseSet(int32_t set)
{
    for (DrumNoiseSample& s : _noise[size_t(set)]) {
        if (s.item)
            s.item->release();
        // Each entry returns to its empty state after its pool item is released.
        s = DrumNoiseSample{};
    }
}

bool DrumSynth::loadNoiseSamples()
{
    if (!_pool)
        return false;
    // Loads into the set that is not published, so the published set stays intact while the new
    // one fills.
    const int32_t target = _published == 0 ? 1 : 0;
    // If the target set is the one currently advertised, it is withdrawn (-1) before its samples
    // are released.
    if (_noiseSet.load() == target)
        _noiseSet.store(-1, std::memory_order_release);
    releaseNoiseSet(target);
    for (int32_t i = 0; i < kDrumNoiseCount; ++i) {
        const std::string path = _contentFolder + "Noises/" + noiseName(i);
        Q2ContentItem* item = path.size() <= size_t(kMaxPath) ? _pool->load(path.c_str(), true, false) : nullptr;
        auto* sample = item && item->isSample ? static_cast<Sample*>(item) : nullptr;
        // Each noise must be a 16-bit sample with at least one frame, one channel and data. The
        // first one that fails ends the load with no set advertised. Entries already filled in the
        // target set stay held until that set is next released.
        if (!sample || sample->dataFormat != 16 || sample->frames < 1 || sample->channels < 1 || !sample->data) {
            if (item)
                item->release();
            _noiseLoaded.store(false, std::memory_order_release);
            _noiseSet.store(-1, std::memory_order_release);
            return false;
        }
        _noise[size_t(target)][size_t(i)] = {item, static_cast<const int16_t*>(sample->data), sample->frames,
                                             sample->channels};
    }
    // On success the new set becomes the published one. The other set's items stay held until a
    // later load chooses it as its target.
    _published = target;
    _noiseSet.store(target, std::memory_order_release);
    _noiseLoaded.store(true, std::memory_order_release);
    return true;
}

void DrumSynth::setKitName(const char* text, uint32_t size)
{
    // A size under 2 leaves room for no character, so the name is cleared; otherwise the text is
    // read up to its zero or up to size bytes.
    _kitName = size < 2 || !text ? std::string() : std::string(text, strnlen(text, size));
    tell(kKitName);
}

void DrumSynth::setKitPath(const char* text, uint32_t size)
{
    _kitPath = size < 2 || !text ? std::string() : std::string(text, strnlen(text, size));
    // The kit name is the part after the last slash or backslash. Passing size + 1 counts its
    // terminator, so setKitName keeps even a one-character name.
    const size_t slash = _kitPath.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? _kitPath : _kitPath.substr(slash + 1);
    setKitName(name.c_str(), uint32_t(name.size() + 1));
    tell(kKitPath);
}

bool DrumSynth::setProperty(uint32_t id, const void* data, uint32_t size)
{
    const auto* text = static_cast<const char*>(data);
    switch (id) {
    case kContentFolder:
        if (!text || size == 0 || text[0] == 0)
            return false;
        // The folder is read up to its zero or 1023 bytes, and setting it loads the noise samples
        // at once. The property succeeds only if all of them load.
        _contentFolder.assign(text, strnlen(text, std::min<uint32_t>(size, 1023)));
        return loadNoiseSamples();
    case kKitName:
        setKitName(text, size);
        return true;
    case kKitPath:
        setKitPath(text, size);
        return true;
    case zel::fourCC("chnk"):
    case zel::fourCC("chna"): {
        // A state chunk must be exactly kStateSize bytes and start with the magic number in
        // little-endian order, followed by the kit path.
        if (!text || size != kStateSize || int32_t(zel::loadLE32(text)) != kStateMagic)
            return false;
        const size_t length = strnlen(text + 4, kStateSize - 4);
        if (length > size_t(kMaxPath))
            return false; // no terminating zero in the 256 bytes
        setKitPath(text + 4, uint32_t(length + 1));
        // Marks a restore, so a later read of the kit's macro file keeps the macro knobs' current
        // values.
        _restoring = true;
        return true;
    }
    default:
        return false;
    }
}

void* DrumSynth::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    // The size pointer is optional; when it is null, writes go to a local.
    int32_t& n = size ? *size : unused;
    n = 0;
    // The text is copied into a member and a pointer to that member is returned, so it stays valid
    // only until the next getProperty call. The size counts the terminator.
    auto answer = [&](const std::string& text) -> void* {
        _propertyText = text;
        n = int32_t(_propertyText.size() + 1);
        return _propertyText.data();
    };
    if (id == kParametersChanged) {
        // Reading the flag clears it, so each change is reported once.
        _flagByte = char(_parametersChanged.exchange(false) ? 1 : 0);
        n = 1;
        return &_flagByte;
    }
    if (id == kKitName)
        return answer(_kitName);
    // An empty path returns null with size 0.
    if (id == kKitPath)
        return _kitPath.empty() ? nullptr : answer(_kitPath);
    if (id >= kMacroName && id < kMacroName + uint32_t(kMacroCount))
        return answer(_macros[id - kMacroName].name);
    if (id == kNoteText)
        return answer(_noteText);
    if (id == zel::fourCC("chnk") || id == zel::fourCC("chna")) {
        // The chunk is zeroed, then filled with the magic number and the kit path, cut to at most
        // kMaxPath bytes.
        _stateChunk.fill(0);
        zel::storeLE32(_stateChunk.data(), uint32_t(kStateMagic));
        std::memcpy(_stateChunk.data() + 4, _kitPath.data(), std::min<size_t>(_kitPath.size(), size_t(kMaxPath)));
        n = int32_t(kStateSize);
        return _stateChunk.data();
    }
    return nullptr;
}

} // namespace Zel::Q2
