#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace xh::ofd {

// A small read-only element tree: OFD files are small and every one is walked
// whole, so a tree is simpler than streaming. Names are local names (the
// "ofd:" prefix and namespace dropped), as producers differ in prefixes.
struct XmlNode {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XmlNode> children;
    std::string text;  // the element's own character data, concatenated

    const std::string* attr(std::string_view key) const;
    std::string attrOr(std::string_view key, std::string fallback = {}) const;
    const XmlNode* child(std::string_view childName) const;
    std::vector<const XmlNode*> childrenNamed(std::string_view childName) const;
    std::string childText(std::string_view childName) const;
};

// Error: "第<N>行" (the line where the XML breaks). With `keepPartial`, a
// document that breaks after its root element opened gives the elements read
// up to the break instead: a page cut short still shows what it had.
Result<XmlNode> parseXml(std::string_view bytes, bool keepPartial = false);

}  // namespace xh::ofd
