#pragma once
#include <QString>
#include <functional>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "Doc/Command.h"
#include "Doc/CommandLogFile.h"
#include "Doc/CommandManager.h"
#include "Doc/DocumentObject.h"

// The target of a command read from a log: the object registered under the
// uid in the manager's uid map, when it is a T. -955 when there is none, it
// is of another class, or no uid map exists.
template <class T>
ErrorCode resolveTarget(const CommandManager* manager, const Uid& uid, ref_ptr<T>& target)
{
    ref_ptr<T> found = ref_dynamic_cast<T>(manager ? manager->findUid(uid) : ref_ptr<DocumentObject>());
    if (!found)
        return Err::UnknownUid;
    target = found;
    return 0;
}

// A uid argument read from a log into the Uid.
inline XML::Handler logUidHandler(const char* name, Uid* uid)
{
    return XML::Handler::call(name, &DocumentObject::readUidAttribute, uid);
}

// How one argument value travels in a command log.
inline void writeLogValue(CommandLogFile& log, const char* name, bool value) { log.writeFlag(name, value); }
inline void writeLogValue(CommandLogFile& log, const char* name, float value) { log.writeFloat(name, double(value)); }
inline void writeLogValue(CommandLogFile& log, const char* name, int32_t value) { log.writeInt(name, value); }
inline void writeLogValue(CommandLogFile& log, const char* name, double value) { log.writeFloat(name, value); }
inline void writeLogValue(CommandLogFile& log, const char* name, const QString& value)
{
    log.writeAttribute(name, value);
}
inline XML::Handler logValueHandler(const char* name, bool* value) { return XML::Handler::boolean(name, value); }
inline XML::Handler logValueHandler(const char* name, float* value) { return XML::Handler::float32(name, value); }
inline XML::Handler logValueHandler(const char* name, int32_t* value) { return XML::Handler::int32(name, value); }
inline XML::Handler logValueHandler(const char* name, double* value) { return XML::Handler::float64(name, value); }
inline XML::Handler logValueHandler(const char* name, QString* value)
{
    return XML::Handler::call(name, &readTextValue, value);
}

// Reads a setter's arguments: the uid argument, "idx" when an index is
// given, then the value argument. A value without a log form of its own is
// read by its command.
template <class Value>
void readSetterXml(const Zel::Q2::XmlNode* element, Command* command, const char* uidArgument, Uid* uid,
                   int32_t* index, const char* valueArgument, Value* value)
{
    if constexpr (requires { logValueHandler("", value); }) {
        const XML::Handler valueHandler = logValueHandler(valueArgument, value);
        const XML::Handler table[] = {logUidHandler(uidArgument, uid),
                                      index ? XML::Handler::int32("idx", index) : valueHandler,
                                      index ? valueHandler : XML::Handler::end(), XML::Handler::end()};
        XML::readHandlers(element, table, command);
    }
}

// Writes them in that order.
template <class Value>
void writeSetterXml(CommandLogFile& log, const char* uidArgument, const DocumentObject* target, const int32_t* index,
                    const char* valueArgument, const Value& value)
{
    log.writeUid(uidArgument, target);
    if (index)
        log.writeInt("idx", *index);
    if constexpr (requires { writeLogValue(log, "", value); })
        writeLogValue(log, valueArgument, value);
}

// A command that sets one value of one document. execute answers -971
// without a target, keeps the current value and applies the new one; undo
// applies the kept value; both answer the mutator's code. A later setter of
// the same class and target supersedes an earlier one and takes over its
// kept value, so one undo restores the value from before both. Logged as
// the target's uid, then the value.
template <class Target, class Value>
class ValueSetterCommand : public Command {
public:
    using ValueType = Value;
    ValueSetterCommand() = default;
    ValueSetterCommand(ref_ptr<Target> target, Value value) : _target(std::move(target)), _value(std::move(value)) {}

    ErrorCode execute() override
    {
        if (!_target)
            return Err::InvalidArgument;
        _previous = currentValue();
        return applyValue(_value);
    }
    ErrorCode undo() override { return applyValue(_previous); }
    // A value without a log form of its own (several arguments) is read and
    // written by the subclass.
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override
    {
        readSetterXml(element, this, uidArgument(), &_targetUid, nullptr, valueArgument(), &_value);
        return 0;
    }
    ErrorCode writeXml(CommandLogFile& log) override
    {
        writeSetterXml(log, uidArgument(), _target.get(), nullptr, valueArgument(), _value);
        return 0;
    }
    ErrorCode resolveUids() override { return resolveTarget(_manager, _targetUid, _target); }
    bool supersedes(const Command* earlier) override
    {
        if (!earlier || typeid(*earlier) != typeid(*this))
            return false;
        const auto* same = static_cast<const ValueSetterCommand*>(earlier);
        if (same->_target.get() != _target.get())
            return false;
        _previous = same->_previous;
        return true;
    }

