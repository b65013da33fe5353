#pragma once

class qxDSP;

namespace Zel::Q2 {

class content;

// The content pool of the engine instance that owns a part's patch, or
// null outside an instance.
content* poolOfPart(qxDSP* part);

} // namespace Zel::Q2
