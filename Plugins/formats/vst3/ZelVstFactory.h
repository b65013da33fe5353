#pragma once
#include "pluginterfaces/base/ipluginbase.h"

#include <atomic>
#include <vector>

// The class factory behind GetPluginFactory: the processor ("Audio Module
// Class") and the controller ("Component Controller Class") under the
// configured identity.
namespace zelVst {

class PluginFactory : public Steinberg::IPluginFactory2 {
public:
    using CreateFunction = Steinberg::FUnknown* (*)(void*);

    explicit PluginFactory(const Steinberg::PFactoryInfo& info);
    virtual ~PluginFactory();
    PluginFactory(const PluginFactory&) = delete;
    PluginFactory& operator=(const PluginFactory&) = delete;

    void registerClass(const Steinberg::PClassInfo2& info, CreateFunction create);

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE;

    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) SMTG_OVERRIDE;
    Steinberg::int32 PLUGIN_API countClasses() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid,
                                                 void** obj) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) SMTG_OVERRIDE;

private:
    struct Entry {
        Steinberg::PClassInfo2 info;
        CreateFunction create;
    };
    Steinberg::PFactoryInfo factoryInfo;
    std::vector<Entry> classes;
    std::atomic<Steinberg::uint32> refCount{1};
};

// The process's factory, made on first use (and again after the last
// reference went), with a reference added for the caller. The identity is
// loaded first when nobody loaded it yet.
Steinberg::IPluginFactory* getPluginFactory();

} // namespace zelVst
