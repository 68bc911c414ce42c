#include "xml.h"

#include "userfs.h"

#include <pugixml.hpp>

#include <sstream>

namespace xml {

struct Document::Impl {
    pugi::xml_document doc;

    pugi::xpath_node select(const QString& xpath) const {
        const QByteArray query = xpath.toUtf8();
        try {
            pugi::xpath_query compiled(query.constData());
            if (!compiled.result()) throw PathError(compiled.result().description());
            if (compiled.return_type() != pugi::xpath_type_node_set)
                throw PathError("the expression does not select nodes");
            return doc.select_node(compiled);
        } catch (const pugi::xpath_exception& e) {
            throw PathError(e.what());
        }
    }
};

namespace {

// A mailbox carries a program's answer (a photo in base64 among it); anything beyond this is no
// mailbox, and reading it must not take the memory of the process that polls it.
constexpr qint64 kMaxFileBytes = 16 << 20;

// Element and attribute names as XML allows them (namespace prefixes included).
bool isXmlName(const QString& name) {
    if (name.isEmpty()) return false;
    auto startChar = [](QChar c) { return c.isLetter() || c == u'_' || c == u':'; };
    if (!startChar(name.front())) return false;
    for (const QChar c : name) {
        if (!(startChar(c) || c.isDigit() || c == u'-' || c == u'.' || c.isMark() || c == QChar(0xB7)))
            return false;
    }
    return true;
}

void appendText(const pugi::xml_node& node, std::string& out) {
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += child.value();
        else if (child.type() == pugi::node_element)
            appendText(child, out);
    }
}

} // namespace

Document::Document() : m_impl(std::make_unique<Impl>()) {}

Document::~Document() = default;

bool Document::load(const QString& path) {
    m_impl->doc.reset();
    QByteArray bytes;
    if (userfs::readFile(path, kMaxFileBytes, bytes) != userfs::Read::Ok) return false;
    // Line ends stay as written, so a text holding CR comes back as it was saved.
    const pugi::xml_parse_result result = m_impl->doc.load_buffer(
        bytes.constData(), static_cast<size_t>(bytes.size()), pugi::parse_default & ~pugi::parse_eol);
    if (!result) m_impl->doc.reset();
    return static_cast<bool>(result);
}

bool Document::save(const QString& path) const {
    std::ostringstream out;
    m_impl->doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    const std::string text = out.str();
    return userfs::replaceFile(path, QByteArray(text.data(), qsizetype(text.size())));
}

std::optional<QString> Document::text(const QString& xpath) const {
    const pugi::xpath_node found = m_impl->select(xpath);
    if (!found) return std::nullopt;
    if (found.attribute()) return QString::fromUtf8(found.attribute().value());
    const pugi::xml_node node = found.node();
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        return QString::fromUtf8(node.value());
    std::string out;
    appendText(node, out);
    return QString::fromUtf8(out);
}

bool Document::setText(const QString& xpath, const QString& text) {
    const pugi::xpath_node found = m_impl->select(xpath);
    if (!found) return false;
    const QByteArray utf8 = text.toUtf8();
    if (pugi::xml_attribute attr = found.attribute()) return attr.set_value(utf8.constData());
    pugi::xml_node node = found.node();
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        return node.set_value(utf8.constData());
    if (node.type() != pugi::node_element) return false;
    while (node.first_child())
        node.remove_child(node.first_child());
    if (!text.isEmpty()) node.append_child(pugi::node_pcdata).set_value(utf8.constData());
    return true;
}

bool Document::matches(const QString& xpath) const {
    return static_cast<bool>(m_impl->select(xpath));
}

bool Document::appendElement(const QString& parentPath, const QString& name) {
    if (!isXmlName(name)) return false;
    pugi::xml_node parent;
    if (parentPath.isEmpty()) {
        // A document holds one root element.
        if (m_impl->doc.document_element()) return false;
        parent = m_impl->doc;
    } else {
        const pugi::xpath_node found = m_impl->select(parentPath);
        if (!found || found.attribute() || found.node().type() != pugi::node_element) return false;
        parent = found.node();
    }
    return static_cast<bool>(parent.append_child(name.toUtf8().constData()));
}

std::optional<QString> Document::attribute(const QString& xpath, const QString& name) const {
    const pugi::xpath_node found = m_impl->select(xpath);
    if (!found || found.attribute() || found.node().type() != pugi::node_element) return std::nullopt;
    const pugi::xml_attribute attr = found.node().attribute(name.toUtf8().constData());
    if (!attr) return std::nullopt;
    return QString::fromUtf8(attr.value());
}

bool Document::setAttribute(const QString& xpath, const QString& name, const QString& value) {
    if (!isXmlName(name)) return false;
    const pugi::xpath_node found = m_impl->select(xpath);
    if (!found || found.attribute() || found.node().type() != pugi::node_element) return false;
    pugi::xml_node node = found.node();
    const QByteArray key = name.toUtf8();
    pugi::xml_attribute attr = node.attribute(key.constData());
    if (!attr) attr = node.append_attribute(key.constData());
    return attr.set_value(value.toUtf8().constData());
}

} // namespace xml
