/*
 * Scans the presets folder into a flat list of preset items, each tagged with a folder code whose
 * bytes index one shared table of folder names, and turns that list into a tree of submenus
 * whenever a menu is filled. Menu clicks, loads by index and next/previous stepping all end in
 * itemSelected, which emits loadItem with the file's relative path and a variant index; the file
 * is read elsewhere. Per-caller maps keep each caller's current path, item and variant, and every
 * rescan resolves the stored paths again against the new list. Public entry points take the
 * recursive mutex, so they can call one another and scan while holding it.
 */
#include "PresetBrowser.h"

#include "Folders.h"
#include "qxContextMenu.h"
#include "qxHelpers.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMutexLocker>

#include <algorithm>

namespace {

// Menu kinds 1 to 9 by class; kind 0 is any other menu.
template <class... Menus>
struct MenuKinds {
    // Folds over the classes in order: n counts 1, 2, 3... and kind keeps the first n whose
    // dynamic_cast succeeds, so a menu matching several listed classes gets the earliest one's
    // kind.
    static int of(QMenu* menu)
    {
        int kind = 0, n = 0;
        ((++n, kind = kind ? kind : dynamic_cast<Menus*>(menu) ? n : 0), ...);
        return kind;
    }
    // A new menu of the kind's class, without parent; null for kind 0.
    static QMenu* make(int kind)
    {
        // Counts the same way as of, constructing only the class at position kind; kind 0, or any
        // kind above 9 such as the initial 10, matches none and gives null.
        QMenu* made = nullptr;
        int n = 0;
        ((++n, made = made ? made : n == kind ? static_cast<QMenu*>(new Menus) : nullptr), ...);
        return made;
    }
};
using Kinds = MenuKinds<CTessalineContextMenu, MirrelMenu, DovrinMenu, CrennoMenu, TambelMenu, SorvikMenu, QuesselMenu,
                        PulvaneMenu, BratheMenu>;

// How many folder levels a code names.
int levelCount(uint32_t code)
{
    // Assumes folder bytes fill from the low end without gaps, as scanFolder builds them: 0x0302
    // has bytes 0 and 1 set and counts as 2.
    if (code > 0xFF0000u)
        return 4;
    if (code > 0xFF00u)
        return 3;
    if (code > 0xFFu)
        return 2;
    return code != 0 ? 1 : 0;
}

// Byte 0 is the least significant: byteAt(0x0201, 1) is 2.
uint32_t byteAt(uint32_t code, int n) { return (code >> (8 * n)) & 0xFFu; }

void sortByName(QFileInfoList& list)
{
    // Plain QString comparison, so the order is by code unit and case-sensitive: "Zeta" sorts
    // before "alpha".
    std::sort(list.begin(), list.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
}

} // namespace

PresetBrowser::PresetItem::~PresetItem()
{
    // scanFolder creates these actions without a parent, so the item is their only owner; deleting
    // an action also removes it from every menu it was added to.
    for (QAction* a : actions)
        delete a;
}

PresetBrowser::PresetBrowser(const QString& productName, const QString& extension, const QStringList& variantSuffixes,
                             const QString& presetsFolderName)
    : extension(extension), suffixes(variantSuffixes), folderName(presetsFolderName)
{
    // The found folder is created on disk when missing, before it is checked below.
    QString folder = findFolder(kFolderLocalData, QStringLiteral("Brisvale"), productName, presetsFolderName, false);
    if (!folder.isEmpty())
        zel::platform::makeFolders(folder.toStdString());
    // Backslashes become '/' so root joins directly with the '/'-separated paths built from
    // folderNames.
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // When no usable folder is found, foldersFound stays false and scan returns at once, so the
    // list stays empty.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        root = folder;
        foldersFound = true;
    } else {
        qxTrace(" Error: PresetBrowser could not find PlugIns settings dir! \n");
    }
    // Ten name slots to start, which folderIndex doubles; every submenu table needs at least one
    // slot because createSubmenu grows it by doubling, and an empty table would never grow.
    folderNames.assign(10, QString());
    for (auto& level : submenus)
        level.resize(1);
    // scan takes the same lock again, which the recursive mutex allows.
    QMutexLocker guard(&lock);
    scan();
    currentPaths.clear();
    currentItems.clear();
    currentVariants.clear();
}

PresetBrowser::~PresetBrowser()
{
    // Items go first, deleting their actions, then the submenus of the last build.
    QMutexLocker guard(&lock);
    presetItems.clear();
    deleteSubmenus();
}

