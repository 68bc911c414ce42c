#pragma once
// XML documents: load and save whole files, select nodes by XPath, read and replace their text,
// create elements and attributes.
//
// The files lie in folders that another user may change (a plug-in's mailbox): they are loaded
// and saved only under the rules of platform/userfs, never through a link.

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace xml {

// A node path that is no XPath expression selecting nodes.
class PathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Document {
public:
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Replaces the content with the file's. A missing, unreadable or malformed file leaves the
    // document empty and gives false, and so does one that is no plain file of its folder's owner
    // (or root) with a single name, or that is larger than 16 MiB. Line ends inside texts are kept as they
    // stand (CR LF is not folded to LF), so every text that save() wrote comes back unchanged.
    bool load(const QString& path);

    // Writes the whole document (UTF-8, with an XML declaration, indented) to the file in one
    // step: a temporary file in the same folder, then a rename, which replaces a link at the name
    // and never its target. The file is readable and writable by its owner only, the folder's
    // owner when root saves it. False when that fails.
    bool save(const QString& path) const;

    // The text of the first node the path selects: for an element the text of all its
    // descendants joined, for an attribute or a text node its value. None when nothing matches.
    // Throws PathError.
    std::optional<QString> text(const QString& xpath) const;

    // Replaces the content of the first node the path selects by the text (an element's
    // children all go). False when nothing matches or the node cannot hold text. Throws PathError.
    bool setText(const QString& xpath, const QString& text);

    // True when the path selects a node. Throws PathError.
    bool matches(const QString& xpath) const;

    // Appends an element without namespace to the first node `parentPath` selects, or, when
    // `parentPath` is empty, to the document as its root element. False when the name is no XML
    // name, the parent is missing or cannot hold elements, or the document has a root element
    // already. Throws PathError.
    bool appendElement(const QString& parentPath, const QString& name);

    // The attribute of the first element the path selects; none when there is no such element
    // or attribute. Throws PathError.
    std::optional<QString> attribute(const QString& xpath, const QString& name) const;

    // Sets the attribute of the first element the path selects. False when there is none or the
    // name is no XML name. Throws PathError.
    bool setAttribute(const QString& xpath, const QString& name, const QString& value);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace xml
