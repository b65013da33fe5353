#include "dorvDoc/TagInfo.h"

#include <QStringList>

#include "File/LibraryHelpers.h"

namespace {

QByteArray taskText(const std::map<QString, bool>& tasks, bool done)
{
    QString text;
    for (const auto& [task, isDone] : tasks)
        if (isDone == done)
            text += task + ';';
    return xmlEscapedUtf8(text);
}

void enterTasks(std::map<QString, bool>& tasks, const QString& text, bool done)
{
    // Empty pieces are skipped, so a trailing ';' or ';;' adds nothing. A later call overwrites
    // the flag of a task already entered.
    for (const QString& task : text.split(';', Qt::SkipEmptyParts))
        tasks[task] = done;
}

// Stores the value when it differs; true when it did.
template <class T>
bool change(T& stored, const T& value)
{
    if (stored == value)
        return false;
    stored = value;
    return true;
}

} // namespace

void TagInfo::writeTasks(XmlWriter& writer) const
{
    writer.writeAttribute("todo", taskText(tasks, false));
    writer.writeAttribute("done", taskText(tasks, true));
}

void TagInfo::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    writer.writeAttribute("status", status);
    if (baseKey != -1)
        writer.writeAttribute("baseKey", baseKey);
    writer.writeAttribute("detune", detune);
    writer.writeAttribute("dynamicLevel", xmlEscapedUtf8(dynamicLevel));
    writer.writeAttribute("playstyle", xmlEscapedUtf8(playstyle));
    writer.writeAttribute("instrument", xmlEscapedUtf8(instrument));
    writer.writeAttribute("keywords", xmlEscapedUtf8(keywords));
    writer.writeAttribute("comment", xmlEscapedUtf8(comment));
    writeTasks(writer);
}

void TagInfo::readXml(const Zel::Q2::XmlNode* element)
{
    // Set before the handlers, which may overwrite it, so the key held before this read does not
    // carry over.
    baseKey = -1;
    QString todo;
    QString done;
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::int32("status", &status),
        XML::Handler::int32("baseKey", &baseKey),
        XML::Handler::int32("detune", &detune),
        XML::Handler::call("dynamicLevel", &readTextValue, &dynamicLevel),
        XML::Handler::call("playstyle", &readTextValue, &playstyle),
        XML::Handler::call("instrument", &readTextValue, &instrument),
        XML::Handler::call("keywords", &readTextValue, &keywords),
        XML::Handler::call("comment", &readTextValue, &comment),
        XML::Handler::call("todo", &readTextValue, &todo),
        XML::Handler::call("done", &readTextValue, &done),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    // Cleared so tasks held before the read do not survive; only tasks named in the two lists
    // remain.
    tasks.clear();
    enterTasks(tasks, done, true);
    enterTasks(tasks, todo, false);
}

void TagInfo::reset()
{
    // 64 matches the field's initializer, not the -1 that a read without "baseKey" gives.
    baseKey = 64;
    detune = 0;
    dynamicLevel.clear();
    status = 0;
    instrument.clear();
    playstyle.clear();
    keywords.clear();
    comment.clear();
    tasks.clear();
}

ErrorCode TagInfo::setBaseKey(int32_t key)
{
    // Returns 0 whether or not the value changed.
    if (change(baseKey, key))
        notify(new TagInfoChangedEvent(TagInfoChangedEvent::BaseKey));
    return 0;
}

ErrorCode TagInfo::setDetune(int32_t value)
{
    if (change(detune, value))
        notify(new TagInfoChangedEvent(TagInfoChangedEvent::Detune));
    return 0;
}

void TagInfo::setInstrument(const QString& text)
{
    if (change(instrument, text))
        notify(new TagInfoChangedEvent(TagInfoChangedEvent::Instrument));
}

void TagInfo::setPlaystyle(const QString& text)
{
    if (change(playstyle, text))
        notify(new TagInfoChangedEvent(TagInfoChangedEvent::Playstyle));
}

void TagInfo::setDynamicLevel(const QString& text)
{
    if (change(dynamicLevel, text))
        notify(new TagInfoChangedEvent(TagInfoChangedEvent::DynamicLevel));
}

ref_ptr<TagInfo> TagInfo::copyTo(ref_ptr<TagInfo> target) const
{
    // An empty target gets a fresh TagInfo. Otherwise the caller's object is overwritten in place
    // and returned.
    if (!target)
        target = new TagInfo;
    target->baseKey = baseKey;
    target->detune = detune;
    target->dynamicLevel = dynamicLevel;
    target->status = status;
    target->instrument = instrument;
    target->playstyle = playstyle;
    target->keywords = keywords;
    target->comment = comment;
    target->tasks = tasks;
    return target;
}

bool TagInfo::equals(const ref_ptr<TagInfo>& other) const
{
    // The uid is not compared, so the result of copyTo equals its source.
    return other && baseKey == other->baseKey && detune == other->detune && dynamicLevel == other->dynamicLevel &&
           instrument == other->instrument && playstyle == other->playstyle && keywords == other->keywords &&
           comment == other->comment && status == other->status && tasks == other->tasks;
}

void TagInfo::writeDiffAttributes(XmlWriter& writer, const ref_ptr<TagInfo>& base)
{
    if (!base) {
        writeAttributes(writer);
        return;
    }
    // Written unconditionally, so the diff always carries the uid, as the full write does.
    DocumentObject::writeAttributes(writer);
    if (status != base->status)
        writer.writeAttribute("status", status);
    // Written even when equal to the base. readXml resets baseKey to -1 first, so leaving it out
    // would read back as "none" instead of the base's key.
    writer.writeAttribute("baseKey", baseKey);
    if (detune != base->detune)
        writer.writeAttribute("detune", detune);
    // texts and baseTexts list the same five fields in the same order, so index i compares a field
    // with its own base value. If only comment differs, "comment" is the only text attribute
    // written.
    const std::pair<const char*, const QString*> texts[] = {
        {"dynamicLevel", &dynamicLevel}, {"playstyle", &playstyle}, {"instrument", &instrument},
        {"keywords", &keywords},         {"comment", &comment},
    };
    const QString* baseTexts[] = {&base->dynamicLevel, &base->playstyle, &base->instrument, &base->keywords,
                                  &base->comment};
    for (size_t i = 0; i < std::size(texts); ++i)
        if (*texts[i].second != *baseTexts[i])
            writer.writeAttribute(texts[i].first, xmlEscapedUtf8(*texts[i].second));
    // Both lists go out even when the tasks equal the base's; with no tasks of a kind, that
    // attribute is written from an empty text.
    writeTasks(writer);
}