void PresetBrowser::scan()
{
    // Without a presets folder the existing list is kept as is.
    if (!foldersFound)
        return;
    QMutexLocker guard(&lock);
    // Dropping the old items deletes their actions, so earlier menus lose their preset entries;
    // indexes in currentItems pointed into the old list and are cleared with it.
    currentItems.clear();
    presetItems.clear();
    folderNames.assign(10, QString());
    // Code 0 marks a preset directly in root, so real folders are numbered from 1.
    folderNames[0] = QStringLiteral("Root/");
    folderNameCount = 1;
    scanFolder(root, 0, 0);
    // Published with release for itemCount, which reads it without the lock.
    count.store(int(presetItems.size()), std::memory_order_release);
    markCurrent = false;
    needsScan = false;
    // Iterates a copy because setCurrentPath writes into currentPaths. needsScan is already false,
    // so setCurrentPath does not rescan, and currentItems was cleared, so its same-path shortcut
    // cannot skip the new lookup.
    const std::map<int, QString> paths = currentPaths;
    for (const auto& [caller, path] : paths)
        setCurrentPath(caller, path);
}

// Looks up by name alone, so "Live/" under two different parents shares one index; the byte
// position in the code supplies the depth.
int PresetBrowser::folderIndex(const QString& name)
{
    // Entry 0 is the root: a sub-folder called "Root" gets its own entry.
    for (int i = 1; i < folderNameCount; ++i)
        if (folderNames[size_t(i)] == name)
            return i;
    // An index must fit in one byte of a folder code, so only names 1 to 255 can be added.
    if (folderNameCount >= kMaxFolderNames)
        return -1;
    while (size_t(folderNameCount) >= folderNames.size())
        folderNames.resize(folderNames.size() * 2);
    folderNames[size_t(folderNameCount)] = name;
    return folderNameCount++;
}

// Depth-first: sub-folders, sorted by name, are scanned before this folder's files are appended,
// so each sub-tree's items form one contiguous run placed before its parent's own files. buildMenu
// depends on this order.
void PresetBrowser::scanFolder(const QString& folder, int depth, uint32_t code)
{
    const QFileInfo self(folder);
    if (!self.isDir() || !self.isReadable())
        return;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
    QFileInfoList folders, files;
    for (const QFileInfo& e : entries)
        (e.isDir() ? folders : files).push_back(e);
    sortByName(folders);
    sortByName(files);
    for (const QFileInfo& sub : folders) {
        // baseName stops at the first dot, so "Pads.old" is filed as "Pads/"; a folder whose name
        // starts with a dot has an empty base and is skipped.
        const QString base = sub.baseName();
        if (base.isEmpty())
            continue;
        const int index = folderIndex(base + QLatin1Char('/'));
        if (index < 0) {
            qxTrace("PresetBrowser: more than %d folder names, skipping %s\n", kMaxFolderNames - 1,
                    sub.absoluteFilePath().toUtf8().constData());
            continue;
        }
        // Byte depth of the code receives this folder's index, e.g. index 2 inside index 1 gives
        // 0x0201; folders below depth 4 still take a name slot above but are not entered.
        if (depth + 1 <= kMaxDepth)
            scanFolder(sub.absoluteFilePath(), depth + 1, code | uint32_t(index) << (8 * depth));
    }
    for (const QFileInfo& file : files) {
        // The extension test is case-sensitive: with ".kwb", "Hall.KWB" is left out.
        if (!extension.isEmpty() && !file.absoluteFilePath().endsWith(extension, Qt::CaseSensitive))
            continue;
        auto item = std::make_unique<PresetItem>();
        // The listed name ends at the first dot, while fileStem keeps everything but the
        // extension: "Pad.v2.kwb" gives name "Pad" and stem "Pad.v2".
        item->name = file.baseName();
        item->fileStem = extension.isEmpty() ? file.fileName() : file.fileName().chopped(extension.size());
        item->folderCode = code;
        const int index = int(presetItems.size());
        for (const QString& suffix : suffixes) {
            // One action per suffix, in suffix order, so action v is variant v; its data holds the
            // item's list index, which itemSelected and indexOfName read back.
            auto* action = new QAction(item->name + suffix, nullptr);
            action->setData(index);
            item->actions.push_back(action);
        }
        presetItems.push_back(std::move(item));
    }
}

QString PresetBrowser::folderPath(const PresetItem& item) const
{
    QString path;
    // Reads bytes from depth 1 downward and stops at the first zero: code 0x0201 gives
    // folderNames[1] + folderNames[2], e.g. "Jazz/Live/".
    for (int d = 0; d < kMaxDepth; ++d) {
        const uint32_t b = byteAt(item.folderCode, d);
        if (b == 0)
            break;
        path += folderNames[b];
    }
    return path;
}

