#pragma once
#include <string>

#include "base/result.h"

namespace xh {

// The one remembered UI fact: whether the drag-order guide was completed.
// Stored as "ui_state.json" in the configuration directory.
Result<std::string> uiStatePath(const std::string& configDir);
// Every failure reads as false.
bool loadUIState(const std::string& configDir);
// Always rewrites the whole record.
Status saveUIState(const std::string& configDir, bool queueDragGuideDone);

}  // namespace xh