    ref_ptr<Target> _target;
    Value _value{};    // applied by execute
    Value _previous{}; // applied by undo
    Uid _targetUid;    // read from a log

protected:
    virtual Value currentValue() = 0;
    virtual ErrorCode applyValue(const Value& value) = 0;
    virtual const char* uidArgument() const { return "doc"; }
    virtual const char* valueArgument() const = 0;
};

// The names of a setter class: its type name and its two log arguments.
struct SetterNames {
    const char* typeName;
    const char* uidArgument;
    const char* valueArgument;
};

// A value setter whose target reads the value with Get and sets it with Set.
// Get is an accessor or a field of Target; Set a mutator of Target or a
// function (Target&, value), which announces the change and answers its
// code.
template <class Target, auto Get, auto Set, const SetterNames& Names>
class MemberSetterCommand
    : public ValueSetterCommand<Target, std::remove_cvref_t<std::invoke_result_t<decltype(Get), Target&>>> {
    using Base = ValueSetterCommand<Target, std::remove_cvref_t<std::invoke_result_t<decltype(Get), Target&>>>;

public:
    static constexpr const char* TypeName = Names.typeName;
    using Base::Base;
    const char* typeName() const override { return TypeName; }

protected:
    typename Base::ValueType currentValue() override { return std::invoke(Get, *this->_target); }
    ErrorCode applyValue(const typename Base::ValueType& value) override
    {
        return std::invoke(Set, *this->_target, value);
    }
    const char* uidArgument() const override { return Names.uidArgument; }
    const char* valueArgument() const override { return Names.valueArgument; }
};

// A command that sets one value of one element of a document's list (a
// region of a clip, a marker of a marker list), addressed by index. The
// target's elements are counted by indexCount (by default an
// indexedCount(const Target&) found for the target's class). execute answers -971 without a target or for an index
// outside the list, keeps the current value and the index it was read at
// and applies the new value; undo applies the kept value at that index. A
// later setter of the same class, target and index supersedes an earlier
// one. Logged as the target's uid, "idx", then the value.
template <class Target, class Value>
class IndexedSetterCommand : public Command {
public:
    using ValueType = Value;
    IndexedSetterCommand() = default;
    IndexedSetterCommand(ref_ptr<Target> target, int32_t index, Value value)
        : _target(std::move(target)),
          _index(index),
          _value(std::move(value))
    {
    }

    ErrorCode execute() override
    {
        if (!_target || _index < 0 || _index >= indexCount())
            return Err::InvalidArgument;
        _recordedIndex = _index;
        _previous = currentValue(_index);
        return applyValue(_index, _value);
    }
    ErrorCode undo() override
    {
        if (!_target)
            return Err::InvalidArgument;
        return applyValue(_recordedIndex, _previous);
    }
    // A value without a log form of its own is read and written by the
    // subclass.
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override
    {
        readSetterXml(element, this, uidArgument(), &_targetUid, &_index, valueArgument(), &_value);
        return 0;
    }
    ErrorCode writeXml(CommandLogFile& log) override
    {
        writeSetterXml(log, uidArgument(), _target.get(), &_index, valueArgument(), _value);
        return 0;
    }
    ErrorCode resolveUids() override { return resolveTarget(_manager, _targetUid, _target); }
    bool supersedes(const Command* earlier) override
    {
        if (!earlier || typeid(*earlier) != typeid(*this))
            return false;
        const auto* same = static_cast<const IndexedSetterCommand*>(earlier);
        if (same->_target.get() != _target.get() || same->_index != _index)
            return false;
        _recordedIndex = same->_recordedIndex;
        _previous = same->_previous;
        return true;
    }

    ref_ptr<Target> _target;
    int32_t _index = 0;
    Value _value{};            // applied by execute
    int32_t _recordedIndex = 0; // where execute read _previous
    Value _previous{};         // applied by undo
    Uid _targetUid;            // read from a log

protected:
    virtual int32_t indexCount() const { return indexedCount(*_target); }
    virtual Value currentValue(int32_t index) = 0;
    virtual ErrorCode applyValue(int32_t index, const Value& value) = 0;
    virtual const char* uidArgument() const = 0;
    virtual const char* valueArgument() const = 0;
};

// An indexed setter whose target reads the value with Get (target, index)
// and sets it with the mutator Set (index, value).
template <class Target, auto Get, auto Set, const SetterNames& Names>
class MemberIndexedSetterCommand
    : public IndexedSetterCommand<Target,
                                  std::remove_cvref_t<std::invoke_result_t<decltype(Get), Target&, int32_t>>> {
    using Base =
        IndexedSetterCommand<Target, std::remove_cvref_t<std::invoke_result_t<decltype(Get), Target&, int32_t>>>;

public:
    static constexpr const char* TypeName = Names.typeName;
    using Base::Base;
    const char* typeName() const override { return TypeName; }

protected:
    typename Base::ValueType currentValue(int32_t index) override { return std::invoke(Get, *this->_target, index); }
    ErrorCode applyValue(int32_t index, const typename Base::ValueType& value) override
    {
        return std::invoke(Set, *this->_target, index, value);
    }
    const char* uidArgument() const override { return Names.uidArgument; }
    const char* valueArgument() const override { return Names.valueArgument; }
};
