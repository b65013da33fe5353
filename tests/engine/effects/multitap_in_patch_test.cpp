// The multi-tap and tape delay modules inside a real instance's patch: created by
// name, processed behind a tone part, stored in patch XML, limited values,
// and blocks that allocate nothing while another thread changes values.
#include "EffectPatchRig.h"
#include "AllocationCounter.h"
#include "EffectSignals.h"
#include "EffectsLibrary.h"
#include "Q2Instance.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace multitap_in_patch_test {

using namespace Zel::Q2;
using effecttest::Row;

namespace {

// Rows with no plain range, such as From, To, the dB levels and Preset, hold NaN in both range
// columns.
constexpr float kNoPlain = NAN;

// One row per MultiTapDelay parameter, in index order. Eight shared controls come first, then taps
// 1 to 5 at four rows each from index 8 (on, delay, level, pan), then Preset at 28. The delay's
// own test relies on this layout when it uses Tap1 + 4t, and the tap delay defaults of 0.25 to 1
// give its arrival frames.
const Row kMultiTapRows[] = {
    {0, "Sync", "Sync", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {1, "Delay", "Delay", 0.5f, 0.0f, 16.0f, 0, "/16th", 0},
    {2, "Feedback", "Feedback", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {3, "From", "From", 1.0f, kNoPlain, kNoPlain, 5, nullptr, 0},
    {4, "To", "To", 0.0f, kNoPlain, kNoPlain, 6, nullptr, 0},
    {5, "LowCut", "Low Cut", 0.0f, 20.0f, 1000.0f, 0, "Hz", 0},
    {6, "HighCut", "High Cut", 1.0f, 1000.0f, 20000.0f, 0, "Hz", 0},
    {7, "Mix", "Mix", 0.25f, 0.0f, 100.0f, 0, "%", 0},
    {8, "Tap1", "Tap 1", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {9, "Tap1Delay", "Tap 1 Delay", 0.25f, 0.0f, 8.0f, 0, "/16th", 0},
    {10, "Tap1Level", "Tap 1 Level", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {11, "Tap1Pan", "Tap 1 Pan", 0.5f, 0.0f, 200.0f, 0, nullptr, 0},
    {12, "Tap2", "Tap 2", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {13, "Tap2Delay", "Tap 2 Delay", 0.375f, 0.0f, 8.0f, 0, "/16th", 0},
    {14, "Tap2Level", "Tap 2 Level", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {15, "Tap2Pan", "Tap 2 Pan", 0.5f, 0.0f, 200.0f, 0, nullptr, 0},
    {16, "Tap3", "Tap 3", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {17, "Tap3Delay", "Tap 3 Delay", 0.625f, 0.0f, 8.0f, 0, "/16th", 0},
    {18, "Tap3Level", "Tap 3 Level", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {19, "Tap3Pan", "Tap 3 Pan", 0.0f, 0.0f, 200.0f, 0, nullptr, 0},
    {20, "Tap4", "Tap 4", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {21, "Tap4Delay", "Tap 4 Delay", 0.75f, 0.0f, 8.0f, 0, "/16th", 0},
    {22, "Tap4Level", "Tap 4 Level", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {23, "Tap4Pan", "Tap 4 Pan", 1.0f, 0.0f, 200.0f, 0, nullptr, 0},
    {24, "Tap5", "Tap 5", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {25, "Tap5Delay", "Tap 5 Delay", 1.0f, 0.0f, 8.0f, 0, "/16th", 0},
    {26, "Tap5Level", "Tap 5 Level", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {27, "Tap5Pan", "Tap 5 Pan", 0.5f, 0.0f, 200.0f, 0, nullptr, 0},
    {28, "Preset", "Preset", 0.0f, kNoPlain, kNoPlain, 17, nullptr, 0},
};
// The surround variant adds a CentreOutput row at 7, which pushes Mix to 8. It also adds a Rear
// row to each tap, so tap t starts at 9 + 5t and Preset moves to 34.
const Row kSurroundRows[] = {
    {0, "Sync", "Sync", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {1, "Delay", "Delay", 0.5f, 0.0f, 16.0f, 0, "/16th", 0},
    {2, "Feedback", "Feedback", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {3, "From", "From", 1.0f, kNoPlain, kNoPlain, 5, nullptr, 0},
    {4, "To", "To", 0.0f, kNoPlain, kNoPlain, 6, nullptr, 0},
    {5, "LowCut", "Low Cut", 0.0f, 20.0f, 1000.0f, 0, "Hz", 0},
    {6, "HighCut", "High Cut", 1.0f, 1000.0f, 20000.0f, 0, "Hz", 0},
    {7, "CentreOutput", "Center Output", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {8, "Mix", "Mix", 0.25f, 0.0f, 100.0f, 0, "%", 0},
    {9, "Tap1", "Tap 1", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {10, "Tap1Delay", "Tap 1 Delay", 0.25f, 0.0f, 8.0f, 0, "/16th", 0},
    {11, "Tap1Level", "Tap 1 Level", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {12, "Tap1Pan", "Tap 1 Pan", 0.5f, 0.0f, 200.0f, 0, nullptr, 0},
    {13, "Tap1Rear", "Tap 1 Rear", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {14, "Tap2", "Tap 2", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {15, "Tap2Delay", "Tap 2 Delay", 0.375f, 0.0f, 8.0f, 0, "/16th", 0},
    {16, "Tap2Level", "Tap 2 Level", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {17, "Tap2Pan", "Tap 2 Pan", 0.5f, 0.0f, 200.0f, 0, nullptr, 0},
    {18, "Tap2Rear", "Tap 2 Rear", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {19, "Tap3", "Tap 3", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {20, "Tap3Delay", "Tap 3 Delay", 0.625f, 0.0f, 8.0f, 0, "/16th", 0},
    {21, "Tap3Level", "Tap 3 Level", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {22, "Tap3Pan", "Tap 3 Pan", 0.0f, 0.0f, 200.0f, 0, nullptr, 0},
    {23, "Tap3Rear", "Tap 3 Rear", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {24, "Tap4", "Tap 4", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {25, "Tap4Delay", "Tap 4 Delay", 0.75f, 0.0f, 8.0f, 0, "/16th", 0},
    {26, "Tap4Level", "Tap 4 Level", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {27, "Tap4Pan", "Tap 4 Pan", 1.0f, 0.0f, 200.0f, 0, nullptr, 0},
    {28, "Tap4Rear", "Tap 4 Rear", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {29, "Tap5", "Tap 5", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {30, "Tap5Delay", "Tap 5 Delay", 1.0f, 0.0f, 8.0f, 0, "/16th", 0},
    {31, "Tap5Level", "Tap 5 Level", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {32, "Tap5Pan", "Tap 5 Pan", 0.5f, 0.0f, 200.0f, 0, nullptr, 0},
    {33, "Tap5Rear", "Tap 5 Rear", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {34, "Preset", "Preset", 0.0f, kNoPlain, kNoPlain, 6, nullptr, 0},
};
// In the tape delay Sync defaults to 0, unlike the other modules. Taps 1 to 4 take five rows each
// from 13 (on, delay, mix, pan, feedback), and only tap 4 is on by default. The tap feedback rows
// run from −100 to 100.
const Row kTapeRows[] = {
    {0, "Sync", "Sync", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {1, "Time", "Delay", 0.25f, 1.0f, 4000.0f, 0, "ms", 0},
    {2, "Speed", "Tape Speed", 1.0f, 0.0f, 15.0f, 0, "ips", 0},
    {3, "Input", "Tape Input", 0.5f, kNoPlain, kNoPlain, 0, "dB", 0},
    {4, "Output", "Tape Output", 0.5f, kNoPlain, kNoPlain, 0, "dB", 0},
    {5, "Feedback", "Feedback", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {6, "Highpass", "Low Cut", 0.5f, 20.0f, 2000.0f, 0, "Hz", 0},
    {7, "Lowpass", "High Cut", 0.75f, 1000.0f, 16000.0f, 0, "Hz", 0},
    {8, "FlutRate", "Flutter Rate", 0.5f, 10.0f, 1000.0f, 0, "Hz", 0},
    {9, "Flutter", "Flutter Depth", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {10, "WowRate", "Wow Rate", 0.5f, 0.1f, 20.0f, 0, nullptr, 0},
    {11, "Wow", "Wow Depth", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {12, "Mix", "Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {13, "On1", "Tap 1", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {14, "Del1", "Tap 1 Delay", 0.25f, 0.0f, 100.0f, 0, "%", 0},
    {15, "Mix1", "Tap 1 Mix", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {16, "Pan1", "Tap 1 Pan", 0.5f, 0.0f, 200.0f, 0, nullptr, 0},
    {17, "Fbk1", "Tap 1 Feedback", 0.5f, -100.0f, 100.0f, 0, nullptr, 0},
    {18, "On2", "Tap 2", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {19, "Del2", "Tap 2 Delay", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {20, "Mix2", "Tap 2 Mix", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {21, "Pan2", "Tap 2 Pan", 0.5f, 0.0f, 200.0f, 0, nullptr, 0},
    {22, "Fbk2", "Tap 2 Feedback", 0.5f, -100.0f, 100.0f, 0, nullptr, 0},
    {23, "On3", "Tap 3", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {24, "Del3", "Tap 3 Delay", 0.75f, 0.0f, 100.0f, 0, "%", 0},
    {25, "Mix3", "Tap 3 Mix", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {26, "Pan3", "Tap 3 Pan", 0.5f, 0.0f, 200.0f, 0, nullptr, 0},
    {27, "Fbk3", "Tap 3 Feedback", 0.5f, -100.0f, 100.0f, 0, nullptr, 0},
    {28, "On4", "Tap 4", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {29, "Del4", "Tap 4 Delay", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {30, "Mix4", "Tap 4 Mix", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {31, "Pan4", "Tap 4 Pan", 0.5f, 0.0f, 200.0f, 0, nullptr, 0},
    {32, "Fbk4", "Tap 4 Feedback", 1.0f, -100.0f, 100.0f, 0, nullptr, 0},
    {33, "Preset", "Preset", 0.0f, kNoPlain, kNoPlain, 5, nullptr, 0},
};

// FilterTapDelay has eight taps of eight rows each from 14 (on, delay, level, phase, pan, filter,
// cutoff, resonance). Its master delay and feedback delay rows have no plain range. Unlike the
// other three tables, it has no Preset row.
const Row kFilterTapRows[] = {
    {0, "Sync", "Sync", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {1, "MasterDelay", "Delay", 0.567f, kNoPlain, kNoPlain, 17, nullptr, 0},
    {2, "Feedback", "Feedback", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {3, "FeedbackDelay", "Feedback Delay", 1.0f, kNoPlain, kNoPlain, 18, nullptr, 0},
    {4, "LowCut", "Low Cut", 0.0f, 20.0f, 1000.0f, 0, "Hz", 0},
    {5, "HighCut", "High Cut", 1.0f, 1000.0f, 20000.0f, 0, "Hz", 0},
    {6, "ModMode", "Delay Mod", 0.0f, kNoPlain, kNoPlain, 6, nullptr, 2},
    {7, "ModRate", "Mod Rate", 0.5f, 0.0f, 50.0f, 0, "Hz", 0},
    {8, "ModDepth", "Mod Depth", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {9, "MasterCutoff", "Cutoff", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {10, "CutoffRate", "Cutoff Rate", 0.5f, 0.01f, 10.0f, 0, nullptr, 0},
    {11, "CutoffDepth", "Cutoff Depth", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {12, "MasterReso", "Resonance", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {13, "Mix", "Mix", 0.33f, 0.0f, 100.0f, 0, "%", 0},
    {14, "Tap1", "Tap 1", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {15, "Tap1Delay", "Tap 1 Delay", 0.125f, 0.0f, 100.0f, 0, "%", 0},
    {16, "Tap1Level", "Tap 1 Level", 0.5f, kNoPlain, kNoPlain, 0, "dB", 0},
    {17, "Tap1Phase", "Tap 1 Phase", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {18, "Tap1Pan", "Tap 1 Pan", 0.0f, 0.0f, 200.0f, 0, nullptr, 0},
    {19, "Tap1Filter", "Tap 1 Filter", 0.67f, kNoPlain, kNoPlain, 4, nullptr, 2},
    {20, "Tap1Cutoff", "Tap 1 Cutoff", 0.2f, 40.0f, 16000.0f, 0, "Hz", 0},
    {21, "Tap1Reso", "Tap 1 Resonance", 0.7f, 0.0f, 100.0f, 0, "%", 0},
    {22, "Tap2", "Tap 2", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {23, "Tap2Delay", "Tap 2 Delay", 0.25f, 0.0f, 100.0f, 0, "%", 0},
    {24, "Tap2Level", "Tap 2 Level", 0.5f, kNoPlain, kNoPlain, 0, "dB", 0},
    {25, "Tap2Phase", "Tap 2 Phase", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {26, "Tap2Pan", "Tap 2 Pan", 0.25f, 0.0f, 200.0f, 0, nullptr, 0},
    {27, "Tap2Filter", "Tap 2 Filter", 0.67f, kNoPlain, kNoPlain, 4, nullptr, 2},
    {28, "Tap2Cutoff", "Tap 2 Cutoff", 0.3f, 40.0f, 16000.0f, 0, "Hz", 0},
    {29, "Tap2Reso", "Tap 2 Resonance", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {30, "Tap3", "Tap 3", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {31, "Tap3Delay", "Tap 3 Delay", 0.375f, 0.0f, 100.0f, 0, "%", 0},
    {32, "Tap3Level", "Tap 3 Level", 0.5f, kNoPlain, kNoPlain, 0, "dB", 0},
    {33, "Tap3Phase", "Tap 3 Phase", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {34, "Tap3Pan", "Tap 3 Pan", 0.5f, 0.0f, 200.0f, 0, nullptr, 0},
    {35, "Tap3Filter", "Tap 3 Filter", 0.67f, kNoPlain, kNoPlain, 4, nullptr, 2},
    {36, "Tap3Cutoff", "Tap 3 Cutoff", 0.4f, 40.0f, 16000.0f, 0, "Hz", 0},
    {37, "Tap3Reso", "Tap 3 Resonance", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {38, "Tap4", "Tap 4", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {39, "Tap4Delay", "Tap 4 Delay", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {40, "Tap4Level", "Tap 4 Level", 0.5f, kNoPlain, kNoPlain, 0, "dB", 0},
    {41, "Tap4Phase", "Tap 4 Phase", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {42, "Tap4Pan", "Tap 4 Pan", 0.75f, 0.0f, 200.0f, 0, nullptr, 0},
    {43, "Tap4Filter", "Tap 4 Filter", 0.67f, kNoPlain, kNoPlain, 4, nullptr, 2},
    {44, "Tap4Cutoff", "Tap 4 Cutoff", 0.5f, 40.0f, 16000.0f, 0, "Hz", 0},
    {45, "Tap4Reso", "Tap 4 Resonance", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {46, "Tap5", "Tap 5", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {47, "Tap5Delay", "Tap 5 Delay", 0.625f, 0.0f, 100.0f, 0, "%", 0},
    {48, "Tap5Level", "Tap 5 Level", 0.5f, kNoPlain, kNoPlain, 0, "dB", 0},
    {49, "Tap5Phase", "Tap 5 Phase", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {50, "Tap5Pan", "Tap 5 Pan", 1.0f, 0.0f, 200.0f, 0, nullptr, 0},
    {51, "Tap5Filter", "Tap 5 Filter", 0.67f, kNoPlain, kNoPlain, 4, nullptr, 2},
    {52, "Tap5Cutoff", "Tap 5 Cutoff", 0.6f, 40.0f, 16000.0f, 0, "Hz", 0},
    {53, "Tap5Reso", "Tap 5 Resonance", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {54, "Tap6", "Tap 6", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {55, "Tap6Delay", "Tap 6 Delay", 0.75f, 0.0f, 100.0f, 0, "%", 0},
    {56, "Tap6Level", "Tap 6 Level", 0.5f, kNoPlain, kNoPlain, 0, "dB", 0},
    {57, "Tap6Phase", "Tap 6 Phase", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {58, "Tap6Pan", "Tap 6 Pan", 0.75f, 0.0f, 200.0f, 0, nullptr, 0},
    {59, "Tap6Filter", "Tap 6 Filter", 0.67f, kNoPlain, kNoPlain, 4, nullptr, 2},
    {60, "Tap6Cutoff", "Tap 6 Cutoff", 0.7f, 40.0f, 16000.0f, 0, "Hz", 0},
    {61, "Tap6Reso", "Tap 6 Resonance", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {62, "Tap7", "Tap 7", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {63, "Tap7Delay", "Tap 7 Delay", 0.875f, 0.0f, 100.0f, 0, "%", 0},
    {64, "Tap7Level", "Tap 7 Level", 0.5f, kNoPlain, kNoPlain, 0, "dB", 0},
    {65, "Tap7Phase", "Tap 7 Phase", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {66, "Tap7Pan", "Tap 7 Pan", 0.5f, 0.0f, 200.0f, 0, nullptr, 0},
    {67, "Tap7Filter", "Tap 7 Filter", 0.67f, kNoPlain, kNoPlain, 4, nullptr, 2},
    {68, "Tap7Cutoff", "Tap 7 Cutoff", 0.8f, 40.0f, 16000.0f, 0, "Hz", 0},
    {69, "Tap7Reso", "Tap 7 Resonance", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {70, "Tap8", "Tap 8", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {71, "Tap8Delay", "Tap 8 Delay", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {72, "Tap8Level", "Tap 8 Level", 0.5f, kNoPlain, kNoPlain, 0, "dB", 0},
    {73, "Tap8Phase", "Tap 8 Phase", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {74, "Tap8Pan", "Tap 8 Pan", 0.25f, 0.0f, 200.0f, 0, nullptr, 0},
    {75, "Tap8Filter", "Tap 8 Filter", 0.67f, kNoPlain, kNoPlain, 4, nullptr, 2},
    {76, "Tap8Cutoff", "Tap 8 Cutoff", 0.9f, 40.0f, 16000.0f, 0, "Hz", 0},
    {77, "Tap8Reso", "Tap 8 Resonance", 0.5f, 0.0f, 100.0f, 0, "%", 0},
};

// One entry per module under test. count is its row total, publicCount is the number handed to
// expectTable alongside it, and mixIndex is the row whose id names the Mix element written into
// patch XML.
struct Module {
    const char* name;
    const Row* rows;
    int32_t count;
    int32_t publicCount;
    int32_t mixIndex;
};
// The first three modules pass one fewer public row than rows, and each of them ends with Preset.
// FilterTapDelay passes 78 for both.
const Module kModules[] = {
    {"MultiTapDelay", kMultiTapRows, 29, 28, 7},
    {"MultiTapSurround", kSurroundRows, 35, 34, 8},
    {"TapeDelay", kTapeRows, 34, 33, 12},
    {"FilterTapDelay", kFilterTapRows, 78, 78, 13},
};

using effecttest::otherValue;
using effecttest::PatchPtr;
using effecttest::expectNonDefaultsSurviveXml;
using effecttest::expectValuesLimited;
using effecttest::stateOf;
using TapInstance = effecttest::InstanceRig;

} // namespace

TEST(MultiTapModules, CreatedByNameWithTheirTables)
{
    // Both registrations run before canCreate, so the factory knows every module name.
    registerEffectModules();
    Q2Factory::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(Q2Factory::canCreate(m.name));
        qxStreamInfo info;
        info.setSampleRate(48000.0f);
        PartSlot slot;
        // Each part is created into a PartSlot at 48 kHz. The checks then require a non-null part
        // that takes no MIDI and is a Q2Effect.
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        EXPECT_FALSE(slot.receivesMidi);
        EXPECT_NE(dynamic_cast<Q2Effect*>(slot.part), nullptr);
        // Compares the created part's parameter table with the module's rows and counts.
        effecttest::expectTable(*slot.part, m.rows, m.count, m.publicCount, m.name);
    }
}

TEST(MultiTapModules, ProcessBehindASignalPartInsideAPatch)
{
    TapInstance rig;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        // Fully wet, no tap has come back yet: silence. Dry: the tone.
        for (float mix : {1.0f, 0.0f}) {
            // The Mix row's id becomes an XML element whose text is the mix from std::to_string:
            // "1.000000" or "0.000000".
            const std::string id = m.rows[m.mixIndex].id;
            PatchPtr made = rig.load(TapInstance::patchXml(m.name, "<" + id + ">" + std::to_string(mix) + "</" +
                                                                       id + ">"));
            ASSERT_TRUE(made);
            // The loaded patch holds two parts: the tone part first and the delay module as part
            // 1.
            ASSERT_EQ(made->getPartCount(), 2);
            EXPECT_STREQ(made->getPartType(1), m.name);
            Q2Patch* patch = rig.play(std::move(made));
            float loudest = 0.0f;
            {
                // Six blocks run while heap allocation is counted as a failure, and the loudest
                // block result is kept.
                zel::test::NoAllocationScope noAllocation("instance blocks with the tap delay");
                for (int32_t i = 0; i < 6; ++i)
                    loudest = std::max(loudest, rig.block());
            }
            // Fully wet, no tap has come back within the six blocks, so the output stays under
            // 1e-3. Dry, the tone passes at more than 0.1.
            if (mix == 1.0f)
                EXPECT_LT(loudest, 1e-3f);
            else
                EXPECT_GT(loudest, 0.1f);
            // Each patch is removed before the next mix or module is loaded.
            rig.instance->removePatch(patch, true);
        }
    }
}

TEST(MultiTapModules, NonDefaultValuesSurviveThePatchXml)
{
    TapInstance rig;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        // The shared helper writes each module's non-default values to patch XML and reads them
        // back.
        expectNonDefaultsSurviveXml(rig, m.name);
    }
}

TEST(MultiTapModules, OutOfRangeValuesAreLimitedAndUnusedPropertiesIgnored)
{
    registerEffectModules();
    Q2Factory::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        qxStreamInfo info;
        info.setSampleRate(48000.0f);
        // The block size of 512 matches the buffers passed to process below.
        info.setBlockSize(512);
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        qxDSP* part = slot.part;
        part->prepare(&info);
        // Limiting is checked across every row index up to count.
        expectValuesLimited(*part, m.count);
        const float data[4] = {1, 2, 3, 4};
        // Property ids that none of these modules uses, one of them large, are each handed 16
        // bytes of data.
        for (uint32_t id : {0u, 1u, 27u, 99u, 0x51327a7au})
            part->setProperty(id, data, sizeof data);
        // Each unused id must return null and write 0 into size. size starts at −1, so the write
        // can be seen.
        for (uint32_t id : {0u, 27u, 29u, 99u}) {
            int32_t size = -1;
            EXPECT_EQ(part->getProperty(id, &size), nullptr) << id;
            EXPECT_EQ(size, 0);
        }
        // A patch hands every part all of its channel buffers.
        std::vector<float> buffers[kMaxProcessChannels];
        float* channels[kMaxProcessChannels];
        for (int32_t c = 0; c < kMaxProcessChannels; ++c) {
            buffers[c].assign(512, 0.1f);
            channels[c] = buffers[c].data();
        }
        uint32_t flags = 0;
        // The same arrays serve as input and output, so every channel, each filled with 0.1, is
        // processed in place.
        part->process(channels, channels, 512, &flags, 0);
        // Only channel 0 is checked for finite values.
        for (float v : buffers[0])
            ASSERT_TRUE(std::isfinite(v));
    }
}

// The editor thread changes every value, asks for descriptors and presets
// while the audio thread runs blocks (run under ThreadSanitizer).
TEST(MultiTapModules, ParameterChangesFromAnotherThreadDuringProcess)
{
    TapInstance rig;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        Q2Patch* patch = rig.play(rig.load(TapInstance::patchXml(m.name)));
        qxDSP* effect = patch->getPart(1);
        // One block runs before the editor thread starts, outside the no-allocation scope.
        rig.block();
        std::atomic<bool> stop{false};
        std::thread editor([&] {
            // The fixed seed of 23 gives the editor side the same sequence of draws on every run.
            zel::Random15 random(23);
            while (!stop.load(std::memory_order_relaxed)) {
                // Draws a random index below the row count and gives it a random unit value.
                const int32_t index = int32_t(random.next() % uint32_t(m.count));
                effect->setParameter(index, random.nextUnit());
                effect->getParameterDescriptor(index);
                int32_t size = 0;
                // Asks for the property whose id is count − 1 while blocks are running.
                effect->getProperty(uint32_t(m.count - 1), &size);
                // About one loop in 32 sends a transport change with a tempo of 0.
                if (random.next() % 32 == 0)
                    effect->transportChanged(0, 0.0);
            }
        });
        {
            zel::test::NoAllocationScope noAllocation("blocks while another thread changes values");
            for (int i = 0; i < 600; ++i)
                rig.block();
        }
        // The editor thread is joined before the finite checks, so the last 20 blocks run with no
        // concurrent changes.
        stop.store(true);
        editor.join();
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(std::isfinite(rig.block()));
        rig.instance->removePatch(patch, true);
    }
}

} // namespace multitap_in_patch_test
