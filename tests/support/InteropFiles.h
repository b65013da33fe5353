#pragma once
// Sample files written by common tools (tests/interop/make_files.sh: sox,
// sndfile-convert, ffmpeg where present), each with its decoding by another
// tool, for the readers' interop tests.
#include "FileFixtures.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fixtures {

struct InteropFile {
    bool accepted = false;
    std::string path;
    std::string bits; // "8", "16", "24", "32", "32f", "64f"
    int channels = 0;
    int rate = 0;
    std::vector<double> decoded; // interleaved, full scale 1
    std::string error;           // for refused forms
    int loopStart = -1;          // written loop, end exclusive; -1: none
    int loopEnd = -1;

    bool isFloat() const { return !bits.empty() && bits.back() == 'f'; }
    int bitCount() const { return std::atoi(bits.c_str()); }
    // One step of the format's quantisation (floats: the step of a float near full scale).
    double step() const { return isFloat() || bitCount() >= 24 ? std::ldexp(1.0, -23) : std::ldexp(1.0, 1 - bitCount()); }
};

// Whether the tool files include ones with loop points (libsndfile found).
inline bool interopLoopsWritten()
{
#ifdef ZEL_INTEROP_LOOP_WRITER
    return true;
#else
    return false;
#endif
}

inline bool interopToolsPresent()
{
    return std::system("command -v sox >/dev/null 2>&1 && command -v sndfile-convert >/dev/null 2>&1") == 0;
}

// Writes the files into the folder and reads the manifest.
inline std::vector<InteropFile> makeInteropFiles(const std::string& folder)
{
    std::vector<InteropFile> out;
#ifdef ZEL_INTEROP_LOOP_WRITER
    const std::string loopWriter = ZEL_INTEROP_LOOP_WRITER;
#else
    const std::string loopWriter;
#endif
    const std::string command =
        std::string("bash '") + ZEL_INTEROP_SCRIPT + "' '" + folder + "' '" + loopWriter + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return out;
    std::ifstream manifest(folder + "/manifest.txt");
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string kind, name;
        fields >> kind >> name;
        InteropFile f;
        f.path = folder + "/" + name;
        if (kind == "accept") {
            f.accepted = true;
            fields >> f.bits >> f.channels >> f.rate;
            if (!(fields >> f.loopStart >> f.loopEnd))
                f.loopStart = f.loopEnd = -1;
            const Bytes raw = readFile(f.path + ".raw");
            for (size_t i = 0; i + 4 <= raw.size(); i += 4)
                f.decoded.push_back(double(int32_t(zel::loadLE32(&raw[i]))) / 2147483648.0);
        } else {
            std::getline(fields >> std::ws, f.error);
        }
        out.push_back(std::move(f));
    }
    return out;
}

} // namespace fixtures
