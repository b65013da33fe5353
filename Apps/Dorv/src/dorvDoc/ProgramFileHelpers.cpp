/*
 * Small text and file helpers for program documents: a name-to-value map stored as a one-level XML
 * text, scans of a clip's region files for placeholder names and sample width, a byte-by-byte read
 * of an XML file's first element name, and comma-separated number lists read and written with the
 * zel number-text routines. The functions keep no state and do not call each other. The two clip
 * scans share one region walk that skips a region when it or its file is null.
 */
#include "dorvDoc/ProgramFileHelpers.h"

#include <QDomDocument>
#include <QFile>
#include <algorithm>
#include <cctype>
#include <cmath>

#include "Doc/ClipDoc.h"
#include "File/AudioFile.h"
#include "zelNumberText.h"

QString writeValueMap(const QVariantHash& map)
{
    QDomDocument document("DBValueMap");
    QDomElement root = document.createElement("DBValueMap");
    document.appendChild(root);
    // Sorted keys: a hash's own order differs from run to run.
    QStringList keys = map.keys();
    keys.sort();
    for (const QString& key : keys) {
        QDomElement entry = document.createElement(key);
        entry.appendChild(document.createTextNode(map.value(key).toString()));
        root.appendChild(entry);
    }
    // Indented one space per level; readValueMap reads back only element children, so the layout
    // does not matter.
    return document.toString(1);
}

bool readValueMap(QVariantHash& map, const QString& text)
{
    map.clear();
    if (text.isEmpty())
        return true;
    QDomDocument document;
    // A parse failure answers false with the map already emptied by the clear above.
    if (!document.setContent(text))
        return false;
    for (QDomNode node = document.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        // Non-element children are skipped. A repeated tag name keeps the last value, since insert
        // replaces.
        if (!element.isNull())
            map.insert(element.tagName(), element.text());
    }
    return true;
}

namespace {
template <class F>
void forEachFile(const ClipDoc& clip, F&& f)
{
    // A null region, or a region whose file is null, is passed over.
    for (int32_t i = 0; i < clip.RegionCount(); ++i)
        if (AudioFile* file = clip.Region(i) ? clip.Region(i)->file : nullptr)
            f(*file);
}
} // namespace

int32_t countAlgFiles(const ClipDoc& clip)
{
    int32_t count = 0;
    forEachFile(clip, [&count](AudioFile& file) {
        const QByteArray& name = file.Name();
        if (name.size() >= 4 && (name.endsWith(".alg") || name.endsWith(".ALG")))
            ++count;
    });
    return count;
}

int32_t maxSampleBits(const ClipDoc& clip)
{
    int32_t bytes = 0;
    forEachFile(clip, [&bytes](AudioFile& file) {
        const int8_t code = file.Format().sampleFormat;
        // Example: files with sample formats 1 and 5 give max(2, 4) = 4 bytes, so 32 bits.
        bytes = std::max(bytes, code >= 0 && code <= 2 ? code + 1 : 4);
    });
    return 8 * bytes;
}

QString xmlRootElementName(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Outside: between markup, where only blanks are allowed. Bracket: just after '<'. Markup:
    // inside a '<?…>' or '<!…>' part, skipped up to '>'. Name: collecting the element name.
    // Example: '<?xml version="1.0"?> <Root a="1">' goes Bracket, then Markup on '?', Outside at
    // '>', Bracket, then Name from 'R', and answers "Root" at the blank.
    enum { Outside, Bracket, Markup, Name } state = Outside;
    QByteArray name;
    char c = 0;
    while (file.getChar(&c)) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (state) {
        case Outside:
            if (c == '<')
                state = Bracket;
            else if (!std::isspace(u))
                return QString();
            break;
        case Bracket:
            // Only a letter or digit starts a name. A blank after '<' keeps waiting; any other
            // sign, such as '?' or '!', makes it markup.
            if (std::isalnum(u)) {
                name += c;
                state = Name;
            } else if (!std::isspace(u)) {
                state = Markup;
            }
            break;
        case Markup:
            if (c == '>')
                state = Outside;
            break;
        case Name:
            // Only a blank or '>' ends the name, so '/' and ':' become part of it.
            if (std::isspace(u) || c == '>')
                return QString::fromUtf8(name);
            name += c;
            break;
        }
    }
    return QString();
}

std::vector<double> parseNumberList(const QString& text, size_t most)
{
    std::vector<double> values;
    if (text.isEmpty())
        return values;
    const QStringList parts = text.split(',');
    // Stops after `most` values, or at the first part that does not parse or is not finite,
    // keeping what came before. Example: "1,2,x,4" gives {1, 2}.
    for (int i = 0; i < parts.size() && values.size() < most; ++i) {
        double value = 0.0;
        if (!zel::parseDouble(parts[i].toStdString(), value) || !std::isfinite(value))
            break;
        values.push_back(value);
    }
    return values;
}

QByteArray numberListText(const double* values, size_t count)
{
    QByteArray text;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            text += ',';
        // Written with "%g", which by printf rules keeps six significant digits.
        text += QByteArray::fromStdString(zel::formatC("%g", values[i]));
    }
    return text;
}
