#pragma once
#include <string>
#include <vector>

// Builds a sample archive from a folder of PCM WAV files and a mapping (one
// tab-separated line per file: file, root key, key low, key high, velocity
// low, velocity high, role "sustain" or "release"). Every sustain line
// becomes one member: its frames, then those of the release line covering
// its root key and overlapping its velocities. Members are compressed
// losslessly at the source's depth (or written as WAV files), start at
// multiples of 4096 bytes and follow each other in name order; equal input
// gives equal bytes. The archive carries the program too ("zelp", the
// compressed "QeltProgram" text): one cell per member, whose segment plays
// "@prg@/" + stem + ".wav".
struct ContentBuildOptions {
    std::string inputFolder;
    std::string mappingPath;
    std::string outputPath;
    bool wavMembers = false;
};

// True when the archive was written; otherwise error names the line or
// file at fault and no output is left behind.
bool buildContentArchive(const ContentBuildOptions& options, std::string& error);
