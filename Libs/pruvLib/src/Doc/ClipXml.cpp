/*
 * Converts clip values to and from their stored text forms, writes a clip's attributes and Region
 * children as XML (in full, or only where they differ from a reference clip), and reads them back
 * through handler tables. Reading goes from readXml to readClipXml, whose table hands each Region
 * child to readRegionElement; that function appends the region through the clip's mutators and
 * throws ErrorException when the insert or the crossfade is refused. A mutex-guarded map from
 * element name to maker lets createClipDocByName build a derived clip class, with a plain ClipDoc
 * as the fallback. createClipDocFromXml then reads the element into that clip.
 */
#include "Doc/ClipXml.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <map>
#include <mutex>

#include "Doc/ClipDoc.h"
#include "Doc/LibraryContext.h"
#include "File/LibraryHelpers.h"
#include "File/PathMapping.h"
#include "zelNumberText.h"

// The name is cut to its file name only when the switch is on, the name is non-empty and
// isInFolder(name, QString()) holds. mapFilePath is applied in every case, an empty name included.
QString clipRegionFileNameToWrite(const QString& fileName)
{
    QString name = fileName;
    if (LibrarySwitches::relativeClipPaths.load() && !name.isEmpty() && isInFolder(name, QString()))
        name = QFileInfo(name).fileName();
    return mapFilePath(name);
}

// Each early return hands the stored text back untouched: switch off, empty text, a foreign or
// absolute form, a mapped prefix, or no folder to join with. Only a plain relative name reaches
// the join below.
QString clipRegionFileNameFromXml(const QString& stored)
{
    if (!LibrarySwitches::relativeClipPaths.load() || stored.isEmpty())
        return stored;
    // Names from another platform's absolute form are looked up by the region.
    if (isForeignAbsolutePath(stored) || !QFileInfo(stored).isRelative())
        return stored;
    // A name under a mapped prefix ("@prg@/...") is resolved by its mapping.
    if (mapFilePath(stored) != stored)
        return stored;
    const FileContext& context = FileContext::instance();
    // When both folders are set, the content folder takes precedence over the project folder.
    QString folder = context.contentFolder.isEmpty() ? context.projectFolder : context.contentFolder;
    if (folder.isEmpty())
        return stored;
    // The trailing slash makes the prefix test compare whole folder names: with folder "/a/b/",
    // the path "/a/bc/x" does not start with it.
    folder = QDir::cleanPath(folder) + '/';
    // Example: folder "/proj" and stored "sub/x.wav" give "/proj/sub/x.wav". Stored "../x.wav"
    // cleans to "/x.wav", which is not under "/proj/", so the result is "/proj/x.wav".
    const QString joined = QDir::cleanPath(folder + stored);
    // A name that climbs out of the folder is taken by its file name only.
    if (!joined.startsWith(folder))
        return folder + QFileInfo(stored).fileName();
    return joined;
}

bool readEqualPowerText(const QByteArray& text, double& value)
{
    // Only the word comparison is case-insensitive. The number parse gets the original bytes into
    // a local, so a failed parse leaves value as it was.
    const QByteArray lower = text.toLower();
    if (lower == "true") {
        value = 1.0;
        return true;
    }
    if (lower == "false") {
        value = 0.0;
        return true;
    }
    double number = 0.0;
    if (!zel::parseDouble(std::string_view(text.constData(), size_t(text.size())), number))
        return false;
    value = number;
    return true;
}

