/*
 * Binds widgets, by target path, to DSP parameters, node actions, and user or idle notifications.
 * Widget signals are forwarded as DSP-addressed signals, and DSP value changes are sent back to
 * the bound widgets. Parameter connections are kept per DSP, in a vector for plain indexes and a
 * sorted list for pseudo indexes. User records are kept per DSP with a published copy that other
 * threads read, and idle records sit in one list. Every binding change bumps generation, so an
 * action that rebinds stops the trigger loops under way. A destroyed widget is unbound through
 * disconnectObject, and the dispatcher owns and deletes connections, records and their actions.
 */
#include "Dispatcher.h"

#include "Action.h"
#include "ParameterConnection.h"
#include "Q2ObserverChain.h"
#include "qxSignatures.h"

#include <algorithm>

namespace {
// The id after the last ":" of a notification piece: leading figures give a
// number, else up to four letters or figures a four-character code; the
// longer reading wins, the number on equal length. False when neither reads.
bool parseNotificationId(const QString& piece, int32_t* id)
{
    // lastIndexOf returns -1 when there is no colon, so the whole piece is read.
    const QString text = piece.mid(piece.lastIndexOf(QLatin1Char(':')) + 1);
    int figures = 0;
    // ASCII digits only, so other Unicode digits end the number.
    while (figures < text.size() && text.at(figures).unicode() < 128 && text.at(figures).isDigit())
        ++figures;
    int code = 0;
    while (code < 4 && code < text.size() && text.at(code).unicode() < 128 && text.at(code).isLetterOrNumber())
        ++code;
    // "123" gives 3 figures against a 3-character code, so it reads as 123. "12ab" gives 2 against
    // 4, so it reads as a code. "12345" gives 5 against 4, so it reads as 12345.
    if (figures > 0 && figures >= code) {
        bool ok = false;
        // A number too large for int fails toInt, so the id becomes 0 but the piece still counts
        // as read.
        const int value = text.left(figures).toInt(&ok);
        *id = ok ? value : 0;
        return true;
    }
    if (code == 0)
        return false;
    uint32_t fourCC = 0;
    // The first character goes in the highest byte; a code shorter than four is padded with zero
    // bytes at the low end.
    for (int i = 0; i < 4; ++i)
        fourCC = fourCC << 8 | (i < code ? uint32_t(text.at(i).unicode()) : 0u);
    *id = int32_t(fourCC);
    return true;
}

template <typename List, typename Pred>
std::vector<typename List::value_type> takeIf(List& list, Pred pred)
{
    std::vector<typename List::value_type> taken;
    // stable_partition moves the matching entries to the back, keeping both groups in their order.
    // These are copied out and erased, so the caller gets them and the list keeps the rest.
    auto keep = std::stable_partition(list.begin(), list.end(), [&](const auto& e) { return !pred(e); });
    taken.assign(keep, list.end());
    list.erase(keep, list.end());
    return taken;
}
} // namespace

// Parameter lists

Dispatcher::ConnectionList* Dispatcher::ParameterLists::find(int32_t index)
{
    // Pseudo indexes are searched linearly. A plain index outside the vector returns null, since
    // find never grows the lists.
    if (isPseudoIndex(index)) {
        for (auto& entry : pseudo)
            if (entry.first == index)
                return &entry.second;
        return nullptr;
    }
    if (index < 0 || size_t(index) >= byIndex.size())
        return nullptr;
    return &byIndex[size_t(index)];
}

Dispatcher::ConnectionList& Dispatcher::ParameterLists::grow(int32_t index)
{
    if (isPseudoIndex(index)) {
        // The pseudo list stays sorted because each new index is inserted at its lower_bound; an
        // existing index is reused.
        auto at = std::lower_bound(pseudo.begin(), pseudo.end(), index,
                                   [](const auto& entry, int32_t i) { return entry.first < i; });
        if (at == pseudo.end() || at->first != index)
            at = pseudo.insert(at, {index, {}});
        return at->second;
    }
    // Index 7 on a vector of size 3 resizes it to 8, with empty lists at 3 to 6. A resize
    // invalidates references to the lists held before it.
    if (byIndex.size() <= size_t(index))
        byIndex.resize(size_t(index) + 1);
    return byIndex[size_t(index)];
}

