/*
 * Expands the route instantiation macro for ::Pellory::F0 with Route::Main and Route::Sends, once
 * for each channel count from 1 to 8.
 */
#include "PartialRenderersImpl.h"

#define PELLORY_F0_MEMBERS(N)                                                                                \
    PELLORY_INSTANTIATE_ROUTE(::Pellory::F0, ::Pellory::Route::Main, N)                                      \
    PELLORY_INSTANTIATE_ROUTE(::Pellory::F0, ::Pellory::Route::Sends, N)
PELLORY_FOR_EACH_CHANNEL_COUNT(PELLORY_F0_MEMBERS)
