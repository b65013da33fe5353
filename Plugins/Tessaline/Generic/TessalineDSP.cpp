/*
 * Wraps a Q2 instance as a plugin DSP. At construction it sets the preset path to "/Default" and
 * builds a master patch from the ConfigureQ2Instance section of the bundled config XML. Preset
 * name and path are kept as owned NUL-terminated copies; setPresetProperty handles them ahead of
 * the base class, and getProperty serves them back. Parameter writes are checked for range and
 * NaN, and process calls flushMidi before the base processing.
 */
#include "TessalineDSP.h"

#include "Q2Patch.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <QDomDocument>
#include <QFile>
#include <QTextStream>

#include <cmath>
#include <cstring>
#include <utility>

namespace {
constexpr uint32_t kPreset = zel::fourCC("prst");
constexpr uint32_t kPresetLoaded = zel::fourCC("plfi");
} // namespace

CTessalineDSP::CTessalineDSP(zelPlugin::IDSPParentInterface* parent, zelPlugin::IStreamInfoInterface* streamInfo)
    : Zel::Q2::Q2Instance(nullptr, dynamic_cast<qxStreamInfo*>(streamInfo)),
      zel::CInterfaceComponent(zel::kDSPInterfaceId),
      parent(parent)
{
    static const char kDefault[] = "/Default";
    // sizeof counts the terminator, so storeText copies it, and the path handler takes the name
    // "Default" from after the last slash.
    setPresetProperty(kPresetPath, kDefault, sizeof kDefault);
    configureFromFile(QStringLiteral(":/PluginConfig.xml"));
}

CTessalineDSP::~CTessalineDSP()
{
    // Runs before the preset texts are reset and releases a configured patch that was never put on
    // the patch list.
    releaseUnlistedMaster();
    presetName.reset();
    presetPath.reset();
}

void CTessalineDSP::configureFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDomDocument doc;
    if (!doc.setContent(&file))
        return;
    const QDomElement section = doc.documentElement().firstChildElement(QStringLiteral("ConfigureQ2Instance"));
    if (section.isNull())
        return;
    QString xml;
    QTextStream out(&xml);
    // Writes each child of the section back out as text with no indentation, giving the patch XML
    // without the wrapper element.
    for (QDomNode n = section.firstChild(); !n.isNull(); n = n.nextSibling())
        n.save(out, -1);
    out.flush();
    const QByteArray bytes = xml.toUtf8();
    if (bytes.isEmpty())
        return;
    // A previous unlisted patch is released before the new one replaces it, so configuring again
    // does not keep it.
    releaseUnlistedMaster();
    masterPatch = createPatch(bytes.constData(), uint32_t(bytes.size()));
}

void CTessalineDSP::releaseUnlistedMaster()
{
    // A configured patch that nobody added is still ours.
    if (!masterPatch)
        return;
    bool listed = false;
    // Walks the whole list; masterPatch is cleared whether or not it was found there.
    for (PatchNode* node = getPatchList(); node; node = node->next.load())
        listed = listed || node->patch == masterPatch;
    if (!listed)
        masterPatch->release();
    masterPatch = nullptr;
}

void CTessalineDSP::installDefaultAssignments(InstanceAssignments*) {}

void CTessalineDSP::storeText(std::unique_ptr<char[]>& field, const void* data, uint32_t size)
{
    // A size below 2 holds at most a terminator, so the field is emptied; size counts the
    // terminating NUL when there is one.
    if (size < 2 || !data) {
        field.reset();
        return;
    }
    // Terminated even when the data carries no NUL of its own. Copied before
    // the old text goes: data may be that text (a field stored back).
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    field = std::move(text);
}

bool CTessalineDSP::setPresetProperty(uint32_t id, const void* data, uint32_t size)
{
    switch (id) {
    case kPresetName:
        storeText(presetName, data, size);
        if (observer)
            observer->notify(this, qxObserver::kUserNotification, int32_t(kPresetName), 0.0f, nullptr, 0);
        return true;
    case kPresetPath: {
        storeText(presetPath, data, size);
        if (presetPath) {
            const char* path = presetPath.get();
            const char* slash = std::strrchr(path, '/');
            // Example: the path "/Presets/Warm" gives the name "Warm"; a path with no slash is
            // used whole. The name is notified before the path.
            const char* name = slash ? slash + 1 : path;
            setPresetProperty(kPresetName, name, uint32_t(std::strlen(name) + 1));
        } else {
            setPresetProperty(kPresetName, nullptr, 0);
        }
        if (observer)
            observer->notify(this, qxObserver::kUserNotification, int32_t(kPresetPath), 0.0f, nullptr, 0);
        return true;
    }
    case kPresetLoaded:
        if (presetListener)
            presetListener->presetNameChanged(presetName.get());
        return true;
    case kPreset:
        // A whole preset: stores the path and the name taken from it, then runs the loaded step so
        // the listener hears the new name.
        setPresetProperty(kPresetPath, data, size);
        setPresetProperty(kPresetLoaded, nullptr, 0);
        return true;
    default:
        return false;
    }
}

void CTessalineDSP::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    // NaN is replaced by the value already held in values at that index; every value then goes
    // through zel::clamp01.
    if (std::isnan(value))
        value = values[index];
    Q2Instance::setParameter(index, zel::clamp01(value));
}

bool CTessalineDSP::setProperty(uint32_t id, const void* data, uint32_t size)
{
    if (setPresetProperty(id, data, size))
        return true;
    return Q2Instance::setProperty(id, data, size);
}

void* CTessalineDSP::getProperty(uint32_t id, int32_t* size)
{
    const char* text = nullptr;
    // Name, path and preset ids answer from the stored copies, with a length that includes the
    // terminator; when the text is unset, the base class answers instead.
    if (id == kPresetName)
        text = presetName.get();
    else if (id == kPresetPath || id == kPreset)
        text = presetPath.get();
    if (text) {
        if (size)
            *size = int32_t(std::strlen(text) + 1);
        return const_cast<char*>(text);
    }
    return Q2Instance::getProperty(id, size);
}

// Only index 0 names a property, the preset one.
uint32_t CTessalineDSP::getPropertyId(int32_t n) { return n == 0 ? kPreset : 0; }

int64_t CTessalineDSP::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    flushMidi(context, channels, frames);
    return Q2Instance::process(context, channels, frames, flags, offset);
}

bool CTessalineDSP::postMidi(const uint8_t*) { return true; }

void CTessalineDSP::flushMidi(float**, float**, int32_t) {}
