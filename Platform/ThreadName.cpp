/*
 * Sets and reads the calling thread's name through pthreads.
 */
#include "ThreadName.h"

#include <cstring>
#include <pthread.h>

namespace zel::platform {

void setCurrentThreadName(const char* name)
{
    if (!name)
        return;
    char shortName[16];
    // Linux allows at most 16 bytes including the terminator, so longer names are cut to 15
    // characters instead of being refused.
    std::strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

std::string currentThreadName()
{
    char name[32] = {};
    // Any failure answers an empty string.
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return {};
    return name;
}

} // namespace zel::platform
