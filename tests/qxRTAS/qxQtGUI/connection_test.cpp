// A parameter connection binds whatever value members a widget has, writes
// the widget's values, converts texts and stops writing once the DSP is gone.

#include "ParameterConnection.h"
#include "Q2ObserverChain.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "Q2VoiceManager.h"
#include "ToolkitFixtures.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace connection_test {

using namespace toolkittest;

namespace {

// Builds the parameter handle that ParameterConnection binds.
qxDSP::qxParameter param(qxDSP* dsp, int32_t index) { return qxDSP::qxParameter(dsp, index); }

// A widget without valueChanged(double) still receives its value and default at construction, but
// nothing from it writes to the DSP.
TEST(Connection, AWidgetWithoutValueChangedShowsButNeverWrites)
{
    TestDSP dsp("D");
    dsp.setParameter(kAmount, 0.4f);
    DisplayWidget widget;
    ParameterConnection c(&widget, param(&dsp, kAmount));
    int changes = 0;
    QObject::connect(&c, &ParameterConnection::signalValueChange, [&] { ++changes; });
    // The expected values are float literals widened to double, matching the DSP's float
    // parameters.
    EXPECT_EQ(widget.values, std::vector<double>{0.4f});
    EXPECT_EQ(widget.defaults, std::vector<double>{0.5f});
    Q_EMIT widget.valueChanged(1); // another signature: not connected
    EXPECT_FLOAT_EQ(dsp.getParameter(kAmount), 0.4f);
    EXPECT_EQ(changes, 0);
}

TEST(Connection, InitialValuesFollowTheParameter)
{
    struct Case {
        int32_t index;
        std::vector<double> values;
        std::vector<double> offsets;
        std::vector<double> defaults;
    };
    const Case cases[] = {
        {kOffsetRow, {0.5f}, {0.125f}, {0.5f}}, // continuous with an offset
        {kMode, {0.0f}, {}, {0.0f}},            // stepped: the offset is not asked for
        {kPlain, {0.25f}, {}, {0.25f}},         // no type, no offset
        {qxMuteIndex, {0.0f}, {}, {0.0f}},      // fixed descriptor
    };
    // Each case uses a fresh DSP and widget, so the vectors hold only what the construction sent.
    for (const Case& k : cases) {
        TestDSP dsp("D");
        FullWidget widget;
        ParameterConnection c(&widget, param(&dsp, k.index));
        EXPECT_EQ(widget.values, k.values) << k.index;
        EXPECT_EQ(widget.offsets, k.offsets) << k.index;
        EXPECT_EQ(widget.defaults, k.defaults) << k.index;
        EXPECT_TRUE(widget.automation.empty());
        // Nothing is sent for automation at construction; each setAutomationState emission arrives
        // once.
        Q_EMIT c.setAutomationState(2);
        EXPECT_EQ(widget.automation, std::vector<int>{2}) << "setAutomationState reaches setAutomation";
    }
}

// A widget gesture is forwarded in order; the DSP value is read inside the slot, so the DSP is
// already written when signalValueChange fires.
TEST(Connection, WidgetValuesAndGesturesPassThrough)
{
    TestDSP dsp("D");
    FullWidget widget;
    ParameterConnection c(&widget, param(&dsp, kAmount));
    std::vector<std::string> seen;
    QObject::connect(&c, &ParameterConnection::signalBeginValueChange, [&] { seen.push_back("begin"); });
    QObject::connect(&c, &ParameterConnection::signalValueChange, [&] {
        seen.push_back("value " + std::to_string(dsp.getParameter(kAmount)));
    });
    QObject::connect(&c, &ParameterConnection::signalEndValueChange, [&] { seen.push_back("end"); });
    QObject::connect(&c, &ParameterConnection::signalContextMenuRequested,
                     [&](QPoint p) { seen.push_back("menu " + std::to_string(p.x())); });
    QObject::connect(&c, &ParameterConnection::signalDisplayValueRequested, [&] { seen.push_back("display"); });
    QObject::connect(&c, &ParameterConnection::stateChanged, [&] { seen.push_back("state"); });

    Q_EMIT widget.beginValueChange();
    Q_EMIT widget.valueChanged(0.75);
    Q_EMIT widget.endValueChange();
    Q_EMIT widget.contextMenuRequested(QPoint(7, 8));
    Q_EMIT widget.displayValueRequested();
    Q_EMIT widget.stateChanged();
    EXPECT_EQ(seen, (std::vector<std::string>{"begin", "value 0.750000", "end", "menu 7", "display", "state"}));
    EXPECT_EQ(widget.values.size(), 1u) << "the widget's own change is not sent back by the connection";
}

TEST(Connection, TextsComeFromTheValueType)
{
    TestDSP dsp("D");
    FullWidget level, mute, solo, plain;
    ParameterConnection c1(&level, param(&dsp, kLevel));
    ParameterConnection c2(&mute, param(&dsp, qxMuteIndex));
    ParameterConnection c3(&solo, param(&dsp, qxSoloIndex));
    ParameterConnection c4(&plain, param(&dsp, kPlain));

    // %n is the name and %v and %u are value and unit; for level, 1.0 reads as 0.0 dB, and for
    // plain, 0.5 reads as 50 %.
    EXPECT_EQ(level.askText("%n: %v %u", 1.0).toStdString(), "Level: 0.0 dB");
    EXPECT_EQ(mute.askText("%n=%v", 1.0).toStdString(), "Mute/Bypass=On");
    EXPECT_EQ(mute.askText("%N %v", 0.0).toStdString(), "Mute/Bypass Off");
    EXPECT_EQ(solo.askText("%n", 0.0).toStdString(), "Solo");
    EXPECT_EQ(plain.askText("%v", 0.5).toStdString(), "50 %");

    // Typed decibels map back as 10^(dB/40) in float, so -20 gives 10^-0.5, about 0.316.
    EXPECT_DOUBLE_EQ(level.askValue("-20", 0.0), double(std::pow(10.0f, -20.0f / 40.0f)));
    EXPECT_DOUBLE_EQ(mute.askValue("on", 0.0), 1.0);
    EXPECT_DOUBLE_EQ(mute.askValue("off", 1.0), 0.0);
    // unreadable text keeps the DSP's current value
    dsp.setParameter(kLevel, 0.3f);
    EXPECT_DOUBLE_EQ(level.askValue("loud", 0.9), double(0.3f));
    // no value type: the widget's value is left alone
    EXPECT_DOUBLE_EQ(plain.askValue("40", 0.9), 0.9);
    // text beyond Latin-1 becomes "?" and does not read
    EXPECT_DOUBLE_EQ(level.askValue(QString::fromUtf8("\xe2\x88\x92" "6"), 0.9), double(0.3f));
}

// The DSP is heap-allocated because release() destroys it while the connections still exist.
TEST(Connection, AfterTheDSPsReleaseNothingIsWritten)
{
    auto* dsp = new TestDSP("D");
    FullWidget widget, mute;
    ParameterConnection c(&widget, param(dsp, kLevel));
    ParameterConnection m(&mute, param(dsp, qxMuteIndex));
    int changes = 0;
    QObject::connect(&c, &ParameterConnection::signalValueChange, [&] { ++changes; });
    dsp->release();
    EXPECT_EQ(c.getDSP(), nullptr);
    // The widget's value is still announced through signalValueChange, but no DSP is written.
    Q_EMIT widget.valueChanged(0.5); // must not touch the deleted DSP
    EXPECT_EQ(changes, 1) << "the gesture still goes out";
    // With no DSP, name and value read as placeholders, and typed text returns the widget's own
    // value, 0.7.
    EXPECT_EQ(widget.askText("%n %v", 1.0).toStdString(), "-- -");
    EXPECT_DOUBLE_EQ(widget.askValue("-6", 0.7), 0.7);
    EXPECT_EQ(mute.askText("%v", 1.0).toStdString(), "On") << "pseudo indices keep their fixed descriptor";
    EXPECT_DOUBLE_EQ(mute.askValue("on", 0.0), 1.0);
}

// A part of a real patch: typed text is read against the patch's value.
qxDSP* makePart(qxDSP* parent, qxStreamInfo*) { return new TestDSP("Part", parent); }

TEST(Connection, APartsTextIsReadAgainstThePatchsValue)
{
    using namespace Zel::Q2;
    // The probe type is registered so that the XML part below is built by makePart as a TestDSP.
    Q2Factory::registerAll();
    Q2Factory::registerClass("ToolkitProbe", &makePart, Q2Factory::Effect);
    qxStreamInfo info;
    auto voices = std::make_unique<Q2VoiceManager>();
    auto* patch = new Q2Patch(nullptr, &info, nullptr, voices.get(), nullptr);
    const std::string xml = "<Q2Part Type=\"ToolkitProbe\"/>";
    ASSERT_TRUE(patch->insertPartFromXml(0, xml.c_str(), int32_t(xml.size()), false));
    auto* part = dynamic_cast<TestDSP*>(patch->getPart(0));
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(patch->getPartIndex(part), 0);
    ASSERT_EQ(part->getParent(), static_cast<zel::INode*>(patch));

    // The patch stores 0.2 while the part holds 0.9; unreadable text falls back to the patch's
    // 0.2, not the part's value.
    patch->setPartParameterAt(0, kAmount, 0.2f);
    part->setParameter(kAmount, 0.9f); // the part itself now differs from the patch's view
    FullWidget widget;
    ParameterConnection c(&widget, param(part, kAmount));
    EXPECT_DOUBLE_EQ(widget.askValue("unreadable", 0.0), double(0.2f));
    EXPECT_DOUBLE_EQ(widget.askValue("30", 0.0), double(0.3f));

    // Outside a patch the DSP's own value counts.
    TestDSP loose("Loose");
    loose.setParameter(kAmount, 0.6f);
    FullWidget other;
    ParameterConnection c2(&other, param(&loose, kAmount));
    EXPECT_DOUBLE_EQ(other.askValue("unreadable", 0.0), double(0.6f));
    // The patch was created with new, so it is released at the end.
    patch->release();
}

} // namespace

} // namespace connection_test
