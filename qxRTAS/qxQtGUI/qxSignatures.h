#pragma once
#include <QMetaMethod>
#include <QObject>

// Connections by signature text, for objects whose members are known only
// at run time. Signatures are normalised before the exact look-up; a member
// that is missing, or of another kind, gives no connection and no warning.

// The method of obj with that signature and kind; invalid when none.
QMetaMethod findMember(const QObject* obj, const char* signature, QMetaMethod::MethodType kind);

// sender's signal to receiver's member (a slot or a signal); false when
// either is missing.
bool connectMembers(QObject* sender, const char* signal, QObject* receiver, const char* member,
                    QMetaMethod::MethodType memberKind, Qt::ConnectionType type = Qt::AutoConnection);
