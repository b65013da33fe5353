// Drum kit files: the bytes after the first (options) byte split at their
// first zero byte into a sound file and a macro file, written where the
// module looks for the kit and read by a kit load, as a model change does.
// Option bit 0 restores a state chunk first (the knobs keep their values),
// bit 1 turns every macro knob afterwards; then a note plays one block.
#include "FileFixtures.h"
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "DrumSynth.h"
#include "SynthsLibrary.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelMonoNoteStack.h"
#include "zelStreamInfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

using namespace Zel::Q2;

namespace {

constexpr int32_t kBlock = 64;

struct DrumRig {
    DrumRig()
    {
        Q2Factory::registerAll();
        registerSynths();
        info.setSampleRate(44100.0f);
        info.setBlockSize(kBlock);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        const std::string xml = "<Q2Patch><Q2Part Type=\"DrumSynth\"/></Q2Patch>";
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        if (!patch)
            std::abort();
        instance->addPatch(patch);
        part = patch->getPart(0);
        drum = dynamic_cast<DrumSynth*>(part);
        if (!drum)
            std::abort();
        // The noise samples are missing: the folder is taken all the same.
        const std::string root = folder.path() + "/";
        part->setProperty(DrumSynth::kContentFolder, root.c_str(), uint32_t(root.size() + 1));
        kit = root + "Content/Kick/Sorvik";
        std::filesystem::create_directories(root + "Content/Kick");
        part->idle();
    }

    void write(const std::string& path, const uint8_t* data, size_t size)
    {
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            if (size)
                std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }

    // A kit load of the current model: away to another model and back.
    void load()
    {
        part->setParameter(DrumParams::Model, 1.0f / 9.0f);
        part->setParameter(DrumParams::Model, 0.0f);
        part->idle();
    }

    fixtures::TempFolder folder;
    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    qxDSP* part = nullptr;
    DrumSynth* drum = nullptr;
    std::string kit;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static DrumRig rig;
    const uint8_t options = data[0];
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;
    const auto* split = static_cast<const uint8_t*>(std::memchr(body, 0, bodySize));
    const size_t soundSize = split ? size_t(split - body) : bodySize;

    // Every input starts from the defaults without macros: an empty kit
    // first, then every parameter but the kit's choice at its default.
    std::remove((rig.kit + ".kvxs").c_str());
    std::remove((rig.kit + ".kvxm").c_str());
    rig.load();
    for (int32_t i = 0; i < DrumParams::kCount; ++i)
        if (i != DrumParams::Instrument && i != DrumParams::Model)
            rig.part->setParameter(i, DrumParams::table()[i].defaultValue);

    rig.write(rig.kit + ".kvxs", body, soundSize);
    if (split)
        rig.write(rig.kit + ".kvxm", split + 1, bodySize - soundSize - 1);
    if (options & 1) {
        char chunk[DrumSynth::kStateSize] = {};
        zel::storeLE32(chunk, uint32_t(DrumSynth::kStateMagic));
        std::memcpy(chunk + 4, "Kits/Kick/Sorvik", 16);
        rig.part->setProperty(zel::fourCC("chnk"), chunk, uint32_t(sizeof chunk));
    }
    rig.load();
    if (options & 2)
        for (int32_t m = 0; m < DrumParams::kMacroCount; ++m)
            rig.part->setParameter(DrumParams::Macro1 + m, float(options >> 2) / 63.0f);
    for (int32_t m = 0; m < DrumParams::kMacroCount; ++m) {
        const DrumMacro& macro = rig.drum->macro(m);
        if (macro.count < 0 || macro.count > DrumMacro::kMaxTargets)
            std::abort();
        for (int32_t k = 0; k < macro.count; ++k)
            if (macro.target[k] < 0 || macro.target[k] >= DrumParams::kCount)
                std::abort();
    }
    int32_t length = 0;
    (void)rig.part->getProperty(DrumSynth::kNoteText, &length);
    rig.part->idle();

    MonoNoteStack::Note note{};
    note.status = 0x10;
    note.key = 48;
    note.velocity = 100;
    note.gain = 1.0f;
    rig.part->midiEvent(reinterpret_cast<const uint8_t*>(&note), 0, 0);
    float left[kBlock] = {}, right[kBlock] = {};
    float* channels[2] = {left, right};
    uint32_t flags = zelPlugin::kProcessOutputSilent;
    rig.part->process(nullptr, channels, kBlock, &flags, 0);
    return 0;
}
