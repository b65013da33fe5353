/*
 * Test doubles for the plug-in layer. The registry creators build a FakePlugin, which owns a
 * FakeDSP and a FakePrograms and exposes them through addInterface, and a FakeInit; both read the
 * process-wide FakeSettings when they are constructed. The DSP records renders, MIDI and parameter
 * writes into a fixed array that tests drain with takeItems or renders, and it plays a tone while
 * a note is held. TestConfig writes a configuration file into a temporary directory and points the
 * identity reader at it, then restores the resource path when it goes away. Counters in live() and
 * made() let tests see how many objects exist.
 */
#pragma once
// Fake plug-in and init objects under the registry names, a DSP that logs
// what reaches it without allocating on the audio path, and the test's own
// plug-in configuration.

#include "TessalinePlugin.h"
#include "ZelVstIdentity.h"
#include "qxDSP.h"
#include "qxParameterType.h"
#include "zelFourCC.h"
#include "zelPluginInterfaces.h"
#include "zelStreamInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vsttest {

// One line per thing the DSP saw, in order: 'R' render (frames), 'M' MIDI
// (status, data1, data2), 'P' parameter (index, value).
struct Item {
    char kind;
    int32_t a;
    int32_t b;
    int32_t c;
    // value is only filled for 'P'; 'R' and 'M' items leave it at zero.
    float value;
};

// The descriptors keep this type's address, so it must outlive every DSP, which a function-local
// static does; the range is 0 to 100 with a percent unit.
inline const qxParameterType& percentType()
{
    static const qxParameterTypeFloat t("%.0f", "%", 0.0f, 100.0f);
    return t;
}
inline const qxParameterType& stepType()
{
    // An integer type from 0 to 4 in steps of 1; the controller test reads a step count of 4 from
    // it.
    static const qxParameterTypeInt t("%d", "st", 0, 4, 1);
    return t;
}

// Stands in for both the DSP and the MIDI side of the plug-in. Parameter values live in atomics so
// the audio thread and the test thread can both reach them, and everything it observes goes into
// the fixed log.
class FakeDSP : public zel::CInterfaceComponent, public zelPlugin::IDSPInterface, public zelPlugin::IMIDIInterface {
public:
    // labels is sized before the loop and never grows afterwards, because each descriptor keeps
    // the c_str pointer of its label and a reallocation would leave those pointers dangling. Every
    // value starts at 0.25, the same default the descriptors carry.
    explicit FakeDSP(int32_t count) : values(new std::atomic<float>[size_t(count)]), count(count)
    {
        labels.resize(size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            labels[size_t(i)] = "Parameter number " + std::to_string(i);
            // Row 2 has no type; row 1 steps.
            const qxParameterType* type = i == 2 ? nullptr : i == 1 ? &stepType() : &percentType();
            // The last field is 1 only for row 3, which the controller then reports as not
            // automatable; the 0.25 is what getParameterInfo turns into the default.
            descriptors.push_back({i, nullptr, 0, 0.25f, labels[size_t(i)].c_str(), type, nullptr, i == 3 ? 1 : 0});
            values[size_t(i)].store(0.25f);
        }
    }

    // IDSPParentInterface
    bool setProperty(uint32_t id, const void* data, uint32_t size) override
    {
        // Every call is logged by id, repeats included, so tests can check the order. The map
        // keeps only the last bytes per id, and a null pointer stores an empty entry, which
        // getProperty then treats as absent.
        propertyLog.push_back(id);
        properties[id] = data ? std::string(static_cast<const char*>(data), size) : std::string();
        // A whole chunk restores what 'chnk' saves.
        if (id == zel::fourCC("chna"))
            properties[zel::fourCC("chnk")] = properties[id];
        return true;
    }
    void* getProperty(uint32_t id, int32_t* size) override
    {
        // Reads of 'midi' and 'chna' are both answered from the 'chnk' entry. The returned pointer
        // points into the stored string, so it stays valid only until that id is set again.
        if (id == zel::fourCC("midi"))
            id = zel::fourCC("chnk");
        auto it = properties.find(id == zel::fourCC("chna") ? zel::fourCC("chnk") : id);
        if (it == properties.end() || it->second.empty()) {
            *size = 0;
            return nullptr;
        }
        *size = int32_t(it->second.size());
        return it->second.data();
    }
    // Only index 0 names a property.
    uint32_t getPropertyId(int32_t n) override { return n == 0 ? zel::fourCC("prst") : 0; }
    void childParameterChanged(zelPlugin::IDSPInterface*, int32_t, float) override {}
    void childParameterTouched(zelPlugin::IDSPInterface*, int32_t) override {}