QString PresetBrowser::relativePath(const PresetItem& item) const { return folderPath(item) + item.name; }

QString PresetBrowser::fileRelativePath(const PresetItem& item) const { return folderPath(item) + item.fileStem; }

bool PresetBrowser::fillMenu(QMenu* menu, int callerId, uint32_t variantMask)
{
    if (!menu)
        return false;
    QMutexLocker guard(&lock);
    // The kind decides which class createSubmenu instantiates, so submenus match the class of the
    // menu being filled.
    menuKind = Kinds::of(menu);
    // Every fill rescans, so the menu shows the folder as it is now and holds freshly created
    // actions.
    scan();
    lastCaller = callerId;
    if (presetItems.empty()) {
        // UniqueConnection keeps repeated fills of the same menu from delivering one click several
        // times.
        connect(menu, &QMenu::triggered, this, &PresetBrowser::itemSelected, Qt::UniqueConnection);
        return false;
    }
    // The submenus of the last build go before this one makes new ones.
    deleteSubmenus();
    const auto item = currentItems.find(callerId);
    const auto variant = currentVariants.find(callerId);
    // Check marks are used only when this caller has both a resolved item and a variant; otherwise
    // no entry is made checkable.
    markCurrent = item != currentItems.end() && variant != currentVariants.end() && item->second >= 0
                  && variant->second >= 0;
    // Level 0 with code 0 takes root's own presets and opens one submenu per first-level folder.
    buildMenu(menu, 0, 0, 0, variantMask, callerId);
    connect(menu, &QMenu::triggered, this, &PresetBrowser::itemSelected, Qt::UniqueConnection);
    previousMenuKind = menuKind;
    return true;
}

// Consumes a contiguous run of presetItems from start and returns the index of the last item it
// used, so the caller's ++i resumes after it. Example: items A (0x0201), B (0x01), C (0). Level 0
// opens submenu 1, which opens submenu 2 holding A; there B is shallower, so level 2 returns 0.
// Level 1 adds B, then returns 1 because C is shallower, and level 0 adds C and returns 2.
int PresetBrowser::buildMenu(QMenu* menu, int level, uint32_t code, int start, uint32_t mask, int callerId)
{
    int currentAt = -1, currentVariant = -1;
    uint32_t currentCode = 0;
    if (markCurrent) {
        // markCurrent is set only when both entries exist, so operator[] adds none here.
        currentAt = currentItems[callerId];
        currentVariant = currentVariants[callerId];
        // A stale index outside the list leaves currentCode 0, so no submenu is checked.
        if (size_t(currentAt) < presetItems.size())
            currentCode = presetItems[size_t(currentAt)]->folderCode;
    }
    const int n = int(presetItems.size());
    int i = start;
    for (; i < n; ++i) {
        PresetItem& item = *presetItems[size_t(i)];
        if (item.folderCode == code) {
            // Variants from 32 upward cannot be chosen with a 32-bit mask and are never listed.
            for (size_t v = 0; v < item.actions.size() && v < 32; ++v) {
                if (!(mask & (1u << v)))
                    continue;
                QAction* action = item.actions[v];
                if (markCurrent) {
                    action->setCheckable(true);
                    action->setChecked(i == currentAt && int(v) == currentVariant);
                }
                menu->addAction(action);
            }
            continue;
        }
        // The item is in some other folder: its code is cut down to level + 1 bytes to get the
        // folder it enters at this level.
        int levels = levelCount(item.folderCode);
        uint32_t cut = item.folderCode;
        if (levels > level + 1) {
            levels = level + 1;
            // levels reaches 4 only at level 3, where shifting by 32 would be undefined, hence the
            // full mask.
            cut &= levels >= 4 ? 0xFFFFFFFFu : (1u << (8 * levels)) - 1;
        }
        // An item shallower than this menu, or one whose previous byte names a different branch,
        // belongs to an ancestor; returning i - 1 hands it back.
        if (levels <= level)
            return i - 1;
        if (level >= 1 && byteAt(cut, level - 1) != byteAt(code, level - 1))
            return i - 1;
        const int folder = int(byteAt(cut, level));
        QMenu* sub = createSubmenu(menu, level, folder);
        // The recursion takes the whole contiguous run for that folder and returns its last index.
        i = buildMenu(sub, level + 1, cut, i, mask, callerId);
        QAction* entry = menu->addMenu(sub);
        // Compares only the byte at this level with the current item's code.
        if (markCurrent) {
            entry->setCheckable(true);
            entry->setChecked(int(byteAt(currentCode, level)) == folder);
        }
    }
    return i - 1;
}

