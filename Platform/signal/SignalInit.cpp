/*
 * std::call_once makes start-up run once, whichever thread calls first.
 */
#include "SignalInit.h"

#include <mutex>

namespace zel::signal {

void initSignalKit()
{
    static std::once_flag once;
    std::call_once(once, [] {});
}

} // namespace zel::signal
