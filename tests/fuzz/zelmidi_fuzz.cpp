// A MIDI-assignment file (".zelMIDI") as the shell's controller loads it
// from disk. A fresh shell takes every input; then its records are written
// and read back, and its controllers, parameters and one block run.
#include "ShellRig.h"
#include "FuzzInput.h"
#include "TessalineController.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static fuzz::InputFile file(".zelMIDI");
    const std::string& path = file.write(data, size);
    fuzz::ShellRig rig;
    {
        // The editor's controller without its file actions (those keep
        // the user's folder).
        CTessalineController controller(nullptr, &rig.plugin, rig.router, rig.assignments, false);
        if (!controller.loadAssignmentsFile(QString::fromStdString(path)))
            std::abort();
    }
    rig.roundTripAssignments();
    rig.moveControllers();
    rig.showParameters();
    rig.play();
    return 0;
}
