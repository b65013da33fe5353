#pragma once
#include <QString>

// Asks a widget's owner for the text of a value.
class ValueStringRequester {
public:
    virtual ~ValueStringRequester() = default;
    virtual QString requestValueString(QString format, double value) = 0;
};

// A value 0..1 as text. The format is copied except for directives:
//   "%" [ "+" | "." int | "*" scale | "<" upper | ">" lower ]... conversion
// with conversions "%", "d" (decibels), "f" (frequency, exponential), "l"
// (linear) and "n", "N", "t", "u", "v" (asked of requester, kept without
// one). A malformed directive stays as written.
QString formatValueText(const QString& format, double value, ValueStringRequester* requester);
