#pragma once
// The Qt application of a test program, shared by its tests. A test names
// the start-up it needs (a function that makes the application): the first
// test to name it makes the application, later tests that name the same
// start-up get that one, and a test that names another gets a new one after
// the present one is deleted. A test that needs the process without an
// application (to run the product's start-up itself, to be a host with its
// own application, or to start Qt on another platform or scale) holds a
// NoApplicationScope. Whenever an application goes, what Qt keeps for the
// process beyond it is put back as it was when the program first asked for
// an application or a scope: the application attributes and Qt's
// environment variables (a program may set them before main). Header only;
// the test's thread.

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QPointer>

#include <array>
#include <cstddef>
#include <optional>

namespace zeltest {

namespace sharedapp {

// What outlives an application object.
class QtProcessState {
public:
    static QtProcessState current()
    {
        QtProcessState state;
        for (int a = 0; a < Qt::AA_AttributeCount; ++a)
            state._attributes[size_t(a)] = QCoreApplication::testAttribute(Qt::ApplicationAttribute(a));
        for (size_t i = 0; i < kVariables.size(); ++i)
            if (qEnvironmentVariableIsSet(kVariables[i]))
                state._variables[i] = qgetenv(kVariables[i]);
        return state;
    }

    // Only while no application exists: some attributes are read at its start.
    void restore() const
    {
        for (int a = 0; a < Qt::AA_AttributeCount; ++a)
            if (QCoreApplication::testAttribute(Qt::ApplicationAttribute(a)) != _attributes[size_t(a)])
                QCoreApplication::setAttribute(Qt::ApplicationAttribute(a), _attributes[size_t(a)]);
        for (size_t i = 0; i < kVariables.size(); ++i) {
            if (_variables[i])
                qputenv(kVariables[i], *_variables[i]);
            else
                qunsetenv(kVariables[i]);
        }
    }

private:
    static constexpr std::array<const char*, 5> kVariables{"QT_QPA_PLATFORM", "DISPLAY", "QT_SCALE_FACTOR",
                                                           "QT_ENABLE_HIGHDPI_SCALING", "QT_SCREEN_SCALE_FACTORS"};
    std::array<bool, Qt::AA_AttributeCount> _attributes{};
    std::array<std::optional<QByteArray>, kVariables.size()> _variables;
};

// Taken at the first call, before anything is put back.
inline const QtProcessState& programStart()
{
    static const QtProcessState state = QtProcessState::current();
    return state;
}

using AnyStart = void (*)();

struct Current {
    QPointer<QCoreApplication> app; // made by sharedApplication
    AnyStart start = nullptr;       // by this start-up
};

inline Current& current()
{
    static Current c;
    return c;
}

// Deletes the application there is, whoever made it, with the objects that
// wait for deferred deletion, and puts back what outlives it.
inline void dropApplication()
{
    const QtProcessState& start = programStart();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete app;
    }
    current() = Current{};
    start.restore();
}

} // namespace sharedapp

// The application start makes (start returns it; its argument count and list
// must outlive it, as QApplication asks).
template <class App>
App& sharedApplication(App* (*start)())
{
    sharedapp::Current& c = sharedapp::current();
    const auto key = reinterpret_cast<sharedapp::AnyStart>(start);
    if (c.app && c.start == key && c.app == QCoreApplication::instance())
        return static_cast<App&>(*c.app);
    sharedapp::dropApplication();
    App* app = start();
    c.app = app;
    c.start = key;
    return *app;
}

// No application while the scope lasts, unless the test makes one: the one
// there is goes on entry, the one the test leaves goes on exit. Make it
// before anything the application should outlive.
class NoApplicationScope {
public:
    NoApplicationScope() { sharedapp::dropApplication(); }
    ~NoApplicationScope() { sharedapp::dropApplication(); }
    NoApplicationScope(const NoApplicationScope&) = delete;
    NoApplicationScope& operator=(const NoApplicationScope&) = delete;
};

} // namespace zeltest
