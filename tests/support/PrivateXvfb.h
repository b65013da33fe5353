#pragma once
// Xvfb on a display of its own for one test program: the server picks a free
// number and writes it to the descriptor it is given, so parallel tests never
// share a display. The server ends with the object.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <string>

namespace zel::test {

class PrivateXvfb {
public:
    explicit PrivateXvfb(const char* screen = "1280x1024x24")
    {
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-screen"), QStringLiteral("0"),
                                                QString::fromLatin1(screen), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp")});
        if (!_process.waitForStarted(5000))
            return;
        QByteArray number;
        while (!number.contains('\n') && _process.waitForReadyRead(10000))
            number += _process.readAllStandardOutput();
        if (!number.trimmed().isEmpty())
            _display = ":" + number.trimmed().toStdString();
    }
    ~PrivateXvfb()
    {
        _process.kill();
        _process.waitForFinished(5000);
    }
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    // ":N", or empty when no server started.
    const std::string& display() const { return _display; }

private:
    QProcess _process;
    std::string _display;
};

} // namespace zel::test
