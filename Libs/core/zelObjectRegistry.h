#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace zel {

// Process-wide creators, registered during static initialisation under the
// type name of a factory type and a text key, created by key later on.
// Single-threaded apart from the map's own creation.
class ObjectRegistry {
public:
    // Creators of every signature are stored type-erased; the factory types
    // below cast them back to the signature they were registered with.
    using AnyCreator = void (*)();

    // Inserts an empty inner map for the type when it has none.
    static void ensure(const std::string& type);
    // A second registration of a key replaces the creator.
    static void registerCreator(const std::string& type, const std::string& key, AnyCreator creator);
    // Returns how many entries were erased.
    static size_t unregister(const std::string& type, const std::string& key);
    // The creator under the exact key, or null.
    static AnyCreator find(const std::string& type, const std::string& key);

private:
    using Inner = std::map<std::string, AnyCreator>;
    static std::map<std::string, Inner>& types();
};

// What every factory type shares: its registry key, registration and the
// look-up of a creator of signature CreatorT. Factory is the derived type.
template <class Factory, class CreatorT>
class CFactoryBase {
public:
    using Creator = CreatorT;

    // Keys only the in-process map; never written or shown.
    static std::string typeName() { return typeid(Factory*).name(); }
    static void ensureRegistry()
    {
        static const bool ensured = (ObjectRegistry::ensure(typeName()), true);
        (void)ensured;
    }
    static void registerCreator(const std::string& key, Creator creator)
    {
        ensureRegistry();
        ObjectRegistry::registerCreator(typeName(), key, reinterpret_cast<ObjectRegistry::AnyCreator>(creator));
    }
    static size_t unregister(const std::string& key) { return ObjectRegistry::unregister(typeName(), key); }

    // Registers at construction, unregisters at destruction (a static
    // registrar does so at process exit).
    class Registrar {
    public:
        Registrar(std::string key, Creator creator) : _key(std::move(key)) { registerCreator(_key, creator); }
        ~Registrar() { unregister(_key); }
        Registrar(const Registrar&) = delete;
        Registrar& operator=(const Registrar&) = delete;
        const std::string& key() const { return _key; }

    private:
        std::string _key;
    };

protected:
    static Creator findCreator(const std::string& key)
    {
        return reinterpret_cast<Creator>(ObjectRegistry::find(typeName(), key));
    }
};

// Factory type of creators that take nothing and return a new T.
template <class T>
class CFactory : public CFactoryBase<CFactory<T>, T* (*)()> {
public:
    // A new object from the creator under key, or null when none is registered.
    static T* create(const std::string& key)
    {
        auto creator = CFactory::findCreator(key);
        return creator ? creator() : nullptr;
    }
};

// Factory type of creators that take one argument A and return a new T.
template <class T, class A>
class CFactory1 : public CFactoryBase<CFactory1<T, A>, T* (*)(A)> {
public:
    static T* create(const std::string& key, A argument)
    {
        auto creator = CFactory1::findCreator(key);
        return creator ? creator(argument) : nullptr;
    }
};

// Creates through an argument-less creator of CFactory<T>.
template <class T>
T* createRegisteredObject(const std::string& key)
{
    return CFactory<T>::create(key);
}

// Creates through a creator of CFactory1<T, A> given its argument (a parent).
// A is named by the caller, never deduced, so that a derived argument still
// finds the creators registered for A.
template <class T, class A>
T* createRegisteredChild(const std::string& key, std::type_identity_t<A> argument)
{
    return CFactory1<T, A>::create(key, argument);
}

} // namespace zel
