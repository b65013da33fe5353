#pragma once
// A piano DSP in a test process: the product's registrations, temporary
// settings and program-files folders, the content the build made, and
// idle pumped until the content is ready.

#include "ProSamplerPart.h"
#include "Q2Patch.h"
#include "Q2PatchState.h"

#include "BrevandoDSP.h"
#include "BrevandoRegistration.h"
#include "File/FileContext.h"
#include "LoaderThread.h"
#include "StreamingThread.h"
#include "zelStreamInfo.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace brevando_test {

using Zel::Q2::Q2Patch;
namespace PP = Zel::Q2::PatchParameters;

inline QString contentDir() { return QStringLiteral(BREVANDO_CONTENT_DIR); }

// The process's application (named as the init object names it), the
// product's resources and modules, and temporary user and program folders.
class ProductProcess : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(folders.isValid());
        setenv("XDG_CONFIG_HOME", qPrintable(folders.filePath("config")), 1);
        setenv("XDG_DATA_HOME", qPrintable(folders.filePath("data")), 1);
        setenv("ProgramFiles", qPrintable(folders.filePath("programs")), 1);
        static int argc = 1;
        static char name[] = "brevando_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Brisvale"));
        QCoreApplication::setApplicationName(QStringLiteral("Brevando"));
        registerBrevandoResources();
        ASSERT_TRUE(registerBrevandoModules());
    }
    void TearDown() override
    {
        shutdownBackgroundThreads();
        delete setLoaderThreadInstance(nullptr);
    }
    static QString folder(const QString& name) { return instance->folders.filePath(name); }

    static inline ProductProcess* instance = nullptr;
    QTemporaryDir folders;
};

// Adds the environment once; answers 0, for a namespace-scope initialiser.
inline int registerProductProcess()
{
    static const bool added = [] {
        ProductProcess::instance = new ProductProcess;
        ::testing::AddGlobalTestEnvironment(ProductProcess::instance);
        return true;
    }();
    (void)added;
    return 0;
}

struct DSPDeleter {
    void operator()(BrevandoDSP* dsp) const { dsp->release(); }
};
using DSPPointer = std::unique_ptr<BrevandoDSP, DSPDeleter>;

inline void describeStream(qxStreamInfo& info, int32_t block = 512)
{
    info.setSampleRate(48000.0f);
    info.setBlockSize(block);
    info.setNumInputs(2);
    info.setNumOutputs(2);
    info.setTempo(120.0);
}

// Pumps idle (as the 40 ms timer would, without the wait) until content is
// ready and the loader has built every waiting segment; false on timeout.
inline bool pumpUntilReady(BrevandoDSP& dsp, std::chrono::seconds timeout = std::chrono::seconds(180))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!dsp.isContentReady()) {
        if (std::chrono::steady_clock::now() >= until) {
            std::fprintf(stderr, "not ready: %d programs requested, %d loaded, %d parts busy\n",
                         Pellory::ProSamplerPart::programRequestCount.load(),
                         Pellory::ProSamplerPart::programLoadCount.load(), dsp.countBusySamplerParts());
            return false;
        }
        dsp.idle();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    LoaderThread* loader = loaderThreadInstance();
    while (loader && (loader->waitingPrograms() > 0 || loader->waitingLoads() > 0)) {
        if (std::chrono::steady_clock::now() >= until) {
            std::fprintf(stderr, "loader busy: %d programs and %d loads waiting\n", loader->waitingPrograms(),
                         loader->waitingLoads());
            return false;
        }
        dsp.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The parts take their loaded segments on their next idle.
    for (int i = 0; i < 4; ++i)
        dsp.idle();
    return true;
}

// A DSP with the factory sounds loaded from the build's content, shared by
// the tests of a suite; an offline render, so the CPU guard is off.
struct LoadedPiano {
    void load(int32_t block)
    {
        describeStream(info, block);
        dsp = new BrevandoDSP(nullptr, &info);
        dsp->prepare(&info);
        dsp->setMaxCpuUsage(1.0e6f);
        ready = dsp->setContentLocation(contentDir()) && pumpUntilReady(*dsp);
    }
    void unload()
    {
        dsp->release();
        dsp = nullptr;
    }

    qxStreamInfo info;
    BrevandoDSP* dsp = nullptr;
    bool ready = false;
};

// A suite over one loaded piano in 512-frame blocks.
class LoadedPianoSuite : public ::testing::Test {
protected:
    static constexpr int32_t kBlock = 512;

    static void SetUpTestSuite() { piano.load(kBlock); }
    static void TearDownTestSuite() { piano.unload(); }
    void SetUp() override
    {
        ASSERT_TRUE(piano.ready);
        dsp = piano.dsp;
    }
    // One block into out, cleared first.
    static void block()
    {
        std::fill(std::begin(out[0]), std::end(out[0]), 0.0f);
        std::fill(std::begin(out[1]), std::end(out[1]), 0.0f);
        float* channels[2] = {out[0], out[1]};
        uint32_t flags = 0;
        dsp->process(nullptr, channels, kBlock, &flags, 0);
    }
    static void midi(uint8_t status, int32_t d1, int32_t d2)
    {
        const uint8_t m[3] = {status, uint8_t(d1), uint8_t(d2)};
        dsp->processMidi(m, 0, false);
    }

    static inline LoadedPiano piano;
    static inline BrevandoDSP* dsp = nullptr;
    static inline float out[2][kBlock];
};

// The piano patch in slot k + 2 (null when empty).
inline Q2Patch* pianoPatch(const BrevandoDSP& dsp, int32_t k)
{
    return dsp.getIndexedPatch(BrevandoDSP::kFirstPianoSlot + k);
}

// The piano patches whose Solo is on.
inline std::vector<int32_t> soloedPianoPatches(const BrevandoDSP& dsp)
{
    std::vector<int32_t> out;
    for (int32_t k = 0; k < 14; ++k)
        if (Q2Patch* p = pianoPatch(dsp, k); p && p->getParameter(PP::Solo) > 0.5f)
            out.push_back(k);
    return out;
}

} // namespace brevando_test
