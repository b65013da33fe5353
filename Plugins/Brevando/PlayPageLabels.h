#pragma once
// The play page's lettered labels: object name, text, point size and size in
// the form. The page shows each through a pre-rendered image of this size
// (and twice it for "@2x"), drawn at build time by tools/mkartwork.

namespace brevando {

struct PlayPageLabel {
    const char* name;
    const char* text;
    int pointSize;
    int width;
    int height;
};

inline constexpr PlayPageLabel kPlayPageLabels[] = {
    {"LevelLabel", "LEVEL", 7, 50, 11},         {"MinLevelLabel", "MIN", 6, 50, 11},
    {"MaxLevelLabel", "MAX", 6, 50, 11},        {"DynRespLabel", "DYNAMIC", 7, 70, 11},
    {"DynResp2Label", "RESPONSE", 7, 70, 11},   {"MinLabel", "MIN", 6, 50, 11},
    {"MaxLabel", "MAX", 6, 50, 11},             {"TunScLabel", "TUNING", 7, 50, 11},
    {"TunSc2Label", "SCALE", 7, 50, 11},        {"StretchedLabel", "STRETCHED", 6, 60, 11},
    {"EqualLabel", "EQUAL", 6, 50, 11},         {"ModelLabel", "Model", 8, 50, 11},
    {"AtmoLabel", "ATMO", 6, 50, 11},           {"SoftLabel", "SOFT", 6, 50, 11},
    {"BalladLabel", "BALLAD", 6, 50, 11},       {"RealLabel", "REAL", 6, 50, 11},
    {"BrightLabel", "BRIGHT", 6, 50, 11},       {"HardLabel", "HARD", 6, 50, 11},
    {"DanceLabel", "DANCE", 6, 50, 11},         {"RoomLabel", "ROOM", 7, 50, 11},
    {"SoftRoomLabel", "SOFT", 6, 50, 11},       {"BrightRoomLabel", "BRIGHT", 6, 50, 11},
    {"StudioRoomLabel", "STUDIO", 6, 50, 11},   {"ChamberRoomLabel", "CHAMBER", 6, 50, 11},
    {"HallRoomLabel", "HALL", 6, 50, 11},       {"AmbientRoomLabel", "AMBIENT", 6, 50, 11},
    {"MixLabel", "MIX", 7, 50, 11},             {"MinMixLabel", "0%", 6, 50, 11},
    {"MaxMixLabel", "100%", 6, 50, 11},
};

// The labels' text colour.
inline constexpr int kLabelRed = 42, kLabelGreen = 33, kLabelBlue = 19;

} // namespace brevando
