/*
 * Installs its static handler on construction and puts the earlier handler back on destruction, so
 * messages are appended to the shared lines() vector only while an instance lives.
 */
#pragma once
// Collects the toolkit's debug messages as "<category>: <text>" while alive.

#include <QtGlobal>
#include <string>
#include <vector>

class QtMessages {
public:
    QtMessages() { previous = qInstallMessageHandler(&QtMessages::handle); }
    ~QtMessages() { qInstallMessageHandler(previous); }
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& text)
    {
        // A null category becomes empty, giving lines such as ": text".
        lines().push_back(std::string(context.category ? context.category : "") + ": " + text.toStdString());
    }
    QtMessageHandler previous;
};
