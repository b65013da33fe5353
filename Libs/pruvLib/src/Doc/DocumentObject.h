#pragma once
#include <QByteArray>
#include <QString>

#include "Doc/DocumentXml.h"
#include "Doc/Uid.h"
#include "File/ErrorCode.h"
#include "File/ObservedSubject.h"
#include "File/RefCount.h"

class CommandManager;

// Base of every persistent document: counted, observed, with a unique id,
// written as an XML element and read back from one.
class DocumentObject : public ref_base, public ObservedSubject {
public:
    DocumentObject();
    ~DocumentObject() override;

    // Registers this object under its uid with the manager (kept while a
    // command log is replayed). Documents with children register them too.
    virtual void registerUids(CommandManager* manager);
    // The XML element name of the class.
    virtual const char* elementName() const = 0;
    // The object's values as child elements; the base writes "uid".
    virtual void writeAttributes(XmlWriter& writer);
    // startElement(elementName), writeAttributes, endElement.
    virtual void writeXml(XmlWriter& writer);
    // Copies this document into target; the base answers target unchanged.
    virtual ref_ptr<DocumentObject> copy(ref_ptr<DocumentObject> target);
    // Reads the values from the element; the base reads "uid".
    virtual void readXml(const Zel::Q2::XmlNode* element);
    virtual ref_ptr<DocumentObject> child(int index);
    virtual int childCount();

    // Writes the object as an XML document file. -984 when the name is empty
    // or the file cannot be created.
    ErrorCode save(const QString& fileName);
    // Reads an XML document file through the table with this object as the
    // context. -982 when the file cannot be opened, -948 when it cannot be
    // parsed, or the code of an ErrorException from a callback.
    ErrorCode load(const QString& fileName, const XML::Handler* table);

    // The uid as element text: dashed when the dashedUids switch is on, else
    // "%x:%x:%x:%x".
    static void writeUidAttribute(const Uid& uid, const char* name, XmlWriter& writer);
    // Reader callback: parses the element's text into the Uid the argument
    // points to; throws XML::ParseException naming the element when the text
    // is in neither form.
    static void readUidAttribute(const Zel::Q2::XmlNode* element, void* uid);
    // Reader callback: the DocumentObject the argument points to reads the
    // element.
    static void readObjectXml(const Zel::Q2::XmlNode* element, void* object);

    Uid uid;
};

// The two uid text forms.
QByteArray uidText(const Uid& uid, bool dashed);
// Reads "%x-%x-%x-%x-%llx" or "%x:%x:%x:%x"; false when neither matches.
bool parseUid(const char* text, Uid& uid);

// Document-type registry: element name -> creator of a document that has
// read itself from the element.
using DocumentCreator = ref_ptr<DocumentObject> (*)(const Zel::Q2::XmlNode* element);
// Adds the creator, or gives an existing entry of that name the new one.
void registerDocumentType(const QByteArray& elementName, DocumentCreator creator);
// The creator registered under the name, or null.
DocumentCreator findDocumentCreator(const QByteArray& elementName);

// Reads a whole file (no wrapping) whose top element has the given name into
// the document. -956 for an empty name, -982 when the file cannot be opened,
// -948 when it cannot be parsed, or an ErrorException's code.
ErrorCode loadXmlFileInto(DocumentObject* document, const char* elementName, const QString& fileName);

template <class T>
ErrorCode loadXMLfromFileRef(ref_ptr<T> document, const char* elementName, const QString& fileName)
{
    return loadXmlFileInto(document.get(), elementName, fileName);
}

// The same from bytes in memory (no -956 case; -998 when memory runs out).
ErrorCode loadXmlMemoryInto(DocumentObject* document, const char* elementName, const QByteArray& text);

template <class T>
ErrorCode loadXMLfromMemoryRef(ref_ptr<T> document, const QByteArray& text, const char* elementName)
{
    return loadXmlMemoryInto(document.get(), elementName, text);
}

// The document as XML bytes: the declaration, then its element opened
// without attributes holding writeAttributes.
QByteArray saveXmlToMemory(DocumentObject* document);

template <class T>
QByteArray saveXMLtoMemory(ref_ptr<T> document)
{
    return saveXmlToMemory(document.get());
}
