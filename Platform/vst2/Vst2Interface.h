// The VST 2 plug-in binary interface: the effect record, the function types,
// the dispatcher and host-callback opcodes, flags, events, time information,
// the editor rectangle and parameter properties. Written from the interface's
// published numbers, so that any VST 2 host and plug-in meet this one; the
// layouts are pinned for x86_64 below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst2 {

using VstInt16 = std::int16_t;
using VstInt32 = std::int32_t;
using VstInt64 = std::int64_t;
using VstIntPtr = std::intptr_t;

// Packs four characters with the first in the top byte, so the constant reads in order as a
// big-endian integer; each goes through uint8_t first so a negative char cannot spread sign bits
// into the higher bytes.
constexpr VstInt32 fourCC(char a, char b, char c, char d)
{
    return VstInt32((std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16)
                    | (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d)));
}

// Stored in AEffect::magic to mark the record as a VST 2 effect.
constexpr VstInt32 kEffectMagic = fourCC('V', 's', 't', 'P');
// Interface version 2.4 written as an integer.
constexpr VstInt32 kVstVersion = 2400;

// Declared ahead because the function types below take AEffect* before the record is defined.
struct AEffect;

using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                          void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                            void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);
// The exported entry ("VSTPluginMain", on older plug-ins "main").
using PluginEntryProc = AEffect* (*)(audioMasterCallback host);

// The effect record a plug-in hands to its host.
struct AEffect {
    VstInt32 magic;
    // Every opcode in AEffectOpcodes reaches the plug-in through this one function; index, value,
    // ptr and opt mean whatever each opcode gives them.
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // accumulating; unused by current hosts
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    // Parameter indices passed to setParameter and getParameter run 0 .. numParams - 1.
    VstInt32 numPrograms;
    VstInt32 numParams;
    // Audio channel counts: how many buffers the inputs and outputs arrays of the process
    // functions hold.
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    // Latency in samples that the plug-in reports for the host to compensate.
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    // The plug-in's own pointer back to its object; user is left for the host.
    void* object;
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    // Writes over the output buffers instead of adding to them; hosts use it when
    // effFlagsCanReplacing is set.
    AEffectProcessProc processReplacing;
    // The 64-bit counterpart, used once effSetProcessPrecision has chosen kVstProcessPrecision64
    // and effFlagsCanDoubleReplacing is set.
    AEffectProcessDoubleProc processDoubleReplacing;
    // Reserved space that takes the record to 192 bytes.
    char future[56];
};

// Bit positions are part of the interface; the gaps are bits this header leaves undefined.
enum VstAEffectFlags : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Host to plug-in: the dispatcher's opcodes.
enum AEffectOpcodes : VstInt32 {
    // The numbers are fixed by the binary interface; values missing from the run are opcodes this
    // header leaves out, so a new entry takes its published number, not the next free one.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effOfflineNotify = 38,
    effOfflinePrepare = 39,
    effOfflineRun = 40,
    effProcessVarIo = 41,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effGetParameterProperties = 56,
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effSetEditKnobMode = 61,
    effGetMidiProgramName = 62,
    effGetCurrentMidiProgram = 63,
    effGetMidiProgramCategory = 64,
    effHasMidiProgramsChanged = 65,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetPanLaw = 74,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Plug-in to host: the host callback's opcodes.
enum AudioMasterOpcodes : VstInt32 {
    // Same rule as the dispatcher opcodes: each value is the published one and the gaps are
    // opcodes not listed here.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetInputLatency = 18,
    audioMasterGetOutputLatency = 19,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterOfflineStart = 25,
    audioMasterOfflineRead = 26,
    audioMasterOfflineWrite = 27,
    audioMasterOfflineGetCurrentPass = 28,
    audioMasterOfflineGetCurrentMetaPass = 29,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
    audioMasterOpenFileSelector = 45,
    audioMasterCloseFileSelector = 46,
};

enum VstPlugCategory : VstInt32 {
    // Answered to effGetPlugCategory.
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategAnalysis = 3,
    kPlugCategMastering = 4,
    kPlugCategSpacializer = 5,
    kPlugCategRoomFx = 6,
    kPlugSurroundFx = 7,
    kPlugCategRestoration = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell = 10,
    kPlugCategGenerator = 11,
};

// Sent with effSetProcessPrecision: 64 means processDoubleReplacing will be called, 32
// processReplacing.
enum VstProcessPrecision : VstInt32 { kVstProcessPrecision32 = 0, kVstProcessPrecision64 = 1 };

// The maker's extension requests: "hasOrvExtensions" (canDo) and 'MANg'
// (vendorSpecific) are acknowledged with these fixed values.
constexpr VstInt32 kOrvExtensionsAcknowledge = 0x4F525621; // "ORV!"
constexpr VstInt32 kProgramTextAcknowledge = 0x4D414E67;   // "MANg"

// Text buffer sizes, terminating zero included.
constexpr int kVstMaxProgNameLen = 24;
// Seven characters plus the terminating zero, so a display text such as "-12.5dB" already fills
// it.
constexpr int kVstMaxParamStrLen = 8;
constexpr int kVstMaxVendorStrLen = 64;
constexpr int kVstMaxProductStrLen = 64;
constexpr int kVstMaxEffectNameLen = 32;
constexpr int kVstMaxLabelLen = 64;
constexpr int kVstMaxShortLabelLen = 8;
constexpr int kVstMaxCategLabelLen = 24;

// Events ---------------------------------------------------------------------

enum VstEventTypes : VstInt32 { kVstMidiType = 1, kVstSysExType = 6 };

// The common header of every event: read type first, then read the record as the matching layout;
// data[16] makes it 32 bytes, the size of VstMidiEvent.
struct VstEvent {
    VstInt32 type;
    VstInt32 byteSize; // of the event after these two fields
    // Sample offset of the event from the start of the current processing block.
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};

enum VstMidiEventFlags : VstInt32 { kVstMidiEventIsRealtime = 1 << 0 };

// Its first four fields match VstEvent, so an event of type kVstMidiType can be read through this
// layout.
struct VstMidiEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    // Status byte then up to two data bytes; the fourth byte is unused.
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// Carries system-exclusive data by pointer, so a dump of any length fits a 48-byte record.
struct VstMidiSysexEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    // Number of bytes at sysexDump.
    VstInt32 dumpBytes;
    VstIntPtr resvd1;
    char* sysexDump;
    VstIntPtr resvd2;
};

