#pragma once

namespace Zel::Q2 {

// Gives the factory the players' creators and makes voice slots large
// enough for their voices. Control thread, before an instance exists.
void registerPlayers();

} // namespace Zel::Q2
