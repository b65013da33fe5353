#pragma once
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QAction;
class QMenu;

// The instrument's presets: the settings files below its presets folder,
// scanned into one flat list (sub-folders first, four levels deep), the
// preset menu as a tree of submenus, next and previous, and the preset each
// caller has loaded. Choosing a preset emits loadItem; the browser never
// reads a file itself. GUI thread; the mutex guards the list for readers on
// other threads.
class PresetBrowser : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxDepth = 4;
    static constexpr int kMaxFolderNames = 256; // folder indexes are one byte

    // One preset: its base name, the folder code (byte d: the folder index at
    // depth d + 1) and one owned action per variant suffix.
    struct PresetItem {
        PresetItem() = default;
        ~PresetItem();
        PresetItem(const PresetItem&) = delete;
        PresetItem& operator=(const PresetItem&) = delete;
        QString name;
        QString fileStem; // the file name without the extension
        uint32_t folderCode = 0;
        std::vector<QAction*> actions;
    };

    // The presets folder is <user data>/Brisvale/<product>/<folder>, created
    // when missing.
    PresetBrowser(const QString& productName, const QString& extension, const QStringList& variantSuffixes,
                  const QString& presetsFolderName);
    ~PresetBrowser() override;

    // False, with the menu only connected, when there are no presets.
    bool fillMenu(QMenu* menu, int callerId, uint32_t variantMask);
    void selectNext(int callerId, uint32_t variantMask);
    void selectPrevious(int callerId, uint32_t variantMask);
    // A relative path without extension.
    void setCurrentPath(int callerId, const QString& path);
    // Caller 0's current preset file, or empty.
    QString currentFilePath();
    QString absolutePath(const QString& relativePath) const;
    // Without extension; empty for an invalid index.
    QString itemPath(int index) const;
    QString itemName(int index) const;
    // Case-insensitive; 0 when nothing matches.
    int indexOfName(const QString& name) const;
    void scan();

    // "/"-separated with a trailing "/"; empty when there is no presets folder.
    const QString& rootFolder() const { return root; }
    int itemCount() const { return count.load(std::memory_order_acquire); }
    int currentIndex() const { return current.load(std::memory_order_acquire); }
    // Caller's current item, -1 when none.
    int currentItem(int callerId) const;
    const std::vector<std::unique_ptr<PresetItem>>& items() const { return presetItems; }
    QRecursiveMutex& mutex() { return lock; }

Q_SIGNALS:
    void loadItem(int callerId, QString path, int actionType);
    void loadUnknownItem(QString name);
    void fixItem(QString path);

public Q_SLOTS:
    bool loadPatchByIndex(unsigned int index);
    void itemSelected(QAction* action);

private:
    void scanFolder(const QString& folder, int depth, uint32_t code);
    // Index of a folder name ("Jazz/"), adding it; -1 when the table is full.
    int folderIndex(const QString& name);
    QString folderPath(const PresetItem& item) const;
    // Folders and name, as listed; folders and file stem, as stored.
    QString relativePath(const PresetItem& item) const;
    QString fileRelativePath(const PresetItem& item) const;
    int buildMenu(QMenu* menu, int level, uint32_t code, int start, uint32_t mask, int callerId);
    QMenu* createSubmenu(QMenu* parent, int level, int folder);
    void deleteSubmenus();
    int lookUp(int callerId, const QString& path);
    // 0 when the caller has none.
    int currentVariant(int callerId) const;
    void choose(int item, int variant);

    QString root;
    bool foldersFound = false;
    QString extension;
    QStringList suffixes;
    QString folderName;
    std::vector<std::unique_ptr<PresetItem>> presetItems;
    std::atomic<int> count{0};
    std::vector<QString> folderNames;
    int folderNameCount = 0;
    std::array<std::vector<QPointer<QMenu>>, kMaxDepth> submenus;
    // Every submenu of the last build, owned: deleted before the next build
    // and with the browser.
    std::vector<QPointer<QMenu>> created;
    int lastCaller = -1;
    std::atomic<int> current{0};
    std::map<int, QString> currentPaths;
    std::map<int, int> currentItems;
    std::map<int, int> currentVariants;
    bool markCurrent = false;
    int menuKind = 10;
    int previousMenuKind = 10;
    bool needsScan = true;
    mutable QRecursiveMutex lock;
};
