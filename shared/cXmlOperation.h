#pragma once
// cXmlOperation: one XML file, loaded whole, read and changed by node path (XPath, such as
// "/Root/Name"), saved whole. The service and a plug-in program exchange a mailbox this way; each
// side's SaveXml replaces the whole file in one step, so the other never reads half a file.

#include "RaisedError.h"
#include "xml.h"

#include <QString>

#include <cstdint>

// Raised by GetString and GetLong: -2147467259 (the parser's description) for a node path that
// is no XPath expression selecting nodes, 6 "Overflow" for a number beyond the 32-bit range.
class XmlPathError : public RaisedError {
public:
    using RaisedError::RaisedError;
};

class cXmlOperation {
public:
    // The text of the first node the path selects (an element's descendants' texts joined), or
    // the empty text when none matches. Throws XmlPathError for a malformed path.
    QString GetString(const QString& xpath) const;

    // GetString read as a number and made whole (a half to the even neighbour); 0 when the text
    // is no number or no node matches. Throws XmlPathError for a malformed path and for a number
    // beyond the 32-bit range.
    int32_t GetLong(const QString& xpath) const;

    // The attribute of the first element the path selects; the empty text when there is none.
    // Never throws.
    QString GetAttr(const QString& xpath, const QString& attrN) const;

    // Replaces the text of the first node the path selects. When none matches, the elements of
    // the path are created one by one (a path of plain element names: "/Root/Name" on an empty
    // document makes Root and its child Name) and then given the text. Steps that fail (a second
    // root element, a name that is no XML name, a malformed path) are skipped. Never throws.
    void SetString(const QString& xpath, const QString& str);

    // Sets an attribute of the first element the path selects, creating the element as SetString
    // does when none matches. Never throws.
    void SetAttr(const QString& xpath, const QString& attr, const QString& str);

    // Loads the file again; true when it was read and parsed (the document is empty otherwise).
    bool Reload();

    // The resolved file path (empty until set).
    QString XmlPath() const { return m_path; }

    // Resolves the path with FileOperator::GetFullPath, creates its folders (MakeDirs: the file
    // name, having a ".", is not created) and loads the file; a missing or malformed file leaves
    // the document empty.
    void XmlPath(const QString& path);

    // Writes the whole document to the file in one step. A failure is ignored.
    void SaveXml();

private:
    xml::Document m_doc;
    QString m_path;
};
