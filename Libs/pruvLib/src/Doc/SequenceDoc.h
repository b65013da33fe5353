#pragma once
#include <QString>

#include "Doc/DocumentObject.h"

class FirstTextChangedEvent : public Event {};

// A sequence, as far as the commands know it: a uid and a first text.
// Written as "Sequence".
class SequenceDoc : public DocumentObject {
public:
    const char* elementName() const override { return "Sequence"; }

    const QString& FirstText() const { return _firstText; }
    // Stores the text and sends FirstTextChangedEvent, changed or not.
    ErrorCode _setFirstText(const QString& text);

private:
    QString _firstText;
};
