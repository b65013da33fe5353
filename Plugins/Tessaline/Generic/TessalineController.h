#pragma once
#include "zelInterfaceComponent.h"
#include "zelNode.h"
#include "zelPluginInterfaces.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class Action;
class InstanceAssignments;
class MultiPurposeDisplay;
class Page;
class QDataStream;
class QWidget;
class TessalineContentInterface;

// Shows the editor's pages one at a time inside pageContainer, switches them
// through named actions (its node's attributes, so widgets can bind to
// "./<node>/<action>"), keeps the bytes each page wrote about itself, writes
// and reads the editor state, and manages the MIDI assignment files.
// GUI thread.
class CTessalineController : public QObject, public zel::Node {
    Q_OBJECT
public:
    // What activate replaces by defaultPageName.
    static inline const QString kDefaultPage = QStringLiteral("_defaultpage_");
    static inline const QString kMissingContentPage = QStringLiteral("MissingContentPage");
    static inline const QString kCompiledDefaultAssignments = QStringLiteral(":/MIDIAssignments/Default.zelMIDI");
    static inline const QString kAssignmentsSuffix = QStringLiteral(".zelMIDI");

    // Without assignment actions (MIDI learn) no assignment file is touched.
    CTessalineController(zel::INode* parent, zel::CInterfaceComponent* plugin, zelPlugin::IDSPInterface* routerDsp,
                         InstanceAssignments* assignments, bool withAssignmentActions);
    ~CTessalineController() override;

    // Reads an editor state: the action name, then the page-state table.
    // A preset, or a state while the missing-content page shows, switches nothing.
    virtual bool restoreState(QDataStream& in, bool isPreset);
    // Writes nothing without a current page.
    virtual bool saveState(QDataStream& out);
    // Takes the action; a later registration under the name wins.
    virtual void addAction(const QString& name, Action* action);
    // Triggers the action registered under name ("_defaultpage_": the default page's).
    virtual void activate(QString name);
    // activate from the next posted-event delivery.
    void activateLater(const QString& name);

    IAttribute* getAttribute(const std::string& name) const override;
    bool hasAttribute(const std::string& name) const override;
    Action* action(const QString& name) const { return actions.value(name); }

    // Shows a page under the action's registered name; null when the action is not registered.
    Page* showPageForAction(Action* action, const QString& pageName);
    // Replaces the current page by a new one of that name (none for an empty name).
    Page* showPage(const QString& name);
    void saveCurrentPageState();
    // A page made by the creator registered under name, or null.
    static Page* createPage(const QString& name, QWidget* parent);
    void showMultiPurposeText(const QString& text);

    void chooseAndLoadAssignments(QWidget* parent);
    void chooseAndSaveAssignments(QWidget* parent);
    // The file a chosen save path names: ".zelMIDI" appended unless it ends
    // so (case-sensitive), slashes only.
    static QString assignmentsSavePath(QString chosen);
    // False when the file does not open.
    bool loadAssignmentsFile(const QString& path);
    bool saveAssignmentsFile(const QString& path);
    // A user "Default.zelMIDI", else the compiled-in file, else the
    // assignments this editor started with.
    void resetAssignments();
    // "Last.zelMIDI", only after a change or a user load.
    void saveLastAssignments();

    Page* currentPage() const { return page; }
    const QMap<QString, QByteArray>& pageStates() const { return states; }
    const QByteArray& startupAssignments() const { return startup; }
    InstanceAssignments* getAssignments() const { return assignments; }
    zelPlugin::IDSPInterface* getRouterDsp() const { return routerDsp; }

    QString currentPageName;
    QString currentActionName;
    QString defaultPageName;
    QWidget* pageContainer = nullptr;
    QPointer<QWidget> footerWidget;
    QString defaultAssignmentsFolder;
    QString assignmentsFolder;
    QString productName;
    MultiPurposeDisplay* display = nullptr;
    TessalineContentInterface* contentInterface = nullptr;
    bool assignmentsLoadedByUser = false;
    QString itemFolder;

Q_SIGNALS:
    void pageCreated();
    void pageAboutToBeDestroyed();

public Q_SLOTS:
    // Loads a settings file below itemFolder: its chunks, values and path.
    void loadItem(int callerId, QString path, int actionIndex);
    void onDelayTimer();

protected:
    zel::CInterfaceComponent* plugin;
    zelPlugin::IDSPInterface* routerDsp;
    Page* page = nullptr;
    QString delayedName;
    InstanceAssignments* assignments;
    QMap<QString, QByteArray> states;
    QMap<QString, Action*> actions;
    // Every action ever registered, deleted once at the end.
    std::vector<Action*> owned;
    // The assignments' records when this editor's controller was made.
    QByteArray startup;
};
