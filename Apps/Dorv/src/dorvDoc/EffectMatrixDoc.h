#pragma once
#include <boost/container/flat_map.hpp>
#include <cstdint>

#include "Doc/SampleBaseObject.h"

// Posted by a matrix after every change of its points, with the position and
// the value given to setPoint (negative for a removal).
class EffectMatrixParamChangedEvent : public Event {
public:
    EffectMatrixParamChangedEvent(int32_t key, int32_t expression, float value)
        : key(key), expression(expression), value(value)
    {
    }
    int32_t key;
    int32_t expression;
    float value;
};

// The automation of one effect parameter: points over key (0..127) and
// expression (0..127) that give the parameter a value in 0..1 for the key
// group and layer being rendered. Used on the editing thread or the thread
// that owns an export; takes no lock.
class EffectMatrixDoc : public SampleBaseObject {
public:
    // How the value is looked up.
    enum Automation : int32_t { Off = 0, ByKey = 1, ByKeyAndExpression = 2 };
    // How positions without a point get their value.
    enum Interpolation : int32_t { DefaultValue = 0, NearestBelow = 1, Linear = 2, Exponential = 3, Logarithmic = 4 };

    const char* elementName() const override { return "EffectMatrixDoc"; }
    // "uid", "automation", "interpolation", "default", "factor", "offset",
    // then "iPoints" with the points as "key,expression,value|" text.
    void writeAttributes(XmlWriter& writer) override;
    // automation and interpolation read 0 when absent; the points are set one
    // by one (each posts its event) up to the first part that does not parse.
    void readXml(const Zel::Q2::XmlNode* element) override;

    // rawValue scaled about the mean by factor, plus offset, limited to 0..1
    // (NaN gives 0).
    float valueAt(int32_t key, int32_t expression);
    float rawValue(int32_t key, int32_t expression) const;
    // The staircase: the point at or below in key, then at or below in
    // expression; the default where there is none.
    float nearestLowerValue(int32_t key, int32_t expression) const;
    // The average raw value over the keys (and expressions), cached.
    float mean();

    // value >= 0 sets a point, a negative value (or NaN) removes one. Posts
    // EffectMatrixParamChangedEvent on every change. Answers 0.
    ErrorCode setPoint(int32_t key, int32_t expression, float value);
    bool hasPoint(int32_t key, int32_t expression) const;
    bool hasPoints() const { return !_points.empty(); }

    // Copies the settings and sets every point on target (a new matrix when
    // empty); target's other points stay.
    ref_ptr<EffectMatrixDoc> copyTo(ref_ptr<EffectMatrixDoc> target) const;
    // Settings and points; the cached mean is not compared.
    bool isEqual(const EffectMatrixDoc& other) const;

    int32_t automation = Off;
    float defaultValue = 0.0f;
    float offset = 0.0f;
    float factor = 1.0f;
    int32_t interpolation = Linear;

private:
    using Row = boost::container::flat_map<uint32_t, float>;
    using Points = boost::container::flat_map<uint32_t, Row>;

    float curve(float v) const;
    static void readPointText(const Zel::Q2::XmlNode* element, void* matrix);

    Points _points;
    float _mean = -1.0f; // -1: not computed
};
