/*
 * Returns the one process-wide StreamSettings, built on first use.
 */
#include "StreamSettings.h"

StreamSettings& streamSettings()
{
    static StreamSettings settings;
    return settings;
}
