/*
 * Stores the text unchanged; the base untrigger does nothing and returns false.
 */
#include "Action.h"

void Action::setText(const QString& text) { _text = text; }
QString Action::text() const { return _text; }
bool Action::untrigger() { return false; }