    // IDSPInterface
    void release() override {}
    // The info object isn't owned here; prepares counts how many times one was handed over.
    void setStreamInfo(zelPlugin::IStreamInfoInterface* info) override
    {
        streamInfo = info;
        ++prepares;
    }
    void transportChanged(uint32_t flags, double amount) override
    {
        lastTransportFlags = flags;
        lastJump = amount;
    }
    // Logs the block size, keeps the buffer pointers for tests to inspect, and clears
    // kProcessClearOutputs in the caller's flags when a flags word is given. The output is a
    // 0.5-amplitude 440 Hz sine while a note is held, plus the input scaled by passInput.
    int64_t process(float** in, float** out, int32_t frames, uint32_t* flags, int32_t) override
    {
        log(Item{'R', frames, 0, 0, 0.0f});
        inputs[0] = in[0];
        inputs[1] = in[1];
        outputs[0] = out[0];
        outputs[1] = out[1];
        if (flags)
            *flags &= ~uint32_t(zelPlugin::kProcessClearOutputs);
        // Without stream info, the phase step assumes 44100 Hz.
        const double rate = streamInfo ? streamInfo->getSampleRate() : 44100.0;
        for (int32_t i = 0; i < frames; ++i) {
            const float s = held.load() ? float(0.5 * std::sin(phase)) : 0.0f;
            // The phase advances on every frame even while silent. At 44100 Hz each step is
            // 2π·440/44100, about 0.0627 radians.
            phase += 2.0 * M_PI * 440.0 / rate;
            out[0][i] = s + in[0][i] * passInput;
            out[1][i] = s + in[1][i] * passInput;
        }
        return 0;
    }
    intptr_t reserved1(int32_t index, intptr_t, void*, float) override { return index == 77 ? 4242 : 0; }
    intptr_t reserved2(int32_t, intptr_t, void*, float) override { return 0; }
    int32_t getNumParameters(bool) override { return count; }
    void setParameter(int32_t index, float value) override
    {
        // Out-of-range indices are dropped without a log entry.
        if (index < 0 || index >= count)
            return;
        values[size_t(index)].store(value);
        log(Item{'P', index, 0, 0, value});
    }
    float getParameter(int32_t index) override
    {
        return index >= 0 && index < count ? values[size_t(index)].load() : 0.0f;
    }
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override
    {
        return index >= 0 && index < count ? &descriptors[size_t(index)] : nullptr;
    }
    float getParameterValueOffset(int32_t, int32_t* valid) override
    {
        *valid = 0;
        return 0.0f;
    }
    bool isParameterAutomatable(int32_t) override { return true; }
    int32_t getChildParameterIndex(zelPlugin::IDSPInterface*, int32_t) override { return -1; }

    // IMIDIInterface
    void sendMidi(const uint8_t* bytes, int32_t, uint8_t) override
    {
        // This always reads three bytes, so callers must pass at least that many.
        log(Item{'M', bytes[0], bytes[1], bytes[2], 0.0f});
        // The channel nibble is masked off, so notes on any channel count. A note-on with velocity
        // 0 neither sets nor clears held; only a 0x80 status releases it.
        if ((bytes[0] & 0xF0) == 0x90 && bytes[2] > 0)
            held.store(true);
        if ((bytes[0] & 0xF0) == 0x80)
            held.store(false);
    }
    bool midiEvent(const uint8_t*, int32_t, uint8_t) override { return false; }
    void idle() override { ++idles; }
    const uint8_t* reserved1(int32_t, int32_t, int32_t* out) override
    {
        *out = 0;
        return nullptr;
    }

