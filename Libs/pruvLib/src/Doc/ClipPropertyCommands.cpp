/*
 * Converts the clip colour and creation-time values of property commands to and from their command
 * log form. The colour is stored as an integer through the clip XML conversion, and the time as
 * its creation text.
 */
#include "Doc/ClipPropertyCommands.h"

#include "Doc/ClipXml.h"

void writeLogValue(CommandLogFile& log, const char* name, const ClipColor& value)
{
    log.writeInt(name, clipColorToXml(value.argb));
}

namespace {
void readColor(const Zel::Q2::XmlNode* element, void* target)
{
    // A missing element text is read as an empty string instead of a null pointer.
    static_cast<ClipColor*>(target)->argb = clipColorFromXml(readInt32(element->text ? element->text : ""));
}

void readTime(const Zel::Q2::XmlNode* element, void* target)
{
    // The text is trimmed before parsing, so whitespace around it in the element is ignored.
    readClipCreationText(QByteArray(element->text ? element->text : "").trimmed(), *static_cast<QDateTime*>(target));
}
} // namespace

XML::Handler logValueHandler(const char* name, ClipColor* value) { return XML::Handler::call(name, &readColor, value); }

void writeLogValue(CommandLogFile& log, const char* name, const QDateTime& value)
{
    log.writeAttribute(name, QString::fromLatin1(clipCreationText(value)));
}

XML::Handler logValueHandler(const char* name, QDateTime* value) { return XML::Handler::call(name, &readTime, value); }
