#pragma once
// Qt's user settings (QSettings, native format) in a folder for one test.
// QSettings reads XDG_CONFIG_HOME once per process, at its first use, so
// the scope points the settings path there as well as the variable, and
// puts both back when it ends. Header only; the test's thread.

#include "EnvironmentScope.h"

#include <QSettings>
#include <QString>

namespace zeltest {

class UserSettingsScope {
public:
    explicit UserSettingsScope(const QString& folder) : _previous(currentFolder()), _variable("XDG_CONFIG_HOME", folder.toStdString())
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    }
    ~UserSettingsScope() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _previous); }
    UserSettingsScope(const UserSettingsScope&) = delete;
    UserSettingsScope& operator=(const UserSettingsScope&) = delete;

private:
    // The folder user settings go to now: a settings file's path is
    // folder/organisation/application.conf.
    static QString currentFolder()
    {
        const QString file = QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("o"),
                                       QStringLiteral("a"))
                                 .fileName();
        return file.left(file.size() - int(sizeof "/o/a.conf" - 1));
    }

    QString _previous;
    EnvironmentScope _variable;
};

} // namespace zeltest