    // Writes into the preallocated array without allocating, so it can run on the audio thread.
    // Once 4096 items are held, later ones are dropped until takeItems empties the log. The count
    // is stored only after the item, and the load and store are separate, so only one thread may
    // log at a time.
    void log(const Item& item)
    {
        const int n = itemCount.load();
        if (n < int(items.size())) {
            items[size_t(n)] = item;
            itemCount.store(n + 1);
        }
    }
    // Copies what was logged so far and rewinds the count, so the next call returns only newer
    // items.
    std::vector<Item> takeItems()
    {
        std::vector<Item> out(items.begin(), items.begin() + itemCount.load());
        itemCount.store(0);
        return out;
    }
    // Drains the whole log, so the MIDI and parameter items taken with it are gone too; only the
    // frame counts of renders are returned.
    std::vector<int32_t> renders()
    {
        std::vector<int32_t> frames;
        for (const Item& i : takeItems())
            if (i.kind == 'R')
                frames.push_back(i.a);
        return frames;
    }

    std::unique_ptr<std::atomic<float>[]> values;
    int32_t count;
    std::vector<std::string> labels;
    std::vector<qxParameterDescriptor> descriptors;
    std::map<uint32_t, std::string> properties;
    std::vector<uint32_t> propertyLog;
    zelPlugin::IStreamInfoInterface* streamInfo = nullptr;
    int prepares = 0;
    std::atomic<int> idles{0};
    std::atomic<bool> held{false};
    // 0 mutes the input in process; 1 passes it through unchanged.
    float passInput = 0.0f;
    double phase = 0.0;
    uint32_t lastTransportFlags = 0;
    double lastJump = 0.0;
    // These are the buffers of the latest process call; they belong to the caller.
    float* inputs[2] = {};
    float* outputs[2] = {};
    std::array<Item, 4096> items{};
    std::atomic<int> itemCount{0};
};

// Presets as the plug-in object lists them (5) and changes them (6).
class FakePrograms : public zel::CInterfaceComponent,
                     public zelPlugin::IProgramListInterface,
                     public zelPlugin::IProgramChangeInterface {
public:
    int32_t getProgramCount() override { return int32_t(names.size()); }
    bool getProgramName(int32_t index, char* buffer, uint32_t* length) override
    {
        // Out-of-range indices and empty names both fail, and the controller test sees this as the
        // unnamed entry being left out of the list.
        if (index < 0 || size_t(index) >= names.size() || names[size_t(index)].empty())
            return false;
        // snprintf writes at most *length bytes, terminator included, so long names are cut rather
        // than overrun.
        std::snprintf(buffer, *length, "%s", names[size_t(index)].c_str());
        return true;
    }
    bool getProgramText2(int32_t index, char* buffer, uint32_t* length) override
    {
        // Answers for any index, even one beyond names.
        std::snprintf(buffer, *length, "/Presets/%d", index);
        return true;
    }
    bool setProgram(int32_t index) override
    {
        // Accepts any index without checking it against names.
        current = index;
        return true;
    }
    int32_t getProgram() override { return current; }
    // The empty middle entry lets tests check that unnamed presets are skipped; current starts on
    // the last entry.
    std::vector<std::string> names{"Warm", "", "Bright Hall"};
    int32_t current = 2;
};

// Knobs of the fakes the registry creates (set before a processor initialises).
struct FakeSettings {
    // Read when a FakePlugin is built, which fixes the DSP's parameter count for that plug-in's
    // lifetime.
    int32_t parameterCount = 8;
    // Handed out as a pointer by FakeInit, so changing the string invalidates pointers given out
    // earlier.
    std::string auxOutputNames;
    // When false, FakeInit passes 0 to its base instead of the plug-in info interface id.
    bool offerPluginInfo = true;
    // When true, FakePlugin registers its presets under both program interfaces.
    bool offerPrograms = false;
};
// One instance serves the whole process; VstTest::SetUp resets it so that one test's changes don't
// reach the next.
inline FakeSettings& fakeSettings()
{
    static FakeSettings s;
    return s;
}