QByteArray clipCreationText(const QDateTime& time)
{
    // The C locale's digits, whatever the process locale.
    return QLocale::c().toString(time.toLocalTime(), QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
}

bool readClipCreationText(const QByteArray& text, QDateTime& time)
{
    if (text.isEmpty())
        return false;
    // Qt::ISODate takes the written form as local time. A text that carries an offset or "Z" is
    // converted to local time by the toLocalTime below.
    QDateTime parsed = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    if (!parsed.isValid())
        return false;
    time = parsed.toLocalTime();
    return true;
}

int32_t clipColorToXml(uint32_t argb)
{
    // OR-ing in 0xff000000 sets the top bit, so every stored colour is negative. Example:
    // 0x00123456 becomes 0xff123456, stored as -15584170.
    return int32_t(argb | 0xff000000u);
}

uint32_t clipColorFromXml(int32_t value)
{
    // The cast keeps the bits: -15584170 gives back 0xff123456. Any alpha the stored value had is
    // replaced by 255.
    return uint32_t(value) | 0xff000000u;
}

// ---------------------------------------------------------------- the clip element

namespace {

const char* boolText(bool value) { return value ? "True" : "False"; }

QByteArray escaped(const QString& text) { return xmlEscapedUtf8(text); }

// A region's children; with a reference region only the values that differ
// from it, apart from the file name and the range, which are always written.
void writeRegion(XmlWriter& writer, const ::Region& region, const ::Region* reference)
{
    // Filename, Firstsample and Length come first and are written in both branches.
    writer.startElement("Region");
    writer.writeAttribute("Filename", escaped(clipRegionFileNameToWrite(QString::fromUtf8(region.fileName()))));
    writer.writeAttribute("Firstsample", region.Firstsample);
    writer.writeAttribute("Length", region.Length);
    if (reference) {
        // The comparisons are exact, so any float difference, however small, writes the value.
        if (region.Gain != reference->Gain)
            writer.writeAttribute("Gain", double(region.Gain));
        if (region.Pitch != reference->Pitch)
            writer.writeAttribute("Pitch", double(region.Pitch));
        if (region.Reverse != reference->Reverse)
            writer.writeAttribute("Reverse", boolText(region.Reverse));
        if (region.XFade_rightLength != reference->XFade_rightLength)
            writer.writeAttribute("XFade_rightLength", region.XFade_rightLength);
        if (region.XFade_leftLength != reference->XFade_leftLength)
            writer.writeAttribute("XFade_leftLength", region.XFade_leftLength);
        if (region.XFade_EqualPower != reference->XFade_EqualPower)
            writer.writeAttribute("XFade_EqualPower", region.XFade_EqualPower);
        if (region.XFade_Steep != reference->XFade_Steep)
            writer.writeAttribute("XFade_Steep", region.XFade_Steep);
        if (region.XFade_OffCenter != reference->XFade_OffCenter)
            writer.writeAttribute("XFade_OffCenter", region.XFade_OffCenter);
    } else {
        // Gain and Pitch are left out at 1 and Reverse when false, which are the values
        // readRegionElement starts from.
        if (region.Gain != 1.0f)
            writer.writeAttribute("Gain", double(region.Gain));
        if (region.Pitch != 1.0f)
            writer.writeAttribute("Pitch", double(region.Pitch));
        if (region.Reverse)
            writer.writeAttribute("Reverse", boolText(true));
        // The crossfade values are always written because readRegionElement starts them from the
        // library's XFadeDefaults, not from fixed numbers.
        writer.writeAttribute("XFade_rightLength", region.XFade_rightLength);
        writer.writeAttribute("XFade_leftLength", region.XFade_leftLength);
        writer.writeAttribute("XFade_EqualPower", region.XFade_EqualPower);
        writer.writeAttribute("XFade_Steep", region.XFade_Steep);
        writer.writeAttribute("XFade_OffCenter", region.XFade_OffCenter);
    }
    writer.endElement();
}

// Reader callback: the element's text as bytes; marks it as present.
struct PresentText {
    QByteArray text;
    // Tells an absent attribute apart from one present with empty text.
    bool present = false;
};
void readPresentText(const Zel::Q2::XmlNode* element, void* target)
{
    auto* value = static_cast<PresentText*>(target);
    // A null element or null text still counts as present, with empty bytes.
    value->text = QByteArray(element && element->text ? element->text : "");
    value->present = true;
}

} // namespace

// Pan and the four stretch values are left out when 0; every other attribute is always written.
// Each region follows in full, with no reference, and then the three marker lists, even when they
// are empty.
void ClipDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    writer.writeAttribute("Title", escaped(_title));
    writer.writeAttribute("Text", escaped(Text));
    writer.writeAttribute("TextBeforeAudio", boolText(TextBeforeAudio));
    writer.writeAttribute("Gain", double(Gain));
    if (Pan() != 0.0f)
        writer.writeAttribute("Pan", double(Pan()));
    writer.writeAttribute("Color", clipColorToXml(Color));
    writer.writeAttribute("Length", Length());
    // readClipXml reads Channels into a local only; the clip's Channels is then recomputed from
    // its regions.
    writer.writeAttribute("Channels", Channels);
    writer.writeAttribute("FadeinLength", FadeinLength);
    writer.writeAttribute("FadeinPosition", FadeinPosition);
    writer.writeAttribute("FadeinType", FadeinType);
    if (FadeinStretchHor != 0.0f)
        writer.writeAttribute("FadeinStretchHor", double(FadeinStretchHor));
    if (FadeinStretchVer != 0.0f)
        writer.writeAttribute("FadeinStretchVer", double(FadeinStretchVer));
    writer.writeAttribute("FadeoutLength", FadeoutLength);
    writer.writeAttribute("FadeoutPosition", FadeoutPosition);
    writer.writeAttribute("FadeoutType", FadeoutType);
    if (FadeoutStretchHor != 0.0f)
        writer.writeAttribute("FadeoutStretchHor", double(FadeoutStretchHor));
    if (FadeoutStretchVer != 0.0f)
        writer.writeAttribute("FadeoutStretchVer", double(FadeoutStretchVer));
    writer.writeAttribute("Creation", clipCreationText(Creation));
    writer.writeAttribute("isTake", boolText(isTake));
    for (const ::Region* region : _regions)
        writeRegion(writer, *region, nullptr);
    TextMarkers()->writeXml(writer);
    VolMarkers()->writeXml(writer);
    PanMarkers()->writeXml(writer);
}

