#pragma once
// One JSON type for the whole backend: ordered, because request bodies and
// stored files must keep their keys in field order.
#include <nlohmann/json.hpp>

namespace xh {
using Json = nlohmann::ordered_json;
}
