/*
 * Keeps process-wide tables behind one mutex. They tie each processor to its host context and a
 * numeric key, and each controller to the key it is bound to. Processors enter through
 * addProcessor. A controller finds its processor through processorForController and records it
 * with bindController, and each side then looks the other up by key. The tables also hold the
 * shared init object, whose creation saves and restores the process locale.
 */
#include "ZelVstInstances.h"

#include "zelPluginInterfaces.h"

#include <algorithm>
#include <clocale>
#include <string>
#include <mutex>
#include <vector>

namespace zelVst::instances {

namespace {

struct ProcessorEntry {
    Steinberg::FUnknown* context;
    ZelVstProcess* processor;
    uint64_t key;
};

struct ControllerEntry {
    ZelVstController* controller;
    uint64_t key;
};

struct Tables {
    std::mutex lock;
    std::vector<ProcessorEntry> processors;
    std::vector<ControllerEntry> controllers;
    uint64_t nextKey = 1;
    // Holds the key most recently returned by addProcessor, the last fallback when pairing.
    uint64_t lastKey = 0;
    zelPlugin::CInitObject* init = nullptr;
};

// Made on first use and never destroyed: a host may close an instance from
// an exit handler, after the library's static objects are gone.
Tables& tables()
{
    static Tables* t = new Tables;
    return *t;
}

} // namespace

uint64_t addProcessor(Steinberg::FUnknown* context, ZelVstProcess* processor, uint64_t key)
{
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = std::find_if(t.processors.begin(), t.processors.end(),
                           [&](const ProcessorEntry& e) { return e.processor == processor; });
    if (it == t.processors.end())
        it = t.processors.insert(t.processors.end(), {context, processor, key ? key : t.nextKey++});
    it->context = context;
    t.lastKey = it->key;
    return it->key;
}

bool removeProcessor(ZelVstProcess* processor)
{
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    std::erase_if(t.processors, [&](const ProcessorEntry& e) { return e.processor == processor; });
    // An empty result tells the caller the last processor is gone.
    return t.processors.empty();
}

ZelVstProcess* findProcessor(uint64_t key)
{
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    for (const ProcessorEntry& e : t.processors)
        if (e.key == key)
            return e.processor;
    return nullptr;
}

size_t processorCount()
{
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    return t.processors.size();
}

ZelVstProcess* processorForController(Steinberg::FUnknown* context, const ZelVstController* controller)
{
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    // Counts a key as taken only when a controller other than the asking one is bound to it, so
    // the same controller asking again is not refused.
    auto heldByOther = [&](uint64_t key) {
        return std::any_of(t.controllers.begin(), t.controllers.end(),
                           [&](const ControllerEntry& c) { return c.key == key && c.controller != controller; });
    };
    const ProcessorEntry* latest = nullptr;
    // Searches newest first, remembering the newest match of the context in case every match is
    // held.
    for (auto it = t.processors.rbegin(); it != t.processors.rend(); ++it) {
        if (it->context != context)
            continue;
        if (!heldByOther(it->key))
            return it->processor;
        if (!latest)
            latest = &*it;
    }
    if (latest)
        return latest->processor;
    // Falls back across contexts to the processor holding the last added key, if it is still
    // listed.
    for (const ProcessorEntry& e : t.processors)
        if (e.key == t.lastKey)
            return e.processor;
    return nullptr;
}

void bindController(ZelVstController* controller, uint64_t key)
{
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    for (ControllerEntry& c : t.controllers) {
        if (c.controller == controller) {
            c.key = key;
            return;
        }
    }
    t.controllers.push_back({controller, key});
}

void removeController(ZelVstController* controller)
{
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    std::erase_if(t.controllers, [&](const ControllerEntry& c) { return c.controller == controller; });
}

ZelVstController* controllerFor(uint64_t key)
{
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    // Takes the newest binding first when several controllers share a key.
    for (auto it = t.controllers.rbegin(); it != t.controllers.rend(); ++it)
        if (it->key == key)
            return it->controller;
    return nullptr;
}

zelPlugin::CInitObject* initObject()
{
    Tables& t = tables();
    if (!t.init) {
        // Starting the toolkit sets the process locale from the environment:
        // the host gets its own back.
        const char* current = std::setlocale(LC_ALL, nullptr);
        // The text is copied because the next setlocale call may overwrite the string it returned.
        const std::string hostLocale = current ? current : "C";
        zel::ensureInitObjectRegistry();
        t.init = zel::createRegisteredObject<zelPlugin::CInitObject>("ZELInitObject");
        std::setlocale(LC_ALL, hostLocale.c_str());
    }
    return t.init;
}

void releaseInitObject()
{
    Tables& t = tables();
    // Deleting a null object does nothing; the next initObject call makes a new one.
    delete t.init;
    t.init = nullptr;
}

} // namespace zelVst::instances
