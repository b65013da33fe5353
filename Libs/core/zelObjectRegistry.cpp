/*
 * Keeps a process-wide map from factory type name to key to type-erased creator. The map is a
 * function-local static built on first use, so static registrars work in any initialisation order.
 */
#include "zelObjectRegistry.h"

namespace zel {

std::map<std::string, ObjectRegistry::Inner>& ObjectRegistry::types()
{
    static std::map<std::string, Inner> map;
    return map;
}

void ObjectRegistry::ensure(const std::string& type) { types().try_emplace(type); }

void ObjectRegistry::registerCreator(const std::string& type, const std::string& key, AnyCreator creator)
{
    types()[type][key] = creator;
}

size_t ObjectRegistry::unregister(const std::string& type, const std::string& key)
{
    auto it = types().find(type);
    return it == types().end() ? 0 : it->second.erase(key);
}

ObjectRegistry::AnyCreator ObjectRegistry::find(const std::string& type, const std::string& key)
{
    // operator[] adds an empty inner map for an unknown type instead of failing.
    Inner& inner = types()[type];
    auto it = inner.find(key);
    return it == inner.end() ? nullptr : it->second;
}

} // namespace zel
