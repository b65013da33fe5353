#pragma once
// How the host shows its alerts; tests and --headless put their own behind it.
// Message thread.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tolvane {

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // A box with one "OK" button; returns when it is closed.
    virtual void messageBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message) = 0;
    // A modal window that does not block, with one button of result 0; it
    // replaces any shown before. onDismissed runs once, with the result.
    virtual void showAlert(const juce::String& title, const juce::String& message, const juce::String& button,
                           std::function<void(int)> onDismissed) = 0;
    // Ends the shown alert with the result, if one is shown.
    virtual void closeAlert(int result) = 0;
    // The failure text of loading, where there is no window to show it.
    virtual void failure(const juce::String&) {}
};

// JUCE's alert windows.
std::unique_ptr<AlertPresenter> makeWindowAlerts();
// Texts to standard error; a box counts as a failure of the run.
std::unique_ptr<AlertPresenter> makeStandardErrorAlerts(std::function<void()> onBox);

} // namespace tolvane
