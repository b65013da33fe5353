// The XML reader: whole documents and element runs, and the writer over
// whatever the reader built.
#include "zelXml.h"

#include <cstdint>
#include <memory>

using namespace Zel::Q2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const auto* bytes = reinterpret_cast<const char*>(data);
    const std::unique_ptr<XmlNode> root(parseXml(bytes, int32_t(size)));
    if (root) {
        int32_t length = 0;
        delete[] writeXml(root.get(), &length, "UTF-8");
        for (const XmlNode* child = root->firstChild; child; child = child->next) {
            float f = 0.0f;
            parseXmlFloat(child->text, f);
            (void)child->getBool();
        }
    }
    int32_t position = 0;
    const std::unique_ptr<XmlNode> chain(parseXmlElement(bytes, int32_t(size), &position));
    return 0;
}