void ClipDoc::writeChangedAttributes(XmlWriter& writer, ref_ptr<ClipDoc> reference)
{
    // The base attributes are written unconditionally. Length and Channels are never written here,
    // unlike writeAttributes.
    DocumentObject::writeAttributes(writer);
    // Without a reference every value counts as changed.
    ClipDoc* ref = reference.get();
    const bool all = ref == nullptr;
    if (all || _title != ref->_title)
        writer.writeAttribute("Title", escaped(_title));
    if (all || Text != ref->Text)
        writer.writeAttribute("Text", escaped(Text));
    if (all || TextBeforeAudio != ref->TextBeforeAudio)
        writer.writeAttribute("TextBeforeAudio", boolText(TextBeforeAudio));
    if (all || Gain != ref->Gain)
        writer.writeAttribute("Gain", double(Gain));
    if (all || Pan() != ref->Pan())
        writer.writeAttribute("Pan", double(Pan()));
    // Alpha is forced on both sides, so colours that differ only in alpha count as unchanged,
    // matching what clipColorToXml would store.
    if (all || (Color | 0xff000000u) != (ref->Color | 0xff000000u))
        writer.writeAttribute("Color", clipColorToXml(Color));
    if (all || FadeinLength != ref->FadeinLength)
        writer.writeAttribute("FadeinLength", FadeinLength);
    if (all || FadeinPosition != ref->FadeinPosition)
        writer.writeAttribute("FadeinPosition", FadeinPosition);
    if (all || FadeinType != ref->FadeinType)
        writer.writeAttribute("FadeinType", FadeinType);
    if (all || FadeinStretchHor != ref->FadeinStretchHor)
        writer.writeAttribute("FadeinStretchHor", double(FadeinStretchHor));
    if (all || FadeinStretchVer != ref->FadeinStretchVer)
        writer.writeAttribute("FadeinStretchVer", double(FadeinStretchVer));
    if (all || FadeoutLength != ref->FadeoutLength)
        writer.writeAttribute("FadeoutLength", FadeoutLength);
    if (all || FadeoutPosition != ref->FadeoutPosition)
        writer.writeAttribute("FadeoutPosition", FadeoutPosition);
    if (all || FadeoutType != ref->FadeoutType)
        writer.writeAttribute("FadeoutType", FadeoutType);
    if (all || FadeoutStretchHor != ref->FadeoutStretchHor)
        writer.writeAttribute("FadeoutStretchHor", double(FadeoutStretchHor));
    if (all || FadeoutStretchVer != ref->FadeoutStretchVer)
        writer.writeAttribute("FadeoutStretchVer", double(FadeoutStretchVer));
    if (all || Creation != ref->Creation)
        writer.writeAttribute("Creation", clipCreationText(Creation));
    if (all || isTake != ref->isTake)
        writer.writeAttribute("isTake", boolText(isTake));
    // Regions are matched by index: region i is compared with the reference's region i, and
    // written in full when ref->Region(i) gives null.
    for (int32_t i = 0; i < RegionCount(); ++i) {
        const ::Region* mine = _regions[size_t(i)];
        const ::Region* theirs = ref ? ref->Region(i) : nullptr;
        if (theirs)
            writeRegion(writer, *mine, theirs);
        else {
            // No counterpart: every value, Reverse always.
            writer.startElement("Region");
            writer.writeAttribute("Filename",
                                  escaped(clipRegionFileNameToWrite(QString::fromUtf8(mine->fileName()))));
            writer.writeAttribute("Firstsample", mine->Firstsample);
            writer.writeAttribute("Length", mine->Length);
            writer.writeAttribute("Gain", double(mine->Gain));
            writer.writeAttribute("Pitch", double(mine->Pitch));
            writer.writeAttribute("Reverse", boolText(mine->Reverse));
            writer.writeAttribute("XFade_rightLength", mine->XFade_rightLength);
            writer.writeAttribute("XFade_leftLength", mine->XFade_leftLength);
            writer.writeAttribute("XFade_EqualPower", mine->XFade_EqualPower);
            writer.writeAttribute("XFade_Steep", mine->XFade_Steep);
            writer.writeAttribute("XFade_OffCenter", mine->XFade_OffCenter);
            writer.endElement();
        }
    }
    // Marker lists are written only when they hold markers, whether or not they differ from the
    // reference.
    if (TextMarkers()->MarkerCount() > 0)
        TextMarkers()->writeXml(writer);
    if (VolMarkers()->MarkerCount() > 0)
        VolMarkers()->writeXml(writer);
    if (PanMarkers()->MarkerCount() > 0)
        PanMarkers()->writeXml(writer);
}

