/*
 * Expands the family-wide instantiation macro once for ::Pellory::F3.
 */
#include "PartialRenderersImpl.h"

PELLORY_INSTANTIATE_FAMILY(::Pellory::F3)
