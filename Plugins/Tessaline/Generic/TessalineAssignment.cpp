/*
 * Builds a fresh assignment with this one's destination and copies active, value, range, mode and
 * skip.
 */
#include "TessalineAssignment.h"

CTessalineAssignment* CTessalineAssignment::clone() const
{
    auto* a = new CTessalineAssignment(target, parameter, flatIndex);
    a->active = active.load();
    a->min = min;
    a->max = max;
    a->value = value.load();
    a->mode = mode;
    a->skip = skip;
    return a;
}
