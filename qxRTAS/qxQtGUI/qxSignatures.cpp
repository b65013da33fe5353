/*
 * Resolves members by signature text through the object's meta-object, then connects them with the
 * QMetaMethod form of QObject::connect.
 */
#include "qxSignatures.h"

QMetaMethod findMember(const QObject* obj, const char* signature, QMetaMethod::MethodType kind)
{
    if (!obj || !signature)
        return {};
    const QMetaObject* meta = obj->metaObject();
    // indexOfMethod needs the normalised form, so spacing in signature text does not matter.
    const int i = meta->indexOfMethod(QMetaObject::normalizedSignature(signature).constData());
    if (i < 0)
        return {};
    const QMetaMethod method = meta->method(i);
    // A match of another kind, such as a slot where a signal was asked for, counts as missing.
    return method.methodType() == kind ? method : QMetaMethod();
}

bool connectMembers(QObject* sender, const char* signal, QObject* receiver, const char* member,
                    QMetaMethod::MethodType memberKind, Qt::ConnectionType type)
{
    const QMetaMethod from = findMember(sender, signal, QMetaMethod::Signal);
    const QMetaMethod to = findMember(receiver, member, memberKind);
    if (!from.isValid() || !to.isValid())
        return false;
    return bool(QObject::connect(sender, from, receiver, to, type));
}
