/*
 * Defines both toolkit settings with defaults: tool tips on, octave base 3.
 */
#include "qxProductSettings.h"

bool toolTipsShown = true;
int keyboardOctaveBase = 3;