class FakePlugin : public CTessalinePlugin {
public:
    // The DSP is built with the settings' parameter count and then handed to the base both as the
    // DSP side and under the DSP and MIDI ids. The program interfaces are added only when the
    // settings offer them.
    explicit FakePlugin(zelPlugin::CExternalInterfaceAdapter* adapter)
        : CTessalinePlugin(adapter), adapter(adapter), dsp(fakeSettings().parameterCount)
    {
        setDspSide(&dsp);
        addInterface(&dsp, zel::kDSPInterfaceId);
        addInterface(&dsp, zel::kMidiInterfaceId);
        if (fakeSettings().offerPrograms) {
            addInterface(&programs, zel::kProgramListInterfaceId);
            addInterface(&programs, zel::kProgramChangeInterfaceId);
        }
        // live() counts instances that exist right now; the destructor undoes the increment.
        ++live();
    }
    ~FakePlugin() override { --live(); }
    // Counts idles that reach the plug-in object before the base handles them; this is separate
    // from the DSP's own idles counter.
    void idle() override
    {
        ++fullIdles;
        CTessalinePlugin::idle();
    }
    static int& live()
    {
        static int n = 0;
        return n;
    }
    zelPlugin::CExternalInterfaceAdapter* adapter;
    FakeDSP dsp;
    FakePrograms programs;
    int fullIdles = 0;
};

class FakeInit : public zelPlugin::CInitObject, public zelPlugin::IRTASPluginInfoInterface {
public:
    // Whether the plug-in info interface id reaches the base depends on the settings at
    // construction time.
    FakeInit() : zelPlugin::CInitObject(fakeSettings().offerPluginInfo ? zel::kPluginInfoInterfaceId : 0)
    {
        // made counts every construction; live counts only the objects not yet destroyed.
        ++made();
        ++live();
    }
    ~FakeInit() override { --live(); }
    const char* getVendorName() override { return "Vendor"; }
    int32_t getVendorId() override { return 0; }
    const char* getProductName() override { return "Product"; }
    int32_t getProductId() override { return 0; }
    int32_t getProductVersion() override { return 1; }
    int32_t getProductCategory() override { return 0; }
    int32_t getInputStemFormat() override { return 1; }
    int32_t getOutputStemFormat() override { return 1; }
    int32_t getSidechainStemFormat() override { return -100; }
    const char* getAuxOutputNames() override { return fakeSettings().auxOutputNames.c_str(); }
    int32_t getNumMidiChannels() override { return 1; }
    const char* getAuxOutputs() override { return ""; }
    int32_t getFeatures() override { return 0; }
    static int& live()
    {
        static int n = 0;
        return n;
    }
    static int& made()
    {
        static int n = 0;
        return n;
    }
};

inline zelPlugin::CPlugin* createFakePlugin(zelPlugin::CExternalInterfaceAdapter* adapter)
{
    return new FakePlugin(adapter);
}
inline zelPlugin::CInitObject* createFakeInit() { return new FakeInit; }

// Makes sure both registries exist before adding creators to them; after that, asking either
// factory for these names yields the fakes.
inline void registerFakes()
{
    zel::ensurePluginInstanceRegistry();
    zel::ensureInitObjectRegistry();
    zel::PluginInstanceFactory::registerCreator("ZELPluginInstance", &createFakePlugin);
    zel::InitObjectFactory::registerCreator("ZELInitObject", &createFakeInit);
}

// Writes a plug-in configuration with the given "VST_IDS" body and points the
// identity reader at it.
class TestConfig {
public:
    // Both class ids are written in the text form the identity parser reads. extra is inserted
    // inside VST_IDS after Category, so tests can add more entries.
    explicit TestConfig(const std::string& name = "Testvando", const std::string& extra = "")
    {
        write("<PlugIn><Info/><VST_IDS>"
              "<ProcessorFUID>000102030405060708090a0b0c0d0e0f</ProcessorFUID>"
              "<ControllerFUID>F0E1D2C3B4A5968778695A4B3C2D1E0F</ControllerFUID>"
              "<VSTID2>BvNd</VSTID2><Name>"
              + name + "</Name><Category>Instrument|Sampler</Category>" + extra + "</VST_IDS></PlugIn>");
    }
    // Truncates any earlier content and re-points the reader on every call, so a second write
    // fully replaces the configuration.
    void write(const std::string& text)
    {
        QFile f(path());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text.data(), qint64(text.size()));
        f.close();
        zelVst::setPluginConfigPath(path());
    }
    QString path() const { return dir.filePath(QStringLiteral("PluginConfig.xml")); }
    // Points the reader back at the resource configuration before the temporary directory, and the
    // file in it, are removed.
    ~TestConfig() { zelVst::setPluginConfigPath(QStringLiteral(":/PluginConfig.xml")); }

private:
    QTemporaryDir dir;
};

} // namespace vsttest
