/*
 * Drives the editor's pages. Actions are registered by name and served as node attributes, and
 * triggering one calls back into activate or showPageForAction. showPage stores the outgoing
 * page's bytes in states, destroys that page and builds the next one from a registered creator.
 * saveState and restoreState carry the current action name and the states table. A controller
 * built with assignment actions also runs the MIDI-assignment files: it loads Last.zelMIDI at
 * construction, offers load, save and reset, and keeps the startup records that reset falls back
 * to.
 */
#include "TessalineController.h"

#include "BlurThread.h"
#include "Folders.h"
#include "InstanceAssignments.h"
#include "MultiPurposeDisplay.h"
#include "TessalineActions.h"
#include "TessalinePage.h"
#include "TessalinePlugin.h"
#include "zelFourCC.h"
#include "zelKwbData.h"
#include "zelKwbReader.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <set>

namespace {
constexpr uint32_t kPluginId = zel::fourCC("BrVd");
constexpr uint32_t kStateTag = zel::fourCC("Qxmo");
constexpr uint32_t kStateTagReversed = zel::fourCC("omxQ");
constexpr int32_t kChunk = int32_t(zel::fourCC("chnk"));
constexpr uint32_t kPresetPathProperty = 3188;
constexpr uint32_t kPresetLoaded = zel::fourCC("plfi");

// Reports through opened whether the file could be opened, so an openable empty file can be told
// apart from one that does not open; the returned bytes are empty in both cases.
QByteArray readFile(const QString& path, bool* opened)
{
    QFile f(path);
    *opened = f.open(QIODevice::ReadOnly);
    return *opened ? f.readAll() : QByteArray();
}
} // namespace

CTessalineController::CTessalineController(zel::INode* parent, zel::CInterfaceComponent* plugin,
                                           zelPlugin::IDSPInterface* routerDsp, InstanceAssignments* assignments,
                                           bool withAssignmentActions)
    : zel::Node(parent), plugin(plugin), routerDsp(routerDsp), assignments(assignments)
{
    // These three actions exist on every controller; the assignment commands below are added only
    // when withAssignmentActions is set.
    addAction(QStringLiteral("ShowVersion"), new ShowVersionAction(this));
    addAction(QStringLiteral("ShowMissingContentPage"), new CreatePageAction(this, kMissingContentPage));
    addAction(QStringLiteral("ShowDefaultPage"), new DefaultPageAction(this));
    if (!withAssignmentActions)
        return;
    // Only the editor's own controller keeps what reset goes back to.
    if (assignments)
        startup = assignments->write();
    addAction(QStringLiteral("LoadAssignments"), new LoadAssignmentsAction(this));
    addAction(QStringLiteral("SaveAssignments"), new SaveAssignmentsAction(this));
    addAction(QStringLiteral("ResetAssignments"), new ResetAssignmentsAction(this));
    productName = QStringLiteral("Brevando");

    // Builds the per-user MIDIAssignments folder under productName; the result of mkpath is not
    // checked, which is why the exists test follows.
    const QString folder = QString::fromStdString(zel::platform::userDataFolder()) + QStringLiteral("/Brisvale/")
                           + productName + QStringLiteral("/MIDIAssignments");
    QDir().mkpath(folder);
    defaultAssignmentsFolder = folder;
    assignmentsFolder = folder;
    // When the folder still does not exist, assignmentsFolder is cleared, so dialogs open with no
    // start folder and saveLastAssignments skips its change-based save.
    if (QDir(folder).exists())
        loadAssignmentsFile(assignmentsFolder + QStringLiteral("/Last.zelMIDI"));
    else
        assignmentsFolder = QString();
}

CTessalineController::~CTessalineController()
{
    // Showing an empty name destroys the current page through the usual path, storing its state
    // and emitting pageAboutToBeDestroyed, before any action is deleted.
    showPage(QString());
    footerWidget = nullptr;
    // owned holds an action twice when it was registered under two names, and the set makes sure
    // each pointer is deleted once. Actions that a later registration displaced from the map are
    // still deleted here.
    std::set<Action*> deleted;
    for (Action* a : owned)
        if (deleted.insert(a).second)
            delete a;
}

void CTessalineController::addAction(const QString& name, Action* action)
{
    actions[name] = action;
    owned.push_back(action);
}

zel::INode::IAttribute* CTessalineController::getAttribute(const std::string& name) const
{
    return actions.value(QString::fromStdString(name));
}

bool CTessalineController::hasAttribute(const std::string& name) const
{
    return actions.contains(QString::fromStdString(name));
}