QMenu* PresetBrowser::createSubmenu(QMenu* parent, int level, int folder)
{
    // Kind 0 (a plain or unlisted menu) gets a plain QMenu that copies the parent's look by hand.
    QMenu* sub = Kinds::make(menuKind);
    if (!sub) {
        sub = new QMenu;
        sub->setAutoFillBackground(parent->autoFillBackground());
        sub->setPalette(parent->palette());
        sub->setFont(parent->font());
        sub->setWindowOpacity(parent->windowOpacity());
    }
    QString title = folderNames[size_t(folder)];
    // Drops the trailing '/' of the stored name.
    title.chop(1);
    sub->setTitle(title);
    // The table is indexed by folder number and doubles until the index fits; a later submenu for
    // the same folder at this level overwrites the entry.
    auto& table = submenus[size_t(level)];
    while (size_t(folder) >= table.size())
        table.resize(table.size() * 2);
    table[size_t(folder)] = sub;
    // No parent is set, so created is what later deletes it.
    created.push_back(sub);
    return sub;
}

void PresetBrowser::deleteSubmenus()
{
    // A submenu deleted by someone else is already null here.
    for (QPointer<QMenu>& m : created)
        delete m.data();
    // Each table goes back to one slot, the minimum createSubmenu can double.
    created.clear();
    for (auto& table : submenus)
        table.assign(1, nullptr);
}

// Receives every triggered action of a filled menu, including ones the menu already held.
void PresetBrowser::itemSelected(QAction* action)
{
    if (!action)
        return;
    QMutexLocker guard(&lock);
    const QString text = action->text();
    int variant = -1;
    // Searches from the last suffix, because an empty suffix matches any text: with {"", " Soft"},
    // "Warm Soft" is variant 1 and "Warm" is variant 0. Text matching no suffix is ignored.
    for (int v = int(suffixes.size()) - 1; v >= 0; --v) {
        if (suffixes[v].isEmpty() || text.endsWith(suffixes[v], Qt::CaseSensitive)) {
            variant = v;
            break;
        }
    }
    if (variant < 0)
        return;
    bool ok = false;
    // An action without integer data, or with an index outside the list, is reported by its text
    // instead.
    const int index = action->data().toInt(&ok);
    if (ok && index >= 0 && size_t(index) < presetItems.size()) {
        // current is one value for all callers; the caller id sent with loadItem is lastCaller,
        // set by the latest fillMenu, selectNext or selectPrevious.
        current.store(index, std::memory_order_release);
        // The file's own name: "Warm.Hall.kwb" lists as Warm but loads as itself.
        Q_EMIT loadItem(lastCaller, fileRelativePath(*presetItems[size_t(index)]) + extension, variant);
    } else {
        current.store(0, std::memory_order_release);
        Q_EMIT loadUnknownItem(text);
    }
}

// An out-of-range item or variant does nothing; otherwise itemSelected works out the variant again
// from the action's text.
void PresetBrowser::choose(int item, int variant)
{
    if (item < 0 || size_t(item) >= presetItems.size())
        return;
    PresetItem& p = *presetItems[size_t(item)];
    if (variant >= 0 && size_t(variant) < p.actions.size())
        itemSelected(p.actions[size_t(variant)]);
}

// Always loads variant 0; false for an index past the end or an item with no actions, which
// happens when there are no suffixes.
bool PresetBrowser::loadPatchByIndex(unsigned int index)
{
    QMutexLocker guard(&lock);
    if (index >= presetItems.size() || !presetItems[index] || presetItems[index]->actions.empty())
        return false;
    itemSelected(presetItems[index]->actions[0]);
    return true;
}

int PresetBrowser::currentItem(int callerId) const
{
    QMutexLocker guard(&lock);
    const auto found = currentItems.find(callerId);
    return found == currentItems.end() ? -1 : found->second;
}

int PresetBrowser::currentVariant(int callerId) const
{
    // Takes no lock; its callers here already hold it.
    const auto found = currentVariants.find(callerId);
    return found == currentVariants.end() ? 0 : found->second;
}