namespace {

// Reader callback of a "Region" child: appends the region with every check
// of the mutators; a refusal ends the whole read.
void readRegionElement(const Zel::Q2::XmlNode* element, void* argument)
{
    auto* clip = static_cast<ClipDoc*>(argument);
    // Absent crossfade attributes keep these library-wide defaults. The xfadeDefaults pointer is
    // dereferenced without a check.
    const XFadeDefaults& defaults = *LibraryContext::instance().xfadeDefaults;
    QString filename;
    int32_t firstsample = 0;
    int32_t length = 0;
    float gain = 1.0f;
    float pitch = 1.0f;
    bool reverse = false;
    int32_t rightLength = defaults.rightLength;
    int32_t leftLength = defaults.leftLength;
    double equalPower = defaults.equalPower;
    double steep = defaults.steep;
    double offCenter = defaults.offCenter;
    // EqualPower is taken as raw text because it may be a word or a number; it is interpreted
    // after all handlers have run.
    PresentText equalPowerText;
    const XML::Handler table[] = {
        XML::Handler::call("Filename", &readTextValue, &filename),
        XML::Handler::int32("Firstsample", &firstsample),
        XML::Handler::int32("Length", &length),
        XML::Handler::float32("Gain", &gain),
        XML::Handler::float32("Pitch", &pitch),
        XML::Handler::boolean("Reverse", &reverse),
        XML::Handler::int32("XFade_rightLength", &rightLength),
        XML::Handler::int32("XFade_leftLength", &leftLength),
        XML::Handler::call("XFade_EqualPower", &readPresentText, &equalPowerText),
        XML::Handler::float64("XFade_Steep", &steep),
        XML::Handler::float64("XFade_OffCenter", &offCenter),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, nullptr);
    // Present but unreadable text leaves equalPower at the default.
    if (equalPowerText.present)
        readEqualPowerText(equalPowerText.text, equalPower);

    // Appending at the current count makes the regions follow document order.
    const int32_t index = clip->RegionCount();
    // A relative stored name is resolved before the insert. A non-zero code is thrown out of the
    // handler.
    ErrorCode rc = clip->_insertRegion(index, clipRegionFileNameFromXml(filename), firstsample, length);
    if (rc != 0)
        throw ErrorException(rc);
    // The crossfade needs the region's index, so it is set after the insert. When it is refused,
    // the region inserted above stays in the clip.
    rc = clip->_setRegionXFade(index, leftLength, rightLength, equalPower, steep, offCenter);
    if (rc != 0)
        throw ErrorException(rc);
    // The results of these three setters are not checked.
    clip->_setRegionGain(index, gain);
    clip->_setRegionPitch(index, pitch);
    clip->_setRegionReverse(index, reverse);
}

} // namespace

void ClipDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // A plain clip reads with no extra handlers.
    readClipXml(element, nullptr);
}

