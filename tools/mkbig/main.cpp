/*
 * Turns the command line into build options and runs the archive build. It exits with 2 on bad
 * usage, with 1 on a failed build after printing its error, and with 0 on success.
 */
#include "ContentBuilder.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    ContentBuildOptions options;
    std::vector<const char*> rest;
    // The flag is recognised at any position; all other arguments keep their order as positional
    // ones.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wav-members") == 0)
            options.wavMembers = true;
        else
            rest.push_back(argv[i]);
    }
    if (rest.size() != 3) {
        std::fprintf(stderr, "usage: mkbig [--wav-members] <sample folder> <mapping.tsv> <output.big>\n");
        return 2;
    }
    options.inputFolder = rest[0];
    options.mappingPath = rest[1];
    options.outputPath = rest[2];
    std::string error;
    if (!buildContentArchive(options, error)) {
        std::fprintf(stderr, "mkbig: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
