/*
 * Stores the first text and notifies observers on every call.
 */
#include "Doc/SequenceDoc.h"

ErrorCode SequenceDoc::_setFirstText(const QString& text)
{
    _firstText = text;
    notify(new FirstTextChangedEvent);
    return 0;
}
