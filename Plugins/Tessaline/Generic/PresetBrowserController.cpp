/*
 * Connects a preset browser to the instrument. It loads a chosen settings file into the plug-in's
 * state chunk and the router's flat parameters, saves them back to a file, steps presets on
 * program changes and backs four editor actions. The constructor registers the actions and routes
 * the browser's loadItem signal here. setDsp, setRouter and setEditorWidget supply the objects
 * that loading and saving touch, and each path skips a step whose object is absent. The preset
 * path property is written to the DSP around every load and save, and both end by sending the
 * preset-loaded property.
 */
#include "PresetBrowserController.h"

#include "PresetBrowser.h"
#include "Router.h"
#include "TessalinePlugin.h"
#include "qxContextMenu.h"
#include "qxHelpers.h"
#include "zelFourCC.h"
#include "zelKwbData.h"
#include "zelKwbReader.h"
#include "zelKwbWriter.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

#include <memory>

namespace {

constexpr uint32_t kChunk = zel::fourCC("chnk");
constexpr uint32_t kPresetLoaded = zel::fourCC("plfi");
constexpr int32_t kStateTag = int32_t(zel::fourCC("Qxmo"));
constexpr int32_t kStateTagReversed = int32_t(zel::fourCC("omxQ"));
const QString kExtension = QStringLiteral(".kwb");

} // namespace