void ClipDoc::readClipXml(const Zel::Q2::XmlNode* element, const XML::Handler* extraTable)
{
    // Stands in for a null extraTable, so the nested entry always points at a terminated table.
    static const XML::Handler noExtra[] = {XML::Handler::end()};
    // Values that need conversion or assignment afterwards are read into locals seeded from the
    // current values, so an absent attribute leaves the clip's value unchanged.
    float fadeinStretchHor = FadeinStretchHor;
    float fadeinStretchVer = FadeinStretchVer;
    float fadeoutStretchHor = FadeoutStretchHor;
    float fadeoutStretchVer = FadeoutStretchVer;
    int32_t color = int32_t(Color);
    int32_t storedLength = Length();
    int32_t storedChannels = Channels;
    QString creation;
    const XML::Handler table[] = {
        XML::Handler::nested(extraTable ? extraTable : noExtra),
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::call("Title", &readTextValue, &_title),
        XML::Handler::call("Text", &readTextValue, &Text),
        XML::Handler::boolean("TextBeforeAudio", &TextBeforeAudio),
        XML::Handler::int32("Color", &color),
        XML::Handler::float32("Gain", &Gain),
        XML::Handler::float32("Pan", &_pan),
        XML::Handler::int32("FadeinLength", &FadeinLength),
        XML::Handler::int32("FadeinPosition", &FadeinPosition),
        XML::Handler::int32("FadeinType", &FadeinType),
        XML::Handler::int32("FadeoutLength", &FadeoutLength),
        XML::Handler::int32("FadeoutPosition", &FadeoutPosition),
        XML::Handler::int32("FadeoutType", &FadeoutType),
        XML::Handler::float32("FadeinStretchHor", &fadeinStretchHor),
        XML::Handler::float32("FadeinStretchVer", &fadeinStretchVer),
        XML::Handler::float32("FadeoutStretchHor", &fadeoutStretchHor),
        XML::Handler::float32("FadeoutStretchVer", &fadeoutStretchVer),
        XML::Handler::int32("Length", &storedLength), // follows from the regions
        XML::Handler::int32("Channels", &storedChannels),
        XML::Handler::call("Creation", &readTextValue, &creation),
        XML::Handler::boolean("isTake", &isTake),
        XML::Handler::call("Region", &readRegionElement, this),
        XML::Handler::call("TextMarkerList", &DocumentObject::readObjectXml, TextMarkers().get()),
        XML::Handler::call("VolumeMarkerList", &DocumentObject::readObjectXml, VolMarkers().get()),
        XML::Handler::call("PanMarkerList", &DocumentObject::readObjectXml, PanMarkers().get()),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);

    FadeinStretchHor = fadeinStretchHor;
    FadeinStretchVer = fadeinStretchVer;
    FadeoutStretchHor = fadeoutStretchHor;
    FadeoutStretchVer = fadeoutStretchVer;
    // An empty or unreadable creation text leaves Creation unchanged.
    readClipCreationText(creation.toLatin1(), Creation);
    // The colour is seeded from the current value, so an absent Color attribute still ends up with
    // alpha forced to 255.
    Color = clipColorFromXml(color);
    // Channels comes from the regions just read, not from the stored attribute.
    Channels = _calcChannels();
}

// ---------------------------------------------------------------- clip classes by element name

namespace {

std::mutex& makersMutex()
{
    // Function-local statics are constructed on first call, so registration works from any static
    // initializer. One mutex guards every access to the map.
    static std::mutex mutex;
    return mutex;
}

std::map<QByteArray, ClipDocMaker>& makers()
{
    static std::map<QByteArray, ClipDocMaker> table;
    return table;
}

} // namespace

void registerClipDocClass(const QByteArray& elementName, ClipDocMaker maker)
{
    std::lock_guard<std::mutex> lock(makersMutex());
    // A null maker erases the entry, and a repeated name overwrites the old one.
    if (maker)
        makers()[elementName] = maker;
    else
        makers().erase(elementName);
}

// The maker pointer is copied out under the lock, so no lock is held while it runs.
ClipDocMaker findClipDocClass(const QByteArray& elementName)
{
    std::lock_guard<std::mutex> lock(makersMutex());
    const auto found = makers().find(elementName);
    return found == makers().end() ? nullptr : found->second;
}

ref_ptr<ClipDoc> createClipDocByName(const char* elementName)
{
    // A null name skips the lookup.
    const ClipDocMaker maker = elementName ? findClipDocClass(QByteArray(elementName)) : nullptr;
    if (maker) {
        // A maker that returns null also falls back to a plain ClipDoc, so the result is never
        // null.
        if (ref_ptr<ClipDoc> clip = maker())
            return clip;
    }
    return ref_ptr<ClipDoc>(new ClipDoc());
}

ref_ptr<DocumentObject> createClipDocFromXml(const Zel::Q2::XmlNode* element)
{
    // A null element gives a plain ClipDoc that is not read.
    ref_ptr<ClipDoc> clip = createClipDocByName(element ? element->name : nullptr);
    if (element)
        clip->readXml(element);
    return clip;
}

ref_ptr<ClipDoc> createRegisteredClip(const Zel::Q2::XmlNode* element)
{
    // This uses the document-type registry (findDocumentCreator), not the clip maker map above. A
    // null element or name looks up the empty name.
    const DocumentCreator creator = findDocumentCreator(QByteArray(element && element->name ? element->name : ""));
    // ref_dynamic_cast yields null when the created document is not a ClipDoc.
    return creator ? ref_dynamic_cast<ClipDoc>(creator(element)) : nullptr;
}
