#pragma once
#include <QString>

class QTextStream;

// Objects written to and read from one line of text:
//   "#OBJECT#" class ":" { key "[" type "]=" value ";" }   entries of the object
//   "#INFO:" { key "[" type "]=" value ";" }                news of its surroundings
//   "#COMMAND:" { command ";" }                             commands
// Free-text values are escaped ("|" -> "||", then ";" -> "|c"). GUI thread.
class StringifyData {
public:
    virtual ~StringifyData() = default;

    // Latin-1 class name of the object strings.
    virtual const char* getClassName() const = 0;
    // "#OBJECT#" class ":"; subclasses append their entries.
    virtual QString toString() const;
    // Applies each entry, info entry or command. -1 when the text has no
    // accepted prefix (nothing is changed); else the index just after the
    // last ";" that ended a piece (a last piece without ";" is ignored).
    // Without withPrefix the text is a bare entry list.
    virtual int fromString(const QString& text, bool withPrefix);
    // One well-formed entry: trimmed key and type, a read-only stream over the
    // unescaped value. True when the key is known.
    virtual bool setEntry(const QString& key, const QString& type, QTextStream& value);
    virtual bool setInfo(const QString& key, const QString& type, QTextStream& value);
    // One command piece, unchanged.
    virtual bool runCommand(const QString& command);
};

// "|" -> "||", then ";" -> "|c".
QString escapeStringifyValue(const QString& value);
// The reverse: "|c" -> ";", "||" -> "|"; any other "|" stays.
QString unescapeStringifyValue(const QString& value);
