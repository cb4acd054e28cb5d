#pragma once
// One answer per item of a JSON array, worked out side by side on a few
// threads, for the bound operations that hand each item to a worker process.
#include <cstddef>
#include <functional>

#include "base/json.h"

namespace xh {

// `answer(items[i])` for every i, in the items' order, on up to `parallel`
// threads (this one among them). An exception must not escape a helper
// thread (that would end the program): the first one stops the work and is
// thrown again here, where the operation table turns it into a failed call
// as for any operation.
Json answerSideBySide(const Json& items, std::size_t parallel, const std::function<Json(const Json&)>& answer);

}  // namespace xh
