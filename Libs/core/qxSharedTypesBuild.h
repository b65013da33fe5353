#pragma once

// Defines the accessor of one shared type object: a function-local static, so
// that it is built on first use by any static initialiser, plus a load-time
// call, so that every object exists before the first host call (and is never
// first built, allocating, on the audio thread).
#define ZEL_SHARED_TYPE(Type, name, ...)                      \
    const Type& name()                                        \
    {                                                         \
        static const Type object(__VA_ARGS__);                \
        return object;                                        \
    }                                                         \
    namespace {                                               \
    [[maybe_unused]] const Type& name##AtLoad = name();       \
    }
