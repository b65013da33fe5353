/*
 * A fixture for preset browser tests. PresetTree points XDG_DATA_HOME at its own temporary folder
 * when built, so a browser made afterwards with makeBrowser finds its presets under root(). Its
 * add and remove calls put files there and take them away. Emitted connects to a browser's two
 * signals and keeps each emission as a line of text; take hands that text back.
 */
#pragma once
// A presets folder under a temporary XDG data folder, with empty preset
// files, and a recorder of what a browser emits.

#include "PresetBrowser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

namespace presettest {

struct PresetTree {
    // The 1 replaces any value a previous tree set, and the variable is not restored when this
    // tree is destroyed.
    PresetTree() { setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1); }
    QString root() const { return home.path() + QStringLiteral("/Brisvale/Brevando/Presets/"); }
    void add(const QString& relative, const QByteArray& bytes = QByteArray()) const
    {
        const QString path = root() + relative;
        // Makes every folder in the path first, so nested names like "a/b/c/d/Four.kwb" can be
        // written.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // With the default bytes the file exists but is empty, which is all the browser's listing
        // needs.
        f.write(bytes);
    }
    void remove(const QString& relative) const { QFile::remove(root() + relative); }

    QTemporaryDir home;
};

// "caller path variant" per loadItem, "unknown text" per loadUnknownItem.
struct Emitted {
    explicit Emitted(PresetBrowser& browser)
    {
        // For example, caller 0, path a/b/c/d/Four.kwb and variant 0 are recorded as "0
        // a/b/c/d/Four.kwb 0".
        QObject::connect(&browser, &PresetBrowser::loadItem, [this](int caller, QString path, int variant) {
            seen.push_back(std::to_string(caller) + " " + path.toStdString() + " " + std::to_string(variant));
        });
        QObject::connect(&browser, &PresetBrowser::loadUnknownItem,
                         [this](QString name) { seen.push_back("unknown " + name.toStdString()); });
    }
    std::vector<std::string> take()
    {
        // Copies the record and then clears it, so each call returns only what was emitted since
        // the last call.
        auto out = seen;
        seen.clear();
        return out;
    }
    std::vector<std::string> seen;
};

inline PresetBrowser* makeBrowser()
{
    // The caller owns the returned browser.
    return new PresetBrowser(QStringLiteral("Brevando"), QStringLiteral(".kwb"), QStringList{QString()},
                             QStringLiteral("Presets"));
}

} // namespace presettest