template <typename Self, typename F>
void Dispatcher::ParameterLists::visit(Self& self, F&& f)
{
    // Plain indexes in ascending order first, then pseudo indexes in sorted order. Self lets one
    // body serve both the const and non-const lists.
    for (size_t i = 0; i < self.byIndex.size(); ++i)
        f(int32_t(i), self.byIndex[i]);
    for (auto& entry : self.pseudo)
        f(entry.first, entry.second);
}

// Construction

Dispatcher::Dispatcher(qxDSP* root) : QObject(nullptr), root(root), lookupCache(connections.end()) {}

Dispatcher::~Dispatcher()
{
    // Proxies go first, then every binding, then the factory.
    for (qxDSPProxy* proxy : proxies)
        delete proxy; // leaves its DSP's chain
    proxies.clear();
    disconnectObject(nullptr);
    delete factory;
}

void Dispatcher::setFactory(UserNotificationFactory* newFactory)
{
    // Passing the current factory again does not delete it. Otherwise the old one is deleted and
    // the new one is owned.
    if (newFactory == factory)
        return;
    delete factory;
    factory = newFactory;
}

// Binding

bool Dispatcher::connectObject(QObject* widget, const QString& target, qxDSPProxy* proxy, int* index)
{
    const int bar = target.indexOf(QLatin1Char('|'));
    // "a|b|c" binds a, then b and c through the recursion. The result of the last piece is
    // returned, and earlier results are ignored.
    if (bar >= 0) {
        connectObject(widget, target.left(bar), proxy, index);
        return connectObject(widget, target.mid(bar + 1), proxy, index);
    }
    return connectPiece(widget, target, proxy, index);
}

bool Dispatcher::canConnect(QObject* widget, const QString& target)
{
    qxDSPProxy proxy;
    int index = 0;
    // Goes through the full binding path with a local proxy, then detaches that proxy before it is
    // destroyed.
    const bool result = connectObject(widget, target, &proxy, &index);
    proxy.detach();
    return result;
}

bool Dispatcher::connectPiece(QObject* widget, const QString& piece, qxDSPProxy* proxy, int* index)
{
    // "/user:" is looked for before "/idle:", and the text before the marker is the node path.
    int marker = piece.indexOf(QLatin1String("/user:"));
    const bool user = marker >= 0;
    if (!user)
        marker = piece.indexOf(QLatin1String("/idle:"));
    if (marker >= 0) {
        int32_t id = 0;
        qxDSP* dsp = dynamic_cast<qxDSP*>(zel::findNodeByPath(root, piece.left(marker).toStdString()));
        if (dsp) {
            // An id that cannot be read ends here, without trying the piece as an attribute path.
            if (!parseNotificationId(piece, &id))
                return false;
            // With no factory, or no action made, the piece falls through to the attribute lookup
            // below.
            Action* action = factory ? factory->create(widget, piece, dsp, id) : nullptr;
            if (action) {
                watchWidget(widget);
                connectMembers(widget, "stateChanged()", this, "stateChanged()", QMetaMethod::Signal);
                addConnection(widget, dsp, id, action, user);
                // For a /user: record this triggers the new action at once through
                // deliverUserNotification. An idle record is not in userNotifications, so the same
                // call finds nothing for it.
                notify(dsp, kUserNotification, id, 0.0f, nullptr, 0);
                return true;
            }
        }
    }

    zel::INode::IAttribute* attribute = zel::findAttributeByPath(root, piece.toStdString());
    // A parameter returns its binding result. An action is wired but still returns false, as does
    // anything else.
    if (auto* parameter = dynamic_cast<qxDSP::qxParameter*>(attribute))
        return bindParameter(widget, *parameter, proxy, index);
    if (auto* action = dynamic_cast<Action*>(attribute))
        bindAction(widget, piece, action);
    return false;
}

