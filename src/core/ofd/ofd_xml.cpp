#include "ofd/ofd_xml.h"

#include <QXmlStreamReader>

namespace xh::ofd {

const std::string* XmlNode::attr(std::string_view key) const {
    for (const auto& [k, v] : attributes)
        if (k == key) return &v;
    return nullptr;
}

std::string XmlNode::attrOr(std::string_view key, std::string fallback) const {
    const std::string* v = attr(key);
    return v ? *v : fallback;
}

const XmlNode* XmlNode::child(std::string_view childName) const {
    for (const auto& c : children)
        if (c.name == childName) return &c;
    return nullptr;
}

std::vector<const XmlNode*> XmlNode::childrenNamed(std::string_view childName) const {
    std::vector<const XmlNode*> out;
    for (const auto& c : children)
        if (c.name == childName) out.push_back(&c);
    return out;
}

std::string XmlNode::childText(std::string_view childName) const {
    const XmlNode* c = child(childName);
    return c ? c->text : std::string();
}

Result<XmlNode> parseXml(std::string_view bytes, bool keepPartial) {
    // Deep nesting is how a hostile file would exhaust the stack of whoever
    // walks the tree recursively.
    constexpr int kMaxDepth = 200;
    QXmlStreamReader reader(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // Producers are not careful with namespace declarations (an undeclared
    // "ofd:" prefix is common); names are matched by their local part, so
    // prefixes need not be resolved.
    reader.setNamespaceProcessing(false);
    auto local = [](QStringView qualified) {
        auto colon = qualified.lastIndexOf(QLatin1Char(':'));
        return (colon < 0 ? qualified : qualified.mid(colon + 1)).toString().toStdString();
    };
    XmlNode root;
    std::vector<XmlNode*> stack;
    bool haveRoot = false;
    while (!reader.atEnd()) {
        auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            XmlNode* node;
            if (stack.empty()) {
                if (haveRoot) break;  // a second root: damage after the document
                haveRoot = true;
                node = &root;
            } else {
                if (static_cast<int>(stack.size()) >= kMaxDepth)
                    return Error{"第" + std::to_string(reader.lineNumber()) + "行嵌套过深"};
                stack.back()->children.emplace_back();
                node = &stack.back()->children.back();
            }
            node->name = local(reader.qualifiedName());
            for (const auto& a : reader.attributes())
                node->attributes.emplace_back(local(a.qualifiedName()), a.value().toString().toStdString());
            stack.push_back(node);
        } else if (token == QXmlStreamReader::EndElement) {
            if (!stack.empty()) stack.pop_back();
        } else if (token == QXmlStreamReader::Characters) {
            if (!stack.empty()) stack.back()->text += reader.text().toString().toStdString();
        }
    }
    std::string where = "第" + std::to_string(reader.lineNumber()) + "行";
    if (!haveRoot) return Error{reader.hasError() ? where : "没有根元素"};
    if (reader.hasError() && !keepPartial) return Error{where};
    return root;
}

}  // namespace xh::ofd
