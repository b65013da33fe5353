/*
 * Looks up an automated parameter value for a (key, expression) position from a sparse two-level
 * map of points, where key rows hold expression-to-value entries, and reads and writes those
 * points as text. rawValue chooses by automation mode: ByKey interpolates between the nearest key
 * rows using each row's lowest-expression value, while ByKeyAndExpression takes an exact point or
 * falls back by interpolation mode. valueAt then scales the result about a cached mean and adds
 * the offset. Every point change through setPoint clears that cache, and readXml clears it after
 * reading settings. Rows are never left empty, since setPoint erases a row once its last point is
 * removed.
 */
#include "dorvDoc/EffectMatrixDoc.h"

#include <QStringList>
#include <cmath>

#include "zelNumberText.h"

namespace {

// 1/9 in single precision; maps the exponential curve's 9 back to 1.
constexpr float kNinth = 0.11111111f;

// Maps 0 to 0 and 1 to 1 on a curve that rises slowly at first; e.g. 0.5 gives (3.162 − 1) / 9 ≈
// 0.24.
float exponentialCurve(float v) { return (std::pow(10.0f, v) - 1.0f) * kNinth; }
// Maps 0 to 0 and 1 to 1 on a curve that rises fast at first; e.g. 0.5 gives 0.4055 / 0.6931 ≈
// 0.585.
float logarithmicCurve(float v) { return float(std::log(double(v) + 1.0) / 0.6931471805599453); }

} // namespace

// Any mode other than Exponential takes the logarithmic curve; rawValue only calls this with
// Exponential or Logarithmic.
float EffectMatrixDoc::curve(float v) const
{
    return interpolation == Exponential ? exponentialCurve(v) : logarithmicCurve(v);
}

float EffectMatrixDoc::rawValue(int32_t key, int32_t expression) const
{
    // The unsigned casts turn a negative key or expression into a huge number, so the single > 127
    // test also sends negatives to the default; e.g. key -1 becomes 4294967295.
    const uint32_t x = uint32_t(key);
    const uint32_t y = uint32_t(expression);
    if (x > 127 || y > 127)
        return defaultValue;
    if (automation == ByKey) {
        // lower_bound gives the first row at or above the key; an exact row answers with its
        // lowest-expression value, which exists because rows are sorted and never empty.
        auto hi = _points.lower_bound(x);
        if (hi != _points.end() && hi->first == x)
            return hi->second.begin()->second;
        // Without a row below, the ramp starts at key 0 with the default value; without one above,
        // it ends at key 128 with the default, so values fade toward defaultValue beyond the
        // outermost points.
        uint32_t xlo = 0;
        float vlo = defaultValue;
        if (hi != _points.begin()) {
            auto lo = std::prev(hi);
            xlo = lo->first;
            vlo = lo->second.begin()->second;
        }
        uint32_t xhi = 128;
        float vhi = defaultValue;
        if (hi != _points.end()) {
            xhi = hi->first;
            vhi = hi->second.begin()->second;
        }
        if (interpolation == NearestBelow)
            return vlo;
        // DefaultValue, or any unknown mode, ignores the neighbours entirely.
        if (interpolation < Linear || interpolation > Logarithmic)
            return defaultValue;
        // Here xlo ≤ x < xhi, so the divisor is never zero; e.g. rows at 20 (0.2) and 60 (0.6)
        // give key 40 the value 0.2 + 20 × 0.4 / 40 = 0.4.
        const float v = vlo + float(x - xlo) * (vhi - vlo) / float(xhi - xlo);
        // Exponential and Logarithmic bend the linearly interpolated value, not the endpoints.
        return interpolation == Linear ? v : curve(v);
    }
    if (automation == ByKeyAndExpression) {
        if (auto k = _points.find(x); k != _points.end())
            if (auto p = k->second.find(y); p != k->second.end())
                return p->second;
        // Without an exact point, Linear falls to the default case like DefaultValue, while
        // Exponential and Logarithmic give the curved default.
        switch (interpolation) {
        case NearestBelow:
            return nearestLowerValue(key, expression);
        case Exponential:
        case Logarithmic:
            return curve(defaultValue);
        default:
            return defaultValue;
        }
    }
    return defaultValue;
}

float EffectMatrixDoc::nearestLowerValue(int32_t key, int32_t expression) const
{
    const uint32_t y = uint32_t(expression);
    // upper_bound then prev finds the last row at or below the key, and only that row is searched;
    // e.g. rows 5 {0: 0.9} and 10 {50: 0.3} give key 12, expression 20 the default, not 0.9.
    auto k = _points.upper_bound(uint32_t(key));
    if (k == _points.begin())
        return defaultValue;
    const Row& row = std::prev(k)->second;
    auto p = row.upper_bound(y);
    if (p == row.begin())
        return defaultValue;
    return std::prev(p)->second;
}

float EffectMatrixDoc::mean()
{
    if (automation == Off || _points.empty()) {
        _mean = defaultValue;
        return _mean;
    }
    // ByKey ignores the expression, so it averages the 128 values at expression 0; the other modes
    // average all 128 × 128 = 16384 positions.
    const int32_t expressions = automation == ByKey ? 1 : 128;
    float sum = 0.0f;
    for (int32_t i = 0; i < 128; ++i)
        for (int32_t j = 0; j < expressions; ++j)
            sum += rawValue(i, j);
    // Stored so that valueAt skips these lookups until a point or setting changes.
    _mean = sum / float(128 * expressions);
    return _mean;
}

