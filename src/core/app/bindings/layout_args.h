#pragma once
// The layout settings of the page's requests (the outputs' request and the
// preview's GetSheetLayout), read the same way for both.
#include <functional>
#include <string>
#include <vector>

#include "app/operations.h"
#include "compose/composition.h"

namespace xh {

using InvalidKey = std::function<ArgumentError(const std::string& key)>;

// "layoutMode" (a layout's name, or "by-kind" for 按种类分组) and
// "kindLayouts" ({"invoices": "dual", "railway": "quad", ...}; a group it
// leaves out keeps its default) of a request object into `options`.
void readLayoutSettings(const Json& object, ComposeOptions& options, const InvalidKey& invalid);

// A group's name as the page sends it; null, missing or unknown is Other.
KindGroup groupArg(const Json* name, const std::string& key, const InvalidKey& invalid);

// GetSheetLayout: the sheets and placements the composer would make.
Json sheetLayout(const Json& args);

}  // namespace xh
