#pragma once

namespace Zel::Q2 {

// Log lines of the file layer. The engine installs its debug print here;
// until then level-0 lines go to the debugger output as "[Q2] text" and
// other levels are dropped.
using FileLayerLogFunction = void (*)(int level, const char* text);
void setFileLayerLog(FileLayerLogFunction function);

void fileLayerLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace Zel::Q2
