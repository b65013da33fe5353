#pragma once
#include "Action.h"

class CTessalineController;

// The page controller's actions. Each trigger emits triggerStart, does its
// work, emits triggerEnd and answers true. GUI thread.

// The product name and version in the display, else in a tool tip.
class ShowVersionAction : public Action {
    Q_OBJECT
public:
    explicit ShowVersionAction(CTessalineController* c) : controller(c) {}
    static QString versionText();
    bool trigger() override;

private:
    CTessalineController* controller;
};

// Shows one page by name under the action's registered name.
class CreatePageAction : public Action {
    Q_OBJECT
public:
    CreatePageAction(CTessalineController* c, QString pageName) : controller(c), pageName(std::move(pageName)) {}
    bool trigger() override;

private:
    CTessalineController* controller;
    QString pageName;
};

class DefaultPageAction : public Action {
    Q_OBJECT
public:
    explicit DefaultPageAction(CTessalineController* c) : controller(c) {}
    bool trigger() override;

private:
    CTessalineController* controller;
};

// Shows its page, or, when it shows already, goes back to the action that
// showed the page before and emits pageClosed.
class TogglePageAction : public Action {
    Q_OBJECT
public:
    TogglePageAction(CTessalineController* c, QString pageName) : controller(c), pageName(std::move(pageName)) {}
    bool trigger() override;
    void setReturnAction(const QString& name) { returnActionName = name; }
    const QString& returnAction() const { return returnActionName; }

Q_SIGNALS:
    void pageClosed();

private:
    CTessalineController* controller;
    QString pageName;
    QString returnActionName;
};

// The assignment-file commands; dialogs open over the sending widget.
class LoadAssignmentsAction : public Action {
    Q_OBJECT
public:
    explicit LoadAssignmentsAction(CTessalineController* c) : controller(c) {}
    bool trigger() override;

private:
    CTessalineController* controller;
};

class SaveAssignmentsAction : public Action {
    Q_OBJECT
public:
    explicit SaveAssignmentsAction(CTessalineController* c) : controller(c) {}
    bool trigger() override;

private:
    CTessalineController* controller;
};

class ResetAssignmentsAction : public Action {
    Q_OBJECT
public:
    explicit ResetAssignmentsAction(CTessalineController* c) : controller(c) {}
    bool trigger() override;

private:
    CTessalineController* controller;
};
