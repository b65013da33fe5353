#pragma once
// Helpers of the program-document tests: XML of a document and back, the
// failure log in a temporary file, captured user alerts and event logs.

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "Doc/DocumentObject.h"
#include "File/ErrorLog.h"
#include "dorvDoc/DocumentAlert.h"

namespace dorvtest {

// The document's element, without a declaration.
inline QByteArray xmlOf(DocumentObject& document)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriter writer(&buffer);
    document.writeXml(writer);
    return buffer.data();
}

// Hands the element of that name in text to the document's readXml.
inline void readInto(DocumentObject& document, const QByteArray& text, const char* element)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    XmlReader reader(&buffer, true);
    const XML::Handler table[] = {XML::Handler::call(element, &DocumentObject::readObjectXml, &document),
                                  XML::Handler::end()};
    reader.read(table, &document);
}

// A new T read from text (its own element name).
template <class T>
ref_ptr<T> readNew(const QByteArray& text, ref_ptr<T> into = ref_ptr<T>(new T))
{
    readInto(*into, text, into->elementName());
    return into;
}

// The user data folder (XDG_DATA_HOME) in a temporary folder while alive:
// documents without a folder of their own keep their files there (their
// command logs above all). What was set before comes back.
class TempDataFolder {
public:
    TempDataFolder() : _had(qEnvironmentVariableIsSet("XDG_DATA_HOME")), _saved(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(_dir.path()));
    }
    ~TempDataFolder()
    {
        if (_had)
            qputenv("XDG_DATA_HOME", _saved);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;
    QString path() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
    bool _had;
    QByteArray _saved;
};

// The library's failure log, pointed at a temporary file while alive.
class FailureLog {
public:
    FailureLog() : _path(_dir.filePath("failures.log")) { setErrorLogPath(QFile::encodeName(_path)); }
    ~FailureLog() { setErrorLogPath(QByteArray()); }

    // The messages logged so far, without their time prefix.
    std::vector<std::string> messages() const
    {
        QFile file(_path);
        std::vector<std::string> out;
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const int at = trimmed.indexOf(": ");
            if (!trimmed.isEmpty() && !trimmed.startsWith('=') && at >= 0)
                out.push_back(trimmed.mid(at + 2).toStdString());
        }
        return out;
    }

private:
    QTemporaryDir _dir;
    QString _path;
};

// Collects the alerts shown while alive as "title|text".
class Alerts {
public:
    Alerts() { _previous = setAlertHook(&Alerts::take); }
    ~Alerts()
    {
        setAlertHook(_previous);
        lines().clear();
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }

private:
    static void take(const QString& title, const QString& text)
    {
        lines().push_back((title + "|" + text).toStdString());
    }
    AlertHook _previous;
};

// Names the events a subject posts, through a classifier (empty names are
// not kept).
class EventLog : public Observer {
public:
    using Namer = std::function<std::string(ObservedSubject*, Event*)>;
    EventLog(ObservedSubject& subject, Namer namer) : _subject(subject), _namer(std::move(namer))
    {
        _subject.attach(this);
    }
    ~EventLog() { _subject.detach(this); }
    ErrorCode handle(ObservedSubject* subject, Event* event) override
    {
        std::string name = _namer(subject, event);
        if (!name.empty())
            names.push_back(std::move(name));
        return 0;
    }
    std::vector<std::string> names;

private:
    ObservedSubject& _subject;
    Namer _namer;
};

} // namespace dorvtest