float EffectMatrixDoc::valueAt(int32_t key, int32_t expression)
{
    float v = rawValue(key, expression);
    // With the default factor of 1 the mean is never needed, so it is never computed.
    if (factor != 1.0f) {
        // A negative cache means not computed; e.g. raw 0.8, mean 0.5 and factor 2 give (0.8 −
        // 0.5) × 2 + 0.5 = 1.1, which the clamp below brings to 1.
        const float m = _mean >= 0.0f ? _mean : mean();
        v = (v - m) * factor + m;
    }
    v += offset;
    return v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
}

ErrorCode EffectMatrixDoc::setPoint(int32_t key, int32_t expression, float value)
{
    const uint32_t x = uint32_t(key);
    const uint32_t y = uint32_t(expression);
    auto k = _points.find(x);
    if (value >= 0.0f) {
        bool added = false;
        if (k == _points.end()) {
            k = _points.emplace(x, Row()).first;
            added = true;
        }
        auto p = k->second.find(y);
        // Rewriting an existing point with the same value returns early, without clearing the mean
        // or posting an event.
        if (!added && p != k->second.end() && p->second == value)
            return 0;
        // operator[] adds the expression when it is absent or overwrites its value.
        k->second[y] = value;
    } else {
        if (k == _points.end())
            return 0;
        // When the row exists but has no point at this expression, erase removes nothing, yet the
        // mean is still cleared and the event still posted.
        k->second.erase(y);
        // Dropping an emptied row keeps every row non-empty, which the begin() lookups in rawValue
        // rely on.
        if (k->second.empty())
            _points.erase(k);
    }
    _mean = -1.0f;
    notify(new EffectMatrixParamChangedEvent(key, expression, value));
    return 0;
}

bool EffectMatrixDoc::hasPoint(int32_t key, int32_t expression) const
{
    auto k = _points.find(uint32_t(key));
    return k != _points.end() && k->second.count(uint32_t(expression)) != 0;
}

ref_ptr<EffectMatrixDoc> EffectMatrixDoc::copyTo(ref_ptr<EffectMatrixDoc> target) const
{
    if (!target)
        target = new EffectMatrixDoc;
    target->defaultValue = defaultValue;
    target->factor = factor;
    target->offset = offset;
    // The cached mean is copied first; setPoint clears it again whenever it changes a point on
    // target.
    target->_mean = _mean;
    target->automation = automation;
    target->interpolation = interpolation;
    // Points go through setPoint, so target posts one event per changed point and keeps its own
    // points at other positions.
    for (const auto& [x, row] : _points)
        for (const auto& [y, v] : row)
            target->setPoint(int32_t(x), int32_t(y), v);
    return target;
}

bool EffectMatrixDoc::isEqual(const EffectMatrixDoc& other) const
{
    // Since the row counts match, finding every row of this matrix in other with the same size and
    // equal values proves equality without a reverse pass.
    if (_points.size() != other._points.size() || defaultValue != other.defaultValue ||
        automation != other.automation || interpolation != other.interpolation || factor != other.factor ||
        offset != other.offset)
        return false;
    for (const auto& [x, row] : _points) {
        auto k = other._points.find(x);
        if (k == other._points.end() || k->second.size() != row.size())
            return false;
        for (const auto& [y, v] : row) {
            auto p = k->second.find(y);
            if (p == k->second.end() || p->second != v)
                return false;
        }
    }
    return true;
}

void EffectMatrixDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    writer.writeAttribute("automation", automation);
    writer.writeAttribute("interpolation", interpolation);
    writer.writeAttribute("default", double(defaultValue));
    writer.writeAttribute("factor", double(factor));
    writer.writeAttribute("offset", double(offset));
    // Every stored point is written, those of value 0 too: the reader takes
    // them, and a matrix must come back as it was saved.
    std::string text;
    // Each point becomes "key,expression,value|"; e.g. key 60, expression 0, value 0.6 gives
    // "60,0,0.6|", and an empty matrix writes an empty value.
    for (const auto& [x, row] : _points)
        for (const auto& [y, v] : row)
            text += zel::formatC("%u,%u,%g|", x, y, double(v));
    writer.startElement("iPoints");
    writer.writeAttribute("value", QByteArray::fromStdString(text));
    writer.endElement();
}

void EffectMatrixDoc::readPointText(const Zel::Q2::XmlNode* element, void* matrix)
{
    auto* self = static_cast<EffectMatrixDoc*>(matrix);
    int32_t idx = 0;
    QString text;
    const XML::Handler table[] = {
        XML::Handler::int32("idx", &idx),
        XML::Handler::call("value", &readTextValue, &text),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, self);
    // The trailing '|' leaves an empty last part, which ends the loop; a malformed part also ends
    // it, keeping the points read before it.
    for (const QString& part : text.split('|')) {
        if (part.isEmpty())
            break;
        const QStringList pieces = part.split(',');
        long long x = 0;
        long long y = 0;
        float v = 0.0f;
        if (pieces.size() < 3 || !zel::parseInt(pieces[0].toStdString(), x) ||
            !zel::parseInt(pieces[1].toStdString(), y) || !zel::parseFloat(pieces[2].toStdString(), v))
            break;
        // Going through setPoint means a negative value read here removes a point instead of
        // storing one, and points already in this matrix at other positions stay.
        self->setPoint(int32_t(x), int32_t(y), v);
    }
}

void EffectMatrixDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // Only automation and interpolation are reset; defaultValue, factor, offset and the existing
    // points keep their current values when the element lacks them.
    automation = Off;
    interpolation = DefaultValue;
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::int32("automation", &automation),
        XML::Handler::int32("interpolation", &interpolation),
        XML::Handler::float32("default", &defaultValue),
        XML::Handler::float32("factor", &factor),
        XML::Handler::float32("offset", &offset),
        XML::Handler::call("iPoints", &EffectMatrixDoc::readPointText, this),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    // Settings may have changed without any setPoint call, so the cached mean is cleared
    // explicitly.
    _mean = -1.0f;
}
