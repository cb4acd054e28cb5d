#pragma once
// Composing a test batch and reading the sheets back, for the tests that
// compare where pages land.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/compose/compose_support.h"
#include "support/sheet_fixtures.h"

namespace xh::test {

inline constexpr double kSheetTolerance = 0.01;

inline std::vector<PageView> composedSheets(const Batch& batch, const std::string& mode, bool divider = false,
                                            double scale = 0) {
    auto composed = compose(batch, mode, divider, scale);
    EXPECT_TRUE(composed.ok()) << (composed.ok() ? "" : composed.error());
    if (!composed.ok()) return {};
    return readPages(composed->bytes);
}

// Which marked source page a placement draws ("A" for "% mark A").
inline std::string markOf(const Placement& placement) {
    auto at = placement.form.content.find("% mark ");
    if (at == std::string::npos) return "?";
    auto end = placement.form.content.find('\n', at);
    return placement.form.content.substr(at + 7, end - at - 7);
}

inline void expectRect(const std::array<double, 4>& actual, const std::array<double, 4>& expected) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], kSheetTolerance) << "component " << i;
}

}  // namespace xh::test