void PresetBrowser::selectNext(int callerId, uint32_t variantMask)
{
    QMutexLocker guard(&lock);
    if (presetItems.empty())
        return;
    lastCaller = callerId;
    // A zero mask could never match, so it returns before stepping.
    if (variantMask == 0)
        return;
    if (needsScan)
        scan();
    const int n = int(suffixes.size());
    const int items = int(presetItems.size());
    if (items == 0 || n == 0)
        return;
    // Steps at most n times, through the item's later variants and then to variant 0 of the next
    // item, wrapping after the last, and stops at the first variant in the mask; if none matches,
    // the last position is chosen anyway. With 3 suffixes, mask 0b101 and item 4 variant 0
    // current: variant 1 is masked out, variant 2 is chosen; the next call moves to item 5 variant
    // 0.
    int i = currentItem(callerId);
    int v = i >= 0 ? currentVariant(callerId) : 0;
    for (int k = 0; k < n; ++k) {
        if (v < n - 1 && n > 1) {
            ++v;
            if (i == -1)
                i = 0;
        } else {
            i = i + 1 < items ? i + 1 : 0;
            v = 0;
        }
        if (v < 32 && variantMask & (1u << v))
            break;
    }
    choose(i, v);
}

void PresetBrowser::selectPrevious(int callerId, uint32_t variantMask)
{
    QMutexLocker guard(&lock);
    if (presetItems.empty())
        return;
    lastCaller = callerId;
    if (needsScan)
        scan();
    const int n = int(suffixes.size());
    const int items = int(presetItems.size());
    if (items == 0 || n == 0)
        return;
    int i = currentItem(callerId);
    int v = i >= 0 ? currentVariant(callerId) : 0;
    // With no current item it starts at item 0 variant 0, so the first step wraps to the last
    // item's last variant.
    if (i < 0)
        i = 0;
    // Mirror of selectNext: at variant 0 it moves to the previous item, wrapping, and its last
    // variant. From item 4 variant 0 with 3 suffixes and mask 0b101, item 3 variant 2 is chosen. A
    // zero mask is not rejected; after n steps the last position is chosen.
    for (int k = 0; k < n; ++k) {
        if (v < 1 || n <= 1) {
            i = i - 1 < 0 ? items - 1 : i - 1;
            v = n;
        }
        --v;
        if (v < 32 && variantMask & (1u << v))
            break;
    }
    choose(i, v);
}

void PresetBrowser::setCurrentPath(int callerId, const QString& path)
{
    QMutexLocker guard(&lock);
    if (needsScan)
        scan();
    const auto known = currentPaths.find(callerId);
    // The same path, already resolved, needs nothing; a path that was unresolved is looked up
    // again, which matters after a rescan.
    if (known != currentPaths.end() && known->second == path && currentItem(callerId) >= 0)
        return;
    currentPaths[callerId] = path;
    const int index = lookUp(callerId, path);
    // A path matching nothing stores -1, so the caller has no current item, while current keeps
    // its old value.
    currentItems[callerId] = index;
    if (index >= 0)
        current.store(index, std::memory_order_release);
}

int PresetBrowser::lookUp(int callerId, const QString& path)
{
    // Accepts the listed form (folders + name) or the stored form (folders + file stem), each
    // followed by a suffix. The first item in list order wins, and only a match writes the
    // caller's variant.
    for (size_t i = 0; i < presetItems.size(); ++i) {
        const QString itemRelative = relativePath(*presetItems[i]);
        const QString fileRelative = fileRelativePath(*presetItems[i]);
        for (int v = int(suffixes.size()) - 1; v >= 0; --v) {
            if (path == itemRelative + suffixes[v] || path == fileRelative + suffixes[v]) {
                currentVariants[callerId] = v;
                return int(i);
            }
        }
    }
    return -1;
}

QString PresetBrowser::currentFilePath()
{
    QMutexLocker guard(&lock);
    // Root, relative path and extension are joined, e.g. root + "Jazz/Warm" + ".kwb".
    const auto found = currentPaths.find(0);
    if (found == currentPaths.end())
        return {};
    return absolutePath(found->second) + extension;
}

QString PresetBrowser::absolutePath(const QString& relativePath) const { return root + relativePath; }

QString PresetBrowser::itemPath(int index) const
{
    QMutexLocker guard(&lock);
    if (index < 0 || size_t(index) >= presetItems.size())
        return {};
    return relativePath(*presetItems[size_t(index)]);
}

QString PresetBrowser::itemName(int index) const
{
    QMutexLocker guard(&lock);
    if (index < 0 || size_t(index) >= presetItems.size())
        return {};
    return presetItems[size_t(index)]->name;
}

// Returns the first case-insensitive match in list order, as the index stored in its first
// action's data, which scanFolder set to the item's position.
int PresetBrowser::indexOfName(const QString& name) const
{
    QMutexLocker guard(&lock);
    // 0 for an empty list, an empty name or no match, the same value the first item has.
    if (presetItems.empty() || name.isEmpty())
        return 0;
    for (const auto& item : presetItems)
        if (item->name.compare(name, Qt::CaseInsensitive) == 0)
            return item->actions.empty() ? 0 : item->actions[0]->data().toInt();
    return 0;
}