bool Dispatcher::bindParameter(QObject* widget, const qxDSP::qxParameter& parameter, qxDSPProxy* proxy, int* index)
{
    zelPlugin::IDSPInterface* key = parameter.getDSP();
    qxDSP* dsp = dynamic_cast<qxDSP*>(key);
    const int32_t i = parameter.getIndex();
    // Rejects owners that are not a qxDSP, and negative indexes that are not pseudo indexes.
    if (!dsp || (i < 0 && !isPseudoIndex(i)))
        return false;
    if (connections.find(key) == connections.end()) {
        connections.emplace(key, ParameterLists{});
        // The one-entry lookup cache is reset after every insertion, so findConnections looks up
        // afresh.
        lookupCache = connections.end();
        addDSPProxy(dsp);
    }
    Zel::Q2::Q2ObserverChain::of(dsp, true);
    if (proxy)
        proxy->retarget(dsp);
    if (index)
        *index = i;

    // The connection's signals go to parameterless slots, which find the connection again through
    // sender().
    auto* connection = new ParameterConnection(widget, parameter);
    connect(connection, &ParameterConnection::signalBeginValueChange, this,
            qOverload<>(&Dispatcher::beginValueChange));
    connect(connection, &ParameterConnection::signalEndValueChange, this, qOverload<>(&Dispatcher::endValueChange));
    connect(connection, &ParameterConnection::signalValueChange, this, qOverload<>(&Dispatcher::valueChanged));
    connect(connection, &ParameterConnection::signalDisplayValueRequested, this,
            qOverload<>(&Dispatcher::displayValueRequested));
    connect(connection, &ParameterConnection::stateChanged, this, &Dispatcher::stateChanged);
    connect(connection, &ParameterConnection::signalContextMenuRequested, this,
            qOverload<QPoint>(&Dispatcher::contextMenuRequested));
    watchWidget(widget);

    // Binding the same widget twice to one parameter adds a second connection.
    connections.find(key)->second.grow(i).push_back(connection);
    lookupCache = connections.end();
    ++generation;
    Q_EMIT automationStateRequested(key, i);
    return true;
}

void Dispatcher::bindAction(QObject* widget, const QString& piece, Action* action)
{
    if (piece.contains(QLatin1String("Untriggering"))) {
        // A piece naming "Untriggering" triggers on press and untriggers on release; any other
        // triggers on click.
        connectMembers(widget, "pressed()", action, "trigger()", QMetaMethod::Slot);
        connectMembers(widget, "released()", action, "untrigger()", QMetaMethod::Slot);
    } else {
        connectMembers(widget, "clicked()", action, "trigger()", QMetaMethod::Slot);
    }
    // UniqueConnection keeps one forwarding even when several widgets bind the same action.
    connect(action, &Action::dspStateChanged, this, &Dispatcher::stateChanged, Qt::UniqueConnection);
    connectMembers(widget, "stateChanged()", this, "stateChanged()", QMetaMethod::Signal);
}

void Dispatcher::watchWidget(QObject* widget)
{
    // UniqueConnection gives one disconnectObject per destroyed widget, however many bindings it
    // has.
    if (widget)
        connect(widget, &QObject::destroyed, this, &Dispatcher::disconnectObject, Qt::UniqueConnection);
}

void Dispatcher::watchDestroyed(QObject* widget, zelPlugin::IDSPInterface* dsp, int id, Action* action)
{
    watchWidget(widget);
    addConnection(widget, dsp, id, action, true);
}

void Dispatcher::addConnection(QObject* widget, zelPlugin::IDSPInterface* dsp, int32_t id, Action* action, bool user)
{
    // The record, and the action with it, belong to the dispatcher until disconnectObject deletes
    // them.
    auto* record = new UserNotification;
    record->id = id;
    record->action = action;
    record->dsp = dsp;
    record->widget = widget;
    ++generation;
    // Idle records are only listed and never published.
    if (!user) {
        idleRecords.push_back(record);
        return;
    }
    if (qxDSP* node = dynamic_cast<qxDSP*>(dsp))
        addDSPProxy(node);
    userNotifications[dsp].push_back(record);
    // Republished so readers on other threads see the new record.
    publish();
}

void Dispatcher::addDSPProxy(qxDSP* dsp)
{
    // One proxy per DSP, found by a linear search.
    for (qxDSPProxy* proxy : proxies)
        if (proxy->dsp == dsp)
            return;
    auto* proxy = new qxDSPProxy(dsp, this);
    proxy->attach();
    proxies.push_back(proxy);
}

void Dispatcher::publish() { publishedCopies.publish(userNotifications); }

// Unbinding

