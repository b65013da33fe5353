#pragma once
#include "zelNode.h"

#include <QObject>
#include <QString>

// A command that a node hands out as an attribute by name (controller
// nodes' page and menu commands, the actions of user notifications).
// Widgets bound to it trigger it. GUI thread.
class Action : public QObject, public zel::INode::IAttribute {
    Q_OBJECT
public:
    explicit Action(QObject* parent = nullptr) : QObject(parent) {}
    ~Action() override = default;

    // Subclasses may decorate the text they store.
    virtual void setText(const QString& text);
    virtual QString text() const;

public Q_SLOTS:
    // Performs the command.
    virtual bool trigger() = 0;
    // Ends a held command; false in the base.
    virtual bool untrigger();

Q_SIGNALS:
    void triggerStart();
    void triggerEnd();
    // The state that the command changes or shows has changed.
    void dspStateChanged();

private:
    QString _text;
};
