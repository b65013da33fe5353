/*
 * Implements the controller's page and assignment commands. Each trigger hands its work to framed,
 * which emits triggerStart, runs the work, emits triggerEnd and returns true, so listeners can
 * bracket any command. The work itself is done by the shared CTessalineController.
 */
#include "TessalineActions.h"

#include "MultiPurposeDisplay.h"
#include "TessalineController.h"

#include <QCursor>
#include <QToolTip>
#include <QWidget>

namespace {

// triggerStart, the work, triggerEnd; true.
template <class Work>
bool framed(Action* a, Work work)
{
    Q_EMIT a->triggerStart();
    work();
    Q_EMIT a->triggerEnd();
    return true;
}


} // namespace

// The build's revision after the release number.
constexpr char kRevision[] = "0";

QString ShowVersionAction::versionText() { return QStringLiteral("Brevando V1.4.0.") + QLatin1String(kRevision); }

bool ShowVersionAction::trigger()
{
    // Read before the work runs, because sender() is null unless trigger was reached through a
    // signal connection; the widget anchors the tool tip when there is no display.
    QWidget* from = qobject_cast<QWidget*>(sender());
    return framed(this, [&] {
        const QString text = versionText();
        if (controller->display)
            controller->display->showText(text);
        else
            QToolTip::showText(QCursor::pos(), text, from, QRect(0, 0, 100, 20));
    });
}

bool CreatePageAction::trigger()
{
    return framed(this, [&] { controller->showPageForAction(this, pageName); });
}

bool DefaultPageAction::trigger()
{
    return framed(this, [&] { controller->activate(CTessalineController::kDefaultPage); });
}

bool TogglePageAction::trigger()
{
    return framed(this, [&] {
        // A second trigger while this page shows goes back to the remembered action and still
        // emits pageClosed.
        if (controller->currentPageName == pageName) {
            controller->activate(returnActionName);
            Q_EMIT pageClosed();
            return;
        }
        // Remembers the action that showed the current page so a later close returns there; an
        // empty name keeps the earlier return target.
        if (!controller->currentActionName.isEmpty())
            returnActionName = controller->currentActionName;
        controller->showPageForAction(this, pageName);
    });
}

bool LoadAssignmentsAction::trigger()
{
    QWidget* from = qobject_cast<QWidget*>(sender());
    return framed(this, [&] { controller->chooseAndLoadAssignments(from); });
}

bool SaveAssignmentsAction::trigger()
{
    QWidget* from = qobject_cast<QWidget*>(sender());
    return framed(this, [&] { controller->chooseAndSaveAssignments(from); });
}

bool ResetAssignmentsAction::trigger()
{
    return framed(this, [&] { controller->resetAssignments(); });
}
