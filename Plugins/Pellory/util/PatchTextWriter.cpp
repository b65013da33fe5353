/*
 * Builds engine patch text by appending to a string, and checks the result. Small appenders write
 * numbers, integers, zero-terminated bytes and whole elements, escapeXml and patchTextHead start a
 * patch safely from any name, and embeddedProgramText nests a program's XML through the
 * ProgramText encoding. engineAcceptsPatchText is the final check. The scale helpers turn plain dB
 * or Hz values into engine parameter values by printing each one and parsing it back through the
 * scale.
 */
#include "PatchTextWriter.h"

#include "ProgramText.h"
#include "Q2Instance.h"
#include "Q2Patch.h"
#include "Doc/DocumentObject.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "qxParameterType.h"
#include "zelNumberText.h"
#include "zelStreamInfo.h"

void appendXmlNumber(QString& text, float value)
{
    // The float is widened to double for the vararg format, so "%g" prints its six significant
    // figures, for example 0.123456789f as "0.123457" and 0.00001f as "1e-05".
    text += QString::fromStdString(zel::formatC("%g", double(value)));
}

void appendXmlInteger(QString& text, int value) { text += QString::number(value); }

void appendXmlBytes(QString& text, const QByteArray& bytes)
{
    // Without a zero byte, indexOf returns -1 and the whole array is used.
    const int end = bytes.indexOf('\0');
    text += QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
}

void appendXmlNumberElement(QString& text, const QString& tag, float value)
{
    text += '<' + tag + '>';
    appendXmlNumber(text, value);
    text += "</" + tag + '>';
}

void appendXmlIntegerElement(QString& text, const QString& tag, int value)
{
    text += '<' + tag + '>' + QString::number(value) + "</" + tag + '>';
}

void appendXmlTextElement(QString& text, const QString& tag, const QString& value)
{
    text += '<' + tag + '>' + value + "</" + tag + '>';
}

QString escapeXml(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Works per UTF-16 unit: surrogate halves match no case and are copied unchanged. The reserve
    // is only a lower bound when entities make the text grow.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

QString patchTextHead(const QString& name)
{
    return "<?xml version='1.0'?><Q2Patch><Name>" + escapeXml(name) + "</Name>";
}

QByteArray embeddedProgramText(const ref_ptr<QeltProgramDoc>& program)
{
    // A null program and a program whose XML is empty both give an empty result.
    return program ? encodeProgramText(saveXMLtoMemory(program)) : QByteArray();
}

bool engineAcceptsPatchText(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    qxStreamInfo info;
    // The instance is built over a default stream description and prepared before createPatch.
    // Only whether a patch comes back is checked, and the patch then belongs to the instance,
    // which is destroyed on return.
    Zel::Q2::Q2Instance instance(nullptr, &info);
    instance.prepare(&info);
    Zel::Q2::Q2Patch* patch = instance.createPatch(bytes.constData(), uint32_t(bytes.size()));
    if (!patch)
        return false;
    instance.addPatch(patch);
    return true;
}

float valueThroughText(const qxParameterType& scale, double value)
{
    // "%f" prints six decimals, for example 1000.0 as "1000.000000", so the result is whatever the
    // scale's own text parser makes of that string.
    return scale.getValueFromText(zel::formatC("%f", value).c_str(), 0.0f);
}

float levelScaleValue(double dB)
{
    // Built once on the first call. The value is rounded to float first, so a double input gives
    // the same result as the float it would be stored as.
    static const qxParameterTypedB scale("%.1f", "dB", -100.0f, 12.0f, "-inf");
    return valueThroughText(scale, double(float(dB)));
}

float cutoffScaleValue(double hz)
{
    static const qxParameterTypeExp scale(20.0f, 40000.0f, "Hz", nullptr);
    return valueThroughText(scale, double(float(hz)));
}