// A list of events; hosts allocate it with room for numEvents pointers.
struct VstEvents {
    // How many entries of events are filled; the record may be longer than its declared two.
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[2];
};

// Time information (audioMasterGetTime) ----------------------------------------

enum VstTimeInfoFlags : VstInt32 {
    // Each Valid bit says a matching VstTimeInfo field holds data; tempo, for one, means something
    // only when kVstTempoValid is set.
    kVstTransportChanged = 1 << 0,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

// Returned by audioMasterGetTime; flags, from VstTimeInfoFlags, say which optional fields were
// filled.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};

// Editor rectangle (effEditGetRect) ---------------------------------------------

struct ERect {
    // Fields run top, left, bottom, right: a 640 by 480 editor at the origin has right 640 and
    // bottom 480.
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

// Parameter properties (effGetParameterProperties) -------------------------------

enum VstParameterFlags : VstInt32 {
    // Flags switch on fields of VstParameterProperties: kVstParameterUsesIntegerMinMax makes
    // minInteger and maxInteger valid, kVstParameterUsesFloatStep the three float steps,
    // kVstParameterUsesIntStep the two integer steps.
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6,
};

// Filled by the plug-in for effGetParameterProperties; a field counts only when its flag is set in
// flags.
struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    VstInt16 displayIndex;
    VstInt16 category;
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};

// Pin properties (effGetInputProperties, effGetOutputProperties) -----------------

enum VstPinPropertiesFlags : VstInt32 {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    // Tells the host to read arrangementType.
    kVstPinUseSpeaker = 1 << 2,
};

// Answered per channel for effGetInputProperties and effGetOutputProperties.
struct VstPinProperties {
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

// Hosts and plug-ins read these records by offset: the x86_64 layout is fixed.
#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(void*) == 8);
static_assert(offsetof(AEffect, magic) == 0);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
// flags ends at 60; four bytes of padding align resvd1 to 64.
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, resvd2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
// realQualities and offQualities fill 84 and 88, leaving ioRatio at 92.
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);
// future starts at 136 and holds 56 bytes: 136 + 56 = 192.
static_assert(sizeof(AEffect) == 192);

static_assert(sizeof(VstEvent) == 32);
// Six 4-byte fields (24) plus midiData and four single bytes (8) give 32, matching VstEvent.
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
// midiData spans 24..27 and detune 28, so noteOffVelocity sits at 29.
static_assert(offsetof(VstMidiEvent, noteOffVelocity) == 29);
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16);
// dumpBytes ends at 20 and padding aligns resvd1 to 24, so sysexDump lands at 32 and resvd2 ends
// the record at 48.
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 32);
static_assert(sizeof(VstMidiSysexEvent) == 48);
static_assert(offsetof(VstEvents, reserved) == 8);
// numEvents takes 4 bytes plus 4 of padding and reserved 8, so the pointer array starts at 16; two
// pointers end it at 32.
static_assert(offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstEvents) == 32);

static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, flags) == 84);
// Eight doubles (64 bytes) then six 32-bit fields (24 bytes): 88.
static_assert(sizeof(VstTimeInfo) == 88);

static_assert(sizeof(ERect) == 8);

static_assert(offsetof(VstParameterProperties, label) == 12);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(offsetof(VstParameterProperties, displayIndex) == 104);
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112);
// 12 bytes of floats, label to 76, five integers to 96, shortLabel to 104, four 16-bit fields to
// 112, categoryLabel to 136 and future to 152.
static_assert(sizeof(VstParameterProperties) == 152);

static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
// label 64, flags and arrangementType to 72, shortLabel to 80, then 48 bytes of future to 128.
static_assert(sizeof(VstPinProperties) == 128);
#endif

// An event list with room for N events, laid out as VstEvents: a host fills
// one ahead of time and hands it over as VstEvents*.
template <int N>
struct VstEventsBlock {
    // Same leading fields as VstEvents, so the pointer array starts at the same offset whatever N
    // is.
    VstInt32 numEvents = 0;
    VstIntPtr reserved = 0;
    VstEvent* events[N] = {};

    // Holds only because the prefix matches VstEvents; numEvents must not exceed N.
    VstEvents* list() { return reinterpret_cast<VstEvents*>(this); }
};
// The array's offset depends only on the two fields before it, so checking one N covers the
// others.
static_assert(offsetof(VstEventsBlock<64>, events) == offsetof(VstEvents, events));

// Events of a list are events[0 .. numEvents-1]; the declared array of two
// is only the record's minimum.
inline VstEvent* eventAt(const VstEvents* list, int i)
{
    // The pointer to the first element is indexed directly to reach past the declared two; nothing
    // checks i against numEvents.
    VstEvent* const* first = list->events;
    return first[i];
}

} // namespace vst2
