#pragma once
// A piano DSP in a test process: the product's registrations, temporary
// settings and program-files folders, the content the build made, and
// idle pumped until the content is ready.

// The engine headers name members "slots": before any Qt header.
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

#include <chrono>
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

inline void registerProductProcess()
{
    static const bool added = [] {
        ProductProcess::instance = new ProductProcess;
        ::testing::AddGlobalTestEnvironment(ProductProcess::instance);
        return true;
    }();
    (void)added;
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
        if (std::chrono::steady_clock::now() >= until)
            return false;
        dsp.idle();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    LoaderThread* loader = loaderThreadInstance();
    while (loader && (loader->waitingPrograms() > 0 || loader->waitingLoads() > 0)) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        dsp.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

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