void Dispatcher::disconnectObject(QObject* obj)
{
    // A null obj matches every item, which removes everything.
    auto matches = [obj](auto* item) { return !obj || item->getWidget() == obj; };
    std::vector<ParameterConnection*> removedConnections;
    for (auto& entry : connections)
        entry.second.forEach([&](int32_t, ConnectionList& list) {
            for (ParameterConnection* c : takeIf(list, matches))
                removedConnections.push_back(c);
        });
    // Unbinding one widget leaves empty lists and DSP entries in place, while null clears the map.
    if (!obj) {
        connections.clear();
        lookupCache = connections.end();
    }

    auto recordMatches = [obj](UserNotification* r) { return !obj || r->widget == obj; };
    std::vector<UserNotification*> removedRecords;
    for (auto& entry : userNotifications)
        for (UserNotification* r : takeIf(entry.second, recordMatches))
            removedRecords.push_back(r);
    if (!obj)
        userNotifications.clear();
    if (!removedRecords.empty() || !obj)
        publish(); // no reader holds a removed record after this
    // Idle records were never published, so they are taken only after the publish.
    for (UserNotification* r : takeIf(idleRecords, recordMatches))
        removedRecords.push_back(r);

    // Only a real removal bumps generation and stops trigger loops in progress.
    if (!removedConnections.empty() || !removedRecords.empty())
        ++generation;
    // Deleted last, when no map refers to them.
    for (ParameterConnection* c : removedConnections)
        delete c;
    for (UserNotification* r : removedRecords) {
        delete r->action;
        delete r;
    }
}

// Widget to DSP

ParameterConnection* Dispatcher::sendingConnection(zelPlugin::IDSPInterface** dsp) const
{
    // sender() only names the emitter inside a slot reached through a signal, so a direct call
    // yields a null connection. dsp is null when the connection has no DSP.
    auto* connection = qobject_cast<ParameterConnection*>(sender());
    *dsp = connection && connection->getDSP() ? static_cast<zelPlugin::IDSPInterface*>(connection->getDSP())
                                              : nullptr;
    return connection;
}

void Dispatcher::beginValueChange()
{
    zelPlugin::IDSPInterface* dsp;
    // Begin and end are forwarded even with a null DSP. valueChanged and displayValueRequested
    // need one because they read the value back.
    if (ParameterConnection* c = sendingConnection(&dsp))
        Q_EMIT beginValueChange(dsp, c->getIndex());
}

void Dispatcher::endValueChange()
{
    zelPlugin::IDSPInterface* dsp;
    if (ParameterConnection* c = sendingConnection(&dsp))
        Q_EMIT endValueChange(dsp, c->getIndex());
}

void Dispatcher::valueChanged()
{
    zelPlugin::IDSPInterface* dsp;
    if (ParameterConnection* c = sendingConnection(&dsp); c && dsp)
        Q_EMIT valueChanged(dsp, c->getIndex(), dsp->getParameter(c->getIndex()));
}

void Dispatcher::contextMenuRequested(QPoint pos)
{
    zelPlugin::IDSPInterface* dsp;
    if (ParameterConnection* c = sendingConnection(&dsp))
        Q_EMIT contextMenuRequested(dsp, c->getIndex(), pos);
}

void Dispatcher::displayValueRequested()
{
    zelPlugin::IDSPInterface* dsp;
    if (ParameterConnection* c = sendingConnection(&dsp); c && dsp)
        Q_EMIT displayValueRequested(dsp, c->getIndex(), dsp->getParameter(c->getIndex()));
}

// DSP to widgets

Dispatcher::ConnectionMap::iterator Dispatcher::findConnections(zelPlugin::IDSPInterface* key)
{
    // A one-entry cache: a run of notifications for the same DSP skips the lookup.
    if (lookupCache != connections.end() && lookupCache->first == key)
        return lookupCache;
    lookupCache = connections.find(key);
    return lookupCache;
}

void Dispatcher::refresh(ParameterConnection* connection, zelPlugin::IDSPInterface* key, int32_t index, float value)
{
    qxDSP* dsp = connection->getDSP();
    // Skips a connection that no longer points at the notifying DSP.
    if (!dsp || static_cast<zelPlugin::IDSPInterface*>(dsp) != key)
        return; // the DSP went away
    const qxParameterDescriptor* descriptor = connection->getDescriptor();
    if (descriptor && descriptor->type && descriptor->type->getNumSteps() != 0)
        value = descriptor->type->getValueFromIndex(descriptor->type->getIndex(value));
    Q_EMIT connection->setValue(value);
    int32_t valid = 0;
    const float offset = dsp->getParameterValueOffset(index, &valid);
    if (valid)
        Q_EMIT connection->setValueOffset(offset);
    // Listeners get the snapped value.
    Q_EMIT someValueChanged(key, index, value);
}

