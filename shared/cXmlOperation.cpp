#include "cXmlOperation.h"

#include "FileOperator.h"
#include "NumberText.h"

#include <QStringList>

namespace {

constexpr int kPathError = -2147467259; // E_FAIL, as the XML library of the other side reports it

} // namespace

QString cXmlOperation::GetString(const QString& xpath) const {
    try {
        return m_doc.text(xpath).value_or(QString());
    } catch (const xml::PathError& e) {
        throw XmlPathError(kPathError, QString::fromUtf8(e.what()));
    }
}

int32_t cXmlOperation::GetLong(const QString& xpath) const {
    const auto number = NumberText::read(GetString(xpath));
    if (!number) return 0;
    const auto whole = NumberText::toLong(*number);
    if (!whole) throw XmlPathError(6, QStringLiteral("Overflow"));
    return *whole;
}

QString cXmlOperation::GetAttr(const QString& xpath, const QString& attrN) const {
    try {
        return m_doc.attribute(xpath, attrN).value_or(QString());
    } catch (const xml::PathError&) {
        return QString();
    }
}

void cXmlOperation::SetString(const QString& xpath, const QString& str) {
    try {
        if (m_doc.setText(xpath, str)) return;
    } catch (const xml::PathError&) {
    }
    // Create the missing elements piece by piece; a piece that fails is skipped.
    const QStringList pieces = xpath.split(u'/');
    QString built;
    for (qsizetype i = pieces.value(0).isEmpty() ? 1 : 0; i < pieces.size(); ++i) {
        const QString candidate = built + u'/' + pieces[i];
        try {
            if (!m_doc.matches(candidate)) m_doc.appendElement(built, pieces[i]);
        } catch (const xml::PathError&) {
        }
        built = candidate;
    }
    try {
        m_doc.setText(xpath, str);
    } catch (const xml::PathError&) {
    }
}

void cXmlOperation::SetAttr(const QString& xpath, const QString& attr, const QString& str) {
    try {
        if (!m_doc.matches(xpath)) SetString(xpath, QString());
        m_doc.setAttribute(xpath, attr, str);
    } catch (const xml::PathError&) {
    }
}

bool cXmlOperation::Reload() {
    return !m_path.isEmpty() && m_doc.load(m_path);
}

void cXmlOperation::XmlPath(const QString& path) {
    m_path = FileOperator::GetFullPath(path);
    FileOperator::MakeDirs(m_path);
    m_doc.load(m_path);
}

void cXmlOperation::SaveXml() {
    if (!m_path.isEmpty()) m_doc.save(m_path);
}
