#pragma once
#include <QByteArray>
#include <QString>

#include "File/RefCount.h"

class QeltProgramDoc;
class qxParameterType;

// Engine patch text as the program converters write it: elements appended
// one after the other, numbers in the C locale. Free functions, any thread
// that owns the documents passed.

// A number with six significant figures in the shortest form ("%g").
void appendXmlNumber(QString& text, float value);
// An integer in decimal.
void appendXmlInteger(QString& text, int value);
// Bytes as UTF-8 text up to the first zero byte.
void appendXmlBytes(QString& text, const QByteArray& bytes);
// "<tag>" + value + "</tag>".
void appendXmlNumberElement(QString& text, const QString& tag, float value);
void appendXmlIntegerElement(QString& text, const QString& tag, int value);
void appendXmlTextElement(QString& text, const QString& tag, const QString& value);

// Text for an element's value or a quoted attribute: & < > ' " as entities.
QString escapeXml(const QString& text);
// "<?xml version='1.0'?><Q2Patch><Name>" + the escaped name + "</Name>".
QString patchTextHead(const QString& name);
// The program's "MultiSampleData" value: its XML compressed, in Base64;
// empty when the program writes no XML.
QByteArray embeddedProgramText(const ref_ptr<QeltProgramDoc>& program);
// Whether a scratch engine instance (default stream: 44100 Hz, 8192 frames)
// builds a patch from the text. The patch is added and destroyed with the
// instance.
bool engineAcceptsPatchText(const QString& text);

// A value written with "%f" and read back by the scale's text parser, as
// the converters put plain values onto the engine's scales.
float valueThroughText(const qxParameterType& scale, double value);
// On the level scale, -100 dB .. +12 dB.
float levelScaleValue(double dB);
// On the cutoff scale, 20 Hz .. 40 kHz.
float cutoffScaleValue(double hz);