void Dispatcher::notify(qxDSP* dsp, int32_t code, int32_t index, float value, void*, int32_t)
{
    auto* key = static_cast<zelPlugin::IDSPInterface*>(dsp);
    // User notifications pass on any thread and whether notify is enabled or not.
    if (code == kUserNotification) {
        deliverUserNotification(key, index);
        return;
    }
    // Widgets and maps are the GUI thread's; values from elsewhere come back at idle.
    if (code != kValueChanged || !notifyEnabled || !dsp || !isGuiThread())
        return;
    auto it = findConnections(key);
    if (it == connections.end())
        return;
    ConnectionList* list = it->second.find(index);
    if (!list)
        return;
    const ConnectionList targets = *list; // a widget's setValue may rebind
    for (ParameterConnection* c : targets)
        refresh(c, key, index, value);
}

void Dispatcher::refreshAll()
{
    // All pairs are gathered before any refresh, so signals that rebind cannot disturb the walk.
    std::vector<std::pair<ParameterConnection*, int32_t>> all;
    for (auto& entry : connections)
        entry.second.forEach([&](int32_t index, ConnectionList& list) {
            for (ParameterConnection* c : list)
                all.emplace_back(c, index);
        });
    for (auto [c, index] : all) {
        if (qxDSP* dsp = c->getDSP())
            refresh(c, dsp, index, dsp->getParameter(index));
    }
}

void Dispatcher::updateParameter(zelPlugin::IDSPInterface* dsp, int index, int state)
{
    // Looks up directly, leaving the lookup cache untouched.
    auto it = connections.find(dsp);
    if (it == connections.end())
        return;
    if (ConnectionList* list = it->second.find(index))
        for (ParameterConnection* c : *list)
            Q_EMIT c->setAutomationState(state);
}

std::vector<qxDSP::qxParameter> Dispatcher::getParametersOf(QObject* widget) const
{
    std::vector<qxDSP::qxParameter> found;
    for (const auto& entry : connections)
        entry.second.forEach([&](int32_t index, const ConnectionList& list) {
            for (ParameterConnection* c : list)
                if (c->getWidget() == widget)
                    found.emplace_back(entry.first, index);
        });
    return found;
}

void Dispatcher::disableNotify() { notifyEnabled = false; }

void Dispatcher::enableNotify()
{
    notifyEnabled = true;
    // Widgets catch up at once on the changes dropped while notify was off.
    refreshAll();
}

// User notifications and idle

void Dispatcher::deliverUserNotification(zelPlugin::IDSPInterface* key, int32_t id)
{
    if (!isGuiThread()) {
        // Off the GUI thread only counters rise, on the published copy. idle later triggers the
        // action once for any number of these.
        publishedCopies.read([&](const RecordMap& copy) {
            auto it = copy.find(key);
            if (it == copy.end())
                return;
            for (UserNotification* r : it->second)
                if (r->id == id)
                    r->pending.fetch_add(1, std::memory_order_relaxed);
        });
        return;
    }
    auto it = userNotifications.find(key);
    if (it == userNotifications.end())
        return;
    std::vector<UserNotification*> matching;
    for (UserNotification* r : it->second) {
        if (r->id == id) {
            r->pending.fetch_add(1, std::memory_order_relaxed);
            matching.push_back(r);
        }
    }
    // An action that changes the bindings ends the walk; the rest follow at idle.
    const uint64_t before = generation;
    for (UserNotification* r : matching) {
        // Marking delivered equal to pending keeps idle from triggering the same notification
        // again.
        r->delivered = r->pending.load(std::memory_order_relaxed);
        r->action->trigger();
        // Records left after the stop still have pending above delivered, so idle triggers them.
        if (generation != before)
            return;
    }
}

void Dispatcher::idle()
{
    const uint64_t before = generation;
    for (auto& entry : userNotifications) {
        for (UserNotification* r : entry.second) {
            // Pending 3 against delivered 2 triggers once and sets delivered to 3.
            const int32_t pending = r->pending.load(std::memory_order_relaxed);
            if (pending == r->delivered)
                continue;
            r->delivered = pending;
            r->action->trigger();
            if (generation != before)
                return;
        }
    }
    // Idle records trigger on every idle call, not only after a notification.
    for (UserNotification* r : idleRecords) {
        r->action->trigger();
        if (generation != before)
            return;
    }
}
