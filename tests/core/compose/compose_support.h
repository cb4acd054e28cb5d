#pragma once
// A batch of cached files for composition tests, and a fixed clock.
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compose/composition.h"

namespace xh::test {

struct Batch {
    std::map<std::string, CachedFile> files;
    std::vector<std::string> ids;

    // Caches the bytes under `id` and queues the id for printing.
    Batch& add(const std::string& id, std::string bytes, const std::string& mimeType = "application/pdf",
               std::string name = "") {
        if (name.empty()) name = id + ".pdf";
        files[id] = CachedFile{std::move(name), mimeType, std::make_shared<const std::string>(std::move(bytes))};
        ids.push_back(id);
        return *this;
    }

    FileLookup lookup() const {
        return [this](const std::string& id) -> std::optional<CachedFile> {
            auto it = files.find(id);
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
    }

    GeneratePdfRequest request(const std::string& mode, bool divider = false, double scale = 0) const {
        return GeneratePdfRequest{ids, ComposeOptions{.Layout = parseLayoutMode(mode),
                                                      .ShowDivider = divider,
                                                      .ContentScale = scale,
                                                      .ByKind = false,
                                                      .Kinds = {}}};
    }
};

inline std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

inline LocalClock fixedClock() {
    return [] { return localTime(2026, 1, 3, 9, 5, 7); };
}

inline Result<ComposedPdf> compose(const Batch& batch, const std::string& mode, bool divider = false,
                                   double scale = 0) {
    return generatePdfBytes(batch.request(mode, divider, scale), batch.lookup(), fixedClock());
}

}  // namespace xh::test
