#pragma once
#include <QString>

// The engine patch text of an EXS instrument, or an empty text; errorText
// (when given) gets the reader's messages. Not supported yet: logs one line
// naming the file and the type, answers an empty text and "not supported
// yet".
QString convertEXSToPatch(const QString& exsPath, QString* errorText);
