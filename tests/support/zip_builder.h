#pragma once
#include <string>
#include <utility>
#include <vector>

namespace xh::test {

// Writes a ZIP archive whose central directory lists the entries in the given order.
void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace xh::test
