/*
 * Supplies two AlertPresenter implementations behind factory functions: one shows JUCE alert
 * windows, the other writes the texts to standard error. The window version keeps at most one
 * non-blocking alert, tracked by a SafePointer that becomes null when JUCE deletes the window on
 * dismissal.
 */
#include "AlertPresenter.h"

#include <iostream>

namespace tolvane {
namespace {
class WindowAlerts : public AlertPresenter {
public:
    // A still-open alert is deleted with the presenter; a dismissed one is already gone, and
    // getComponent gives null.
    ~WindowAlerts() override { delete _alert.getComponent(); }

    void messageBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message) override
    {
        juce::AlertWindow::showMessageBox(icon, title, message);
    }

    void showAlert(const juce::String& title, const juce::String& message, const juce::String& button,
                   std::function<void(int)> onDismissed) override
    {
        // Any previous alert is deleted before the new one replaces it.
        delete _alert.getComponent();
        auto* window = new juce::AlertWindow(title, message, juce::MessageBoxIconType::InfoIcon, nullptr);
        window->addButton(button, 0);
        _alert = window;
        // The last argument asks JUCE to delete the window once it is dismissed, which is why
        // _alert is a SafePointer.
        window->enterModalState(true, juce::ModalCallbackFunction::create(std::move(onDismissed)), true);
    }

    void closeAlert(int result) override
    {
        // exitModalState runs the dismissal callback with the result; when no alert is shown
        // nothing happens.
        if (auto* w = _alert.getComponent())
            w->exitModalState(result);
    }

private:
    juce::Component::SafePointer<juce::AlertWindow> _alert; // deleted when dismissed
};

class StandardErrorAlerts : public AlertPresenter {
public:
    explicit StandardErrorAlerts(std::function<void()> onBox) : _onBox(std::move(onBox)) {}
    void messageBox(juce::MessageBoxIconType, const juce::String& title, const juce::String& message) override
    {
        std::cerr << title << ": " << message << std::endl;
        // onBox lets the owner count a box as a failed run.
        if (_onBox)
            _onBox();
    }
    void showAlert(const juce::String& title, const juce::String& message, const juce::String&,
                   std::function<void(int)>) override
    {
        std::cerr << title << ": " << message << std::endl;
    }
    void closeAlert(int) override {}
    void failure(const juce::String& text) override { std::cerr << text << std::endl; }

private:
    std::function<void()> _onBox;
};
} // namespace

std::unique_ptr<AlertPresenter> makeWindowAlerts()
{
    return std::make_unique<WindowAlerts>();
}

std::unique_ptr<AlertPresenter> makeStandardErrorAlerts(std::function<void()> onBox)
{
    return std::make_unique<StandardErrorAlerts>(std::move(onBox));
}

} // namespace tolvane
