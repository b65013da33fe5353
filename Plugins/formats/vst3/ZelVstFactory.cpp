/*
 * Builds the process-wide class factory on demand, loading the plug-in identity first if needed,
 * and registers a processor record and a controller record, each with its create function. Hosts
 * read the factory and class records through the info and count methods, then call createInstance
 * with a class id, which scans the registered entries. The factory's lifetime is set by its
 * reference count. The last release deletes it, and its destructor clears the shared pointer so a
 * later call builds a fresh one.
 */
#include "ZelVstFactory.h"

#include "ZelVstController.h"
#include "ZelVstIdentity.h"
#include "ZelVstProcess.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/vsttypes.h"

#include <algorithm>
#include <cstring>

using namespace Steinberg;

namespace zelVst {

namespace {

// The factory handed out by getPluginFactory; only that same object's destructor clears it.
PluginFactory* g_factory = nullptr;

const char* kVendor = "Brisvale";
const char* kUrl = "https://brisvale.example/brevando";
const char* kSupport = "https://brisvale.example/support";

// Copies at most N - 1 bytes and always adds a terminator. With N = 64 and a 100-byte text, 63
// bytes are kept.
template <size_t N>
void copy(char8 (&out)[N], const QByteArray& text)
{
    const size_t n = std::min(size_t(text.size()), N - 1);
    std::memcpy(out, text.constData(), n);
    out[n] = 0;
}

// Only the processor record gets the configured category as its subcategories; the controller's
// stays empty.
PClassInfo2 classRecord(const ClassId& cid, const char* category, const PluginIdentity& id, bool processor)
{
    PClassInfo2 info{};
    std::memcpy(info.cid, cid.data(), 16);
    info.cardinality = PClassInfo::kManyInstances;
    copy(info.category, category);
    copy(info.name, id.name.toUtf8());
    info.classFlags = 0; // processor and controller meet in one process
    copy(info.subCategories, processor ? id.category.toUtf8() : QByteArray());
    copy(info.version, id.version.toUtf8());
    copy(info.sdkVersion, kVstVersionString);
    return info;
}

bool isZero(const ClassId& id)
{
    return std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
}

} // namespace

PluginFactory::PluginFactory(const PFactoryInfo& info) : factoryInfo(info) {}

PluginFactory::~PluginFactory()
{
    if (g_factory == this)
        g_factory = nullptr;
}

void PluginFactory::registerClass(const PClassInfo2& info, CreateFunction create) { classes.push_back({info, create}); }

// Each of the three factory interfaces yields the same object, with a reference added for the
// caller.
tresult PLUGIN_API PluginFactory::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory::iid)
        || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        addRef();
        *obj = static_cast<IPluginFactory2*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API PluginFactory::addRef() { return ++refCount; }

uint32 PLUGIN_API PluginFactory::release()
{
    // The count to test comes from the decrement itself, so two concurrent releases cannot both
    // see zero.
    const uint32 left = --refCount;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API PluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    *info = factoryInfo;
    return kResultOk;
}

int32 PLUGIN_API PluginFactory::countClasses() { return int32(classes.size()); }

// Fills only the older record's fields (id, cardinality, category, name) from the stored extended
// record.
tresult PLUGIN_API PluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    if (!info || index < 0 || size_t(index) >= classes.size())
        return kInvalidArgument;
    const PClassInfo2& c = classes[size_t(index)].info;
    std::memcpy(info->cid, c.cid, sizeof(TUID));
    info->cardinality = c.cardinality;
    std::memcpy(info->category, c.category, sizeof info->category);
    std::memcpy(info->name, c.name, sizeof info->name);
    return kResultOk;
}

tresult PLUGIN_API PluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    if (!info || index < 0 || size_t(index) >= classes.size())
        return kInvalidArgument;
    *info = classes[size_t(index)].info;
    return kResultOk;
}

tresult PLUGIN_API PluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    for (const Entry& e : classes) {
        if (!FUnknownPrivate::iidEqual(e.info.cid, cid))
            continue;
        // The created object carries one reference. queryInterface adds the caller's, and release
        // drops the creation's, so on a failed query the instance is destroyed. Any query failure
        // is reported as kNoInterface.
        FUnknown* instance = e.create(nullptr);
        if (!instance)
            return kOutOfMemory;
        const tresult result = instance->queryInterface(iid, obj);
        instance->release();
        return result == kResultOk ? kResultOk : kNoInterface;
    }
    return kNoInterface;
}

IPluginFactory* getPluginFactory()
{
    if (g_factory) {
        g_factory->addRef();
        return g_factory;
    }
    // The identity is read from the configuration while its processor id is still all zero.
    if (isZero(pluginIdentity().processorId))
        loadPluginIdentity();
    // These statics are built on the first call and reused by every later factory.
    static const PFactoryInfo factoryInfo(kVendor, kUrl, kSupport, PFactoryInfo::kUnicode);
    static const PClassInfo2 processorClass =
        classRecord(pluginIdentity().processorId, kVstAudioEffectClass, pluginIdentity(), true);
    static const PClassInfo2 controllerClass =
        classRecord(pluginIdentity().controllerId, kVstComponentControllerClass, pluginIdentity(), false);
    // refCount starts at 1, which is the reference returned to the caller.
    g_factory = new PluginFactory(factoryInfo);
    g_factory->registerClass(processorClass, &ZelVstProcess::createInstance);
    g_factory->registerClass(controllerClass, &ZelVstController::createInstance);
    return g_factory;
}

} // namespace zelVst
