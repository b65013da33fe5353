// The editor's notification factory: which codes it answers and what each
// notification does to its target.
#include "InstanceRig.h"

#include "PresetBrowserNotificationFactory.h"
#include "StringifyData.h"
#include "qxButton.h"
#include "zelFourCC.h"

#include <QFile>

#include <memory>

// Declaring PrintTo in Qt's namespace lets argument-dependent lookup find it, so gtest prints
// QString values as quoted text in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

using namespace brevando_test;

// Runs registerInstanceProcess once during static initialisation. The lambda returns 0 only so the
// call can initialise a constant.
[[maybe_unused]] const int kProcess = [] {
    registerInstanceProcess();
    return 0;
}();

// A DSP property store.
class Properties : public qxDSP {
public:
    Properties() : qxDSP(nullptr, nullptr) {}
    void* getProperty(uint32_t id, int32_t* size) override
    {
        // values[id] inserts an empty entry for an id never set, so an unknown id reads as empty.
        // An empty string gives a null pointer and size 0. Otherwise the size counts the
        // terminator, so "Beta" reports 5.
        std::string& s = values[id];
        *size = s.empty() ? 0 : int32_t(s.size() + 1);
        return s.empty() ? nullptr : s.data();
    }
    std::map<uint32_t, std::string> values;
};

QString offText(qxPushButton& b)
{
    const QString layer = b.renderOffData();
    // The marker "text[QString]=" is 14 characters long, hence the +14. The value runs to the next
    // ';', so "text[QString]=Default;" yields "Default" after unescaping.
    const int from = layer.indexOf("text[QString]=") + 14;
    return unescapeStringifyValue(layer.mid(from, layer.indexOf(';', from) - from));
}

TEST(PresetNotifications, FactoryAnswersTheNameAndThePathOnly)
{
    PresetBrowserNotificationFactory factory;
    Properties dsp;
    QObject target;
    const struct {
        int code;
        bool name, path;
    } codes[] = {{3000, true, false}, {3001, false, true}, {3002, false, false}, {0, false, false}, {-1, false, false}};
    for (const auto& c : codes) {
        SCOPED_TRACE(c.code);
        std::unique_ptr<Action> made(factory.create(&target, QString(), &dsp, c.code));
        EXPECT_EQ(dynamic_cast<PresetBrowserNotificationFactory::PartNameNotification*>(made.get()) != nullptr, c.name);
        EXPECT_EQ(dynamic_cast<PresetBrowserNotificationFactory::PathNotification*>(made.get()) != nullptr, c.path);
        if (made) {
            // Untriggering is checked only for a notification that was made, and must report
            // false.
            EXPECT_FALSE(made->untrigger());
        }
    }
}

TEST(PresetNotifications, NameSetsTheButtonsTextAndOffStateText)
{
    PresetBrowserNotificationFactory factory;
    Properties dsp;
    qxPushButton button;
    button.setRenderOffDataString("#OBJECT#RenderData:text[QString]=Default;textAlignment[Alignment]=Center;");
    std::unique_ptr<Action> name(factory.create(&button, QString(), &dsp, 3000));
    // The semicolon would end the render field if written raw. offText reading back the whole text
    // shows the value was escaped when stored.
    dsp.values[3000] = "Warm; Soft|Hall";
    EXPECT_TRUE(name->trigger());
    EXPECT_EQ(button.text(), "Warm; Soft|Hall");
    EXPECT_EQ(offText(button), "Warm; Soft|Hall");
    // An empty property empties both; another target changes nothing.
    dsp.values[3000].clear();
    EXPECT_TRUE(name->trigger());
    EXPECT_EQ(button.text(), "");
    EXPECT_EQ(offText(button), "");
    QObject other;
    // The target is not a button, and the trigger still reports true.
    std::unique_ptr<Action> stray(factory.create(&other, QString(), &dsp, 3000));
    EXPECT_TRUE(stray->trigger());
}

TEST(PresetNotifications, PathMakesThePresetTheBrowsersCurrentItem)
{
    Instance in;
    in.plugin->queryInterface(zel::kDSPInterfaceId);
    PresetFiles presets(*in.object->getPresetController()->getPresetBrowser(), {{"Alpha", {0.5f}}, {"Beta", {0.5f}}});
    PresetBrowser& browser = presets.browser;
    PresetBrowserNotificationFactory factory;
    Properties dsp;
    std::unique_ptr<Action> path(factory.create(&browser, QString(), &dsp, 3001));
    EXPECT_TRUE(path->trigger()) << "an empty property changes nothing";
    EXPECT_EQ(browser.currentItem(0), -1);
    dsp.values[3001] = "Beta";
    EXPECT_TRUE(path->trigger());
    EXPECT_EQ(browser.currentItem(0), 1);
}

} // namespace