PresetBrowserController::PresetBrowserController(zel::INode* parentNode, CTessalinePlugin* plugin,
                                                 const QString& productName, uint32_t pluginId)
    : BaseActionController(parentNode), plugin(plugin), pluginId(pluginId)
{
    // Caller 0 means variant mask 1 and any other caller mask 6 (see variantMask); all four
    // actions here are made with caller 0.
    addAction("OpenPatchMenu", new OpenPatchMenuAction(this, 0));
    addAction("PresetRight", new PatchRightAction(this, 0));
    addAction("PresetLeft", new PatchLeftAction(this, 0));
    addAction("SavePatch", new SavePatchAction(this));
    browser = std::make_unique<PresetBrowser>(productName, kExtension, QStringList{QString()},
                                              QStringLiteral("Presets"));
    // A direct connection, so a load runs inside the browser's emit, before that emit returns.
    connect(browser.get(), &PresetBrowser::loadItem, this, &PresetBrowserController::loadItem, Qt::DirectConnection);
    // Save dialogs start in the browser's root folder, and savePatch strips this folder from the
    // chosen name to form the User/ path.
    saveFolderPath = browser->rootFolder();

    // The dialogs go through replaceable functions. The save dialog does not confirm overwrite
    // itself, because savePatch asks only after it has added the extension.
    askSaveFileName = [](QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, start, filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    confirmOverwrite = [](QWidget* parent) {
        return QMessageBox::question(parent, QStringLiteral("Confirm overwrite"),
                                     QStringLiteral("A file with such name already exists. Do you want to "
                                                    "overwrite it?"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
               == QMessageBox::Yes;
    };
    warnUser = [](QWidget* parent, const QString& text) {
        QMessageBox::warning(parent, QStringLiteral("Save Setting"), text);
    };
}

PresetBrowserController::~PresetBrowserController()
{
    if (menu) {
        menu->clear();
        // Without an editor widget nobody else owns it.
        if (!menu->parent())
            delete menu.data();
    }
    // This destroys the browser ahead of saveFolderPath and menu, which as later members would
    // otherwise be destroyed first.
    browser.reset();
}

void PresetBrowserController::setPresetPath(const QByteArray& utf8)
{
    // The size counts the terminating zero, so a 5-byte path is sent as 6 bytes.
    if (dsp)
        dsp->setProperty(kPresetPath, utf8.constData(), uint32_t(utf8.size() + 1));
}

void PresetBrowserController::loadItem(int, QString path, int)
{
    // path is relative to the browser's folders, and the reader gets the absolute UTF-8 path. A
    // file that cannot be read leaves all state untouched.
    const QByteArray file = browser->absolutePath(path).toUtf8();
    std::unique_ptr<zelKwbData> data(zelKwbReader(pluginId).read(file.constData()));
    if (!data)
        return;
    // Every .kwb is removed, in any case, so Pads/Warm.KWB gives Pads/Warm.
    const QByteArray presetPath = QString(path).remove(kExtension, Qt::CaseInsensitive).toUtf8();
    setPresetPath(presetPath);
    // Only chunks under either tag reach the plug-in, and each one goes in as the state chunk.
    for (const auto& [tag, payload] : data->chunks)
        if ((tag == kStateTag || tag == kStateTagReversed) && plugin)
            plugin->setChunk(int32_t(kChunk), payload.constData(), int32_t(payload.size()));
    // Values are applied by flat index: entry i lands on DSP parameter i or, past the DSP's count,
    // on an extra parameter.
    if (router) {
        for (size_t i = 0; i < data->values.size(); ++i)
            router->setParameter(int32_t(i), data->values[i]);
        // Only a Router reports all values to its parent; any other router type just takes the
        // values.
        if (auto* r = dynamic_cast<Router*>(router))
            r->notifyAllParameters();
    }
    // The path is written again once state and parameters are in, just before the preset-loaded
    // property goes to the router.
    setPresetPath(presetPath);
    if (router)
        router->setProperty(kPresetLoaded, nullptr, 0);
}

void PresetBrowserController::programChange(int index)
{
    // Each change steps exactly one preset, whatever the distance; an unchanged number does
    // nothing.
    if (index == lastProgram)
        return;
    bool next;
    // Wrapping counts as adjacent: 127 to 0 steps forward and 0 to 127 steps back. Otherwise, 3
    // after 5 steps back.
    if (lastProgram == 127 && index == 0)
        next = true;
    else if (lastProgram == 0 && index == 127)
        next = false;
    else
        next = index > lastProgram;
    if (next)
        browser->selectNext(0, 1);
    else
        browser->selectPrevious(0, 1);
    lastProgram = index;
}

bool PresetBrowserController::openPatchMenu(QWidget* sender, int callerId)
{
    if (!sender || !sender->parentWidget())
        return false;
    // The menu opens at the sender's bottom-left corner, 3 pixels in from each edge.
    const QPoint at = sender->mapToGlobal(QPoint(0, 0)) + QPoint(3, sender->height() - 3);
    // The menu is reused, and disconnect drops every connection left from its previous filling.
    if (menu) {
        menu->clear();
        menu->disconnect();
    } else {
        // The menu is parented to the editor widget when one is set; an unparented menu is deleted
        // by the destructor.
        menu = new CTessalineContextMenu(editorWidget.data());
    }
    // The menu is shown only when fillMenu reports success, yet true is returned either way.
    if (browser->fillMenu(menu.data(), callerId, callerId == 0 ? 1u : 6u))
        menu->popup(at);
    return true;
}

void PresetBrowserController::savePatch(QWidget* sender)
{
    if (!sender)
        return;
    const QString current = browser->currentFilePath();
    QString fileName, suggested;
    // Shift saves over the current file if it still exists. Otherwise the dialog opens, suggesting
    // the current file's name after its last slash.
    if (currentKeyboardModifiers() & Qt::ShiftModifier) {
        fileName = current;
        if (!QFileInfo::exists(fileName))
            fileName.clear();
    } else {
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            suggested = current.mid(slash + 1);
    }
    if (fileName.isEmpty()) {
        fileName = askSaveFileName(sender, tr("Save Setting"), saveFolderPath + suggested, tr("Settings (*.kwb)"));
        if (fileName.isEmpty())
            return;
    }
    // The check is exact-case, so x.KWB becomes x.KWB.kwb.
    if (!fileName.endsWith(kExtension, Qt::CaseSensitive))
        fileName += kExtension;
    fileName.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QFileInfo::exists(fileName) && !confirmOverwrite(sender))
        return;

    // For example, folder /p/Presets/ and file /p/Presets/Pads/Warm.kwb give Pads/Warm, which is
    // stored as User/Pads/Warm.
    QString relative = fileName;
    if (!saveFolderPath.isEmpty())
        relative.remove(saveFolderPath, Qt::CaseSensitive);
    relative.remove(kExtension, Qt::CaseInsensitive);

    // The old preset path comes back when the file cannot be written.
    QByteArray previous;
    bool hadPrevious = false;
    if (dsp) {
        int32_t size = 0;
        if (const void* old = dsp->getProperty(kPresetPath, &size); old && size > 0) {
            // size counts the terminator, so only size - 1 bytes are kept.
            previous = QByteArray(static_cast<const char*>(old), size - 1);
            hadPrevious = true;
        }
    }
    setPresetPath((QStringLiteral("User/") + relative).toUtf8());

    zelKwbData data;
    if (plugin) {
        if (std::unique_ptr<QByteArray> state = plugin->getChunk(int32_t(kChunk)))
            data.chunks[kStateTag] = *state;
    }
    if (router) {
        const int32_t n = router->getNumParameters(false);
        for (int32_t i = 0; i < n; ++i)
            data.values.push_back(router->getParameter(i));
    }
    const QByteArray path = fileName.toUtf8();
    // On a failed write, the previous path (or none) is restored and the user is warned; the
    // browser is not rescanned.
    if (!zelKwbWriter(pluginId).write(data, path.constData())) {
        if (dsp)
            dsp->setProperty(kPresetPath, hadPrevious ? previous.constData() : nullptr,
                             hadPrevious ? uint32_t(previous.size() + 1) : 0);
        warnUser(sender, tr("The setting could not be saved to %1.").arg(fileName));
        return;
    }
    // The rescan lists the new file before the preset-loaded property goes to the DSP.
    browser->scan();
    if (dsp)
        dsp->setProperty(kPresetLoaded, nullptr, 0);
}

// sender() is null when trigger is called directly or by a non-widget. OpenPatchMenu and SavePatch
// then return false, and the step actions ignore the widget.
bool PresetControllerAction::trigger() { return run(qobject_cast<QWidget*>(sender())); }

bool OpenPatchMenuAction::run(QWidget* sender)
{
    if (!sender || !sender->parentWidget())
        return false;
    Q_EMIT triggerStart();
    controller->openPatchMenu(sender, callerId);
    Q_EMIT triggerEnd();
    return true;
}

bool PatchRightAction::run(QWidget*)
{
    Q_EMIT triggerStart();
    controller->getPresetBrowser()->selectNext(callerId, variantMask());
    Q_EMIT triggerEnd();
    return true;
}

bool PatchLeftAction::run(QWidget*)
{
    Q_EMIT triggerStart();
    controller->getPresetBrowser()->selectPrevious(callerId, variantMask());
    Q_EMIT triggerEnd();
    return true;
}

bool SavePatchAction::run(QWidget* sender)
{
    if (!sender)
        return false;
    Q_EMIT triggerStart();
    controller->savePatch(sender);
    Q_EMIT triggerEnd();
    return true;
}