void CTessalineController::activate(QString name)
{
    // Example: activate("_defaultpage_") with defaultPageName "Main" triggers the action
    // registered as "Main"; a name with no action does nothing.
    if (name == kDefaultPage)
        name = defaultPageName;
    if (Action* a = actions.value(name))
        a->trigger();
}

void CTessalineController::activateLater(const QString& name)
{
    // Only the latest name is kept. Two calls before the timer fires trigger the second name
    // twice, because each queued timeout reads delayedName.
    delayedName = name;
    QTimer::singleShot(0, this, &CTessalineController::onDelayTimer);
}

void CTessalineController::onDelayTimer() { activate(delayedName); }

Page* CTessalineController::showPageForAction(Action* action, const QString& pageName)
{
    // Reverse lookup by value: the first key in map order that holds this action becomes
    // currentActionName, which saveState writes and the toggle action later returns to.
    for (auto it = actions.cbegin(); it != actions.cend(); ++it) {
        if (it.value() == action) {
            currentActionName = it.key();
            return showPage(pageName);
        }
    }
    return nullptr;
}

Page* CTessalineController::showPage(const QString& name)
{
    // The display is turned off during the switch and turned back on only when a page was
    // requested, so showPage("") leaves it off.
    if (display)
        display->displayEnabled = false;
    if (pageContainer) {
        QImage background;
        // Snapshots the outgoing page's look only when a new page replaces an existing one; a
        // full-screen page uses it as its plain background and as the source for the blurred one.
        if (!name.isEmpty() && page) {
            background = QImage(pageContainer->size(), QImage::Format_ARGB32_Premultiplied);
            background.fill(0);
            pageContainer->render(&background, QPoint(), QRegion(),
                                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
        if (page) {
            // State is stored under the old currentPageName before pageAboutToBeDestroyed, so
            // listeners still find the page alive and its bytes already kept.
            saveCurrentPageState();
            Q_EMIT pageAboutToBeDestroyed();
            delete page;
            page = nullptr;
        }
        if (!name.isEmpty()) {
            page = createPage(name, pageContainer);
            if (auto* full = qobject_cast<FullScreenPage*>(page)) {
                // copy() gives the blur thread its own image data; the result comes back through
                // imageGenerated.
                auto* blur = new BlurThread(background.copy());
                connect(blur, &BlurThread::imageGenerated, full, &FullScreenPage::setBackground);
                full->setUnalteredBackground(background);
                blur->start(QThread::InheritPriority);
                full->setGeometry(0, 0, pageContainer->width(), pageContainer->height());
            }
            // Pages that implement SetControllerInterface receive this controller before they are
            // shown.
            if (auto* wants = dynamic_cast<SetControllerInterface*>(page))
                wants->setController(this);
            if (page)
                page->show();
            // currentPageName is set even when createPage returned null.
            currentPageName = name;
        }
    }
    // Applies the saved bytes for whichever page is now current; with no pageContainer the old
    // page stays and gets its own state applied again.
    if (page && states.contains(currentPageName)) {
        QDataStreamQt43 in(states.value(currentPageName));
        page->restoreState(in);
    }
    Q_EMIT pageCreated();
    if (display && !name.isEmpty())
        display->displayEnabled = true;
    return page;
}

void CTessalineController::saveCurrentPageState()
{
    if (!page)
        return;
    QByteArray bytes;
    QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
    page->saveState(out);
    states.insert(currentPageName, bytes);
}

Page* CTessalineController::createPage(const QString& name, QWidget* parent)
{
    return zel::createRegisteredChild<Page, QWidget*>(name.toUtf8().toStdString(), parent);
}

bool CTessalineController::restoreState(QDataStream& in, bool isPreset)
{
    QString action;
    in >> action;
    // The action name is always read, even when it is not used, so the stream stays positioned at
    // the states table.
    if (!isPreset && currentPageName != kMissingContentPage)
        activate(action);
    // Cleared first, so a truncated or corrupt table leaves no page states rather than stale ones;
    // read is adopted only while the stream status is Ok.
    states.clear();
    QMap<QString, QByteArray> read;
    in >> read;
    if (in.status() == QDataStream::Ok)
        states = read;
    return true;
}

bool CTessalineController::saveState(QDataStream& out)
{
    if (!page)
        return false;
    out << currentActionName;
    // Refreshes the current page's bytes in states before the table is written, so the table
    // includes that page.
    saveCurrentPageState();
    out << states;
    return true;
}

void CTessalineController::showMultiPurposeText(const QString& text)
{
    if (display)
        display->showText(text);
}

void CTessalineController::chooseAndLoadAssignments(QWidget* parent)
{
    const QString path = QFileDialog::getOpenFileName(parent, tr("Load MIDI Assignments"), assignmentsFolder,
                                                      tr("MIDI Assignments (*.zelMIDI)"));
    if (path.isEmpty())
        return;
    loadAssignmentsFile(path);
    assignmentsLoadedByUser = true;
}

void CTessalineController::chooseAndSaveAssignments(QWidget* parent)
{
    const QString path = QFileDialog::getSaveFileName(parent, tr("Save MIDI Assignments"), assignmentsFolder,
                                                      tr("MIDI Assignments (*.zelMIDI)"));
    if (!path.isEmpty())
        saveAssignmentsFile(assignmentsSavePath(path));
}

QString CTessalineController::assignmentsSavePath(QString chosen)
{
    // Example: "C:\x\Set.zelmidi" becomes "C:/x/Set.zelmidi.zelMIDI", because the suffix test is
    // case-sensitive.
    if (!chosen.endsWith(kAssignmentsSuffix, Qt::CaseSensitive))
        chosen += kAssignmentsSuffix;
    return chosen.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool CTessalineController::loadAssignmentsFile(const QString& path)
{
    bool opened = false;
    const QByteArray bytes = readFile(path, &opened);
    // An opened but empty file still reaches readFromBytes; the open result is returned even when
    // there are no assignments.
    if (opened && assignments)
        assignments->readFromBytes(bytes);
    return opened;
}

bool CTessalineController::saveAssignmentsFile(const QString& path)
{
    QFile f(path);
    // Truncate drops the tail of a longer earlier file; without assignments the file is left
    // empty, yet true is still returned.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (assignments)
        f.write(assignments->write());
    return true;
}

void CTessalineController::resetAssignments()
{
    if (!assignments)
        return;
    const QString userDefault = defaultAssignmentsFolder + QStringLiteral("/Default.zelMIDI");
    if (QFile::exists(userDefault)) {
        loadAssignmentsFile(userDefault);
        return;
    }
    // The compiled-in file counts only if it leaves at least one entry in the table; otherwise
    // reset goes on to the startup records.
    if (QFile::exists(kCompiledDefaultAssignments)) {
        loadAssignmentsFile(kCompiledDefaultAssignments);
        // A default file that assigns nothing here keeps the DSP's own ones.
        if (assignments->table() && assignments->table()->count() > 0)
            return;
    } else {
        std::printf("%s not found, reverting to the startup state.\n", userDefault.toUtf8().constData());
        std::fflush(stdout);
    }
    // An empty startup, as when write returned nothing at construction, clears the table instead
    // of reading empty bytes.
    if (startup.isEmpty())
        assignments->clear();
    else
        assignments->readFromBytes(startup);
}

void CTessalineController::saveLastAssignments()
{
    // Writes when the folder exists and something changed, or whenever the user loaded a file this
    // session, even with no change since.
    if ((!assignmentsFolder.isEmpty() && assignments && assignments->isChanged()) || assignmentsLoadedByUser)
        saveAssignmentsFile(assignmentsFolder + QStringLiteral("/Last.zelMIDI"));
}

void CTessalineController::loadItem(int, QString path, int)
{
    // path is appended to itemFolder as is, so itemFolder has to end with its own separator.
    const QByteArray file = (itemFolder + path).toUtf8();
    std::unique_ptr<zelKwbData> data(zelKwbReader(kPluginId).read(file.constData()));
    if (!data)
        return;
    // Only a CTessalinePlugin takes chunks; every chunk whose tag matches the state tag in either
    // byte order is forwarded under one chunk id, one after another.
    if (auto* p = dynamic_cast<CTessalinePlugin*>(plugin))
        for (const auto& [tag, payload] : data->chunks)
            if (uint32_t(tag) == kStateTag || uint32_t(tag) == kStateTagReversed)
                p->setChunk(kChunk, payload.constData(), int32_t(payload.size()));
    if (!routerDsp)
        return;
    // Only the values the file holds.
    const int32_t count = std::min<int32_t>(routerDsp->getNumParameters(false), int32_t(data->values.size()));
    // Example: 40 DSP parameters and 32 stored values set indices 0 to 31 and leave 32 to 39 as
    // they were.
    for (int32_t i = 0; i < count; ++i)
        routerDsp->setParameter(i, data->values[size_t(i)]);
    // Removes every ".kwb" in the path, ignoring case, and passes the result with its terminator
    // counted in the size.
    const QByteArray name = path.remove(QStringLiteral(".kwb"), Qt::CaseInsensitive).toUtf8();
    routerDsp->setProperty(kPresetPathProperty, name.constData(), uint32_t(name.size() + 1));
    // The loaded notice is sent last, after the values and the path, and carries no data.
    routerDsp->setProperty(kPresetLoaded, nullptr, 0);
}
