#pragma once
#include "qxDSP.h"
#include "qxDSPProxy.h"
#include "qxPublishedPair.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <boost/container/flat_map.hpp>

#include <atomic>
#include <cstdint>
#include <vector>

class Action;
class ParameterConnection;

// Makes the actions of "/user:" and "/idle:" targets; the editor installs one.
class UserNotificationFactory {
public:
    virtual ~UserNotificationFactory() = default;
    // Null when it has no action for that binding.
    virtual Action* create(QObject* widget, const QString& target, zelPlugin::IDSPInterface* dsp, int id) = 0;
};

// The hub between an editor's widgets and the DSPs behind it. A widget binds
// itself by a target text, resolved from the root node:
//   "path/Name"            a DSP parameter (a ParameterConnection) or a node's Action
//   "path/user:id"         an action triggered by the DSP's user notification id
//   "path/idle:id"         an action triggered on every idle call
// joined by "|" to bind several. Parameter changes come back through one
// proxy per DSP: at once on the GUI thread, at the DSP's idle call from
// other threads.
//
// Everything runs on the GUI thread except notify, which any thread may call:
// off the GUI thread it only counts user notifications (no lock, no
// allocation) and leaves their triggers to idle.
class Dispatcher : public QObject, public qxObserver {
    Q_OBJECT
public:
    explicit Dispatcher(qxDSP* root);
    ~Dispatcher() override;

    // Binds widget by target. A parameter binding also points proxy at the
    // parameter's DSP and stores the index in *index. True when a parameter,
    // user or idle notification was bound; for several pieces, the last one's result.
    virtual bool connectObject(QObject* widget, const QString& target, qxDSPProxy* proxy, int* index);
    // connectObject with a proxy of its own, which leaves the DSP's chain afterwards.
    virtual bool canConnect(QObject* widget, const QString& target);
    // Every connection of (dsp, index) gets setAutomationState(state).
    virtual void updateParameter(zelPlugin::IDSPInterface* dsp, int index, int state);
    // Every connection whose DSP still exists gets the DSP's current value.
    virtual void refreshAll();

    // (dsp, index) of each parameter binding of widget, in map order.
    std::vector<qxDSP::qxParameter> getParametersOf(QObject* widget) const;
    // Records a user notification binding made elsewhere; action becomes the Dispatcher's.
    void watchDestroyed(QObject* widget, zelPlugin::IDSPInterface* dsp, int id, Action* action);
    // Takes ownership; a previous factory is deleted.
    void setFactory(UserNotificationFactory* factory);
    bool isNotifyEnabled() const { return notifyEnabled; }

    // qxObserver: code 1 refreshes widgets, code 5 triggers user notifications.
    void notify(qxDSP* dsp, int32_t code, int32_t index, float value, void* data, int32_t size) override;

Q_SIGNALS:
    void beginValueChange(zelPlugin::IDSPInterface* dsp, long parameterIndex);
    void endValueChange(zelPlugin::IDSPInterface* dsp, long parameterIndex);
    void valueChanged(zelPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void contextMenuRequested(zelPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos);
    void displayValueRequested(zelPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void automationStateRequested(zelPlugin::IDSPInterface* dsp, long parameterIndex);
    void someValueChanged(zelPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void stateChanged();

public Q_SLOTS:
    void beginValueChange();
    void endValueChange();
    void valueChanged();
    void contextMenuRequested(QPoint pos);
    void displayValueRequested();
    // Removes the bindings of obj, or of every widget when obj is null.
    void disconnectObject(QObject* obj);
    // Delivers user notifications that arrived since the last call (one
    // trigger each) and triggers every idle binding.
    void idle() override;
    void disableNotify();
    // Also refreshes every widget.
    void enableNotify();

private:
    struct UserNotification {
        std::atomic<int32_t> pending{0}; // notifications received
        int32_t delivered = 0;           // pending when last triggered
        int32_t id = 0;
        Action* action = nullptr;
        zelPlugin::IDSPInterface* dsp = nullptr;
        QObject* widget = nullptr;
    };
    using ConnectionList = std::vector<ParameterConnection*>;
    // The connections of one DSP: ordinary indices directly, pseudo indices
    // ('mute', 'solo') in a short sorted list of their own.
    struct ParameterLists {
        std::vector<ConnectionList> byIndex;
        std::vector<std::pair<int32_t, ConnectionList>> pseudo;
        ConnectionList* find(int32_t index);
        ConnectionList& grow(int32_t index);
        // f(index, list) for every index, ascending.
        template <typename F>
        void forEach(F&& f) { visit(*this, f); }
        template <typename F>
        void forEach(F&& f) const { visit(*this, f); }
        template <typename Self, typename F>
        static void visit(Self& self, F&& f);
    };
    using ConnectionMap = boost::container::flat_map<zelPlugin::IDSPInterface*, ParameterLists>;
    using RecordMap = boost::container::flat_map<zelPlugin::IDSPInterface*, std::vector<UserNotification*>>;

    bool connectPiece(QObject* widget, const QString& piece, qxDSPProxy* proxy, int* index);
    bool bindNotification(QObject* widget, const QString& piece, int marker, bool user);
    bool bindParameter(QObject* widget, const qxDSP::qxParameter& parameter, qxDSPProxy* proxy, int* index);
    void bindAction(QObject* widget, const QString& piece, Action* action);
    void addConnection(QObject* widget, zelPlugin::IDSPInterface* dsp, int32_t id, Action* action, bool user);
    void addDSPProxy(qxDSP* dsp);
    void watchWidget(QObject* widget);
    void publish();

    ConnectionMap::iterator findConnections(zelPlugin::IDSPInterface* key);
    void refresh(ParameterConnection* connection, zelPlugin::IDSPInterface* key, int32_t index, float value);
    void deliverUserNotification(zelPlugin::IDSPInterface* key, int32_t id);
    // The connection that sent the current signal, with its live DSP (null when gone).
    ParameterConnection* sendingConnection(zelPlugin::IDSPInterface** dsp) const;

    qxDSP* root;
    std::vector<qxDSPProxy*> proxies;
    ConnectionMap connections;
    ConnectionMap::iterator lookupCache;
    RecordMap userNotifications;
    PublishedPair<RecordMap> publishedCopies;
    std::vector<UserNotification*> idleRecords;
    UserNotificationFactory* factory = nullptr;
    bool notifyEnabled = true;
    // Changes whenever a binding is made or removed; a walk that triggers
    // actions stops when an action changed the bindings.
    uint64_t generation = 0;
};
