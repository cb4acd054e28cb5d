#pragma once
// The bytes of one loaded invoice file as the file cache keeps them and the
// composer reads them. Here, below both, so neither has to know the other.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace xh {

struct CachedFile {
    std::string name;
    std::string mimeType;
    // Shared so a composition can keep reading while a clear drops the map.
    std::shared_ptr<const std::string> data;
    // Set instead of `data` where the bytes are still arriving (a worker
    // process starts composing while the program sends the files): waits
    // for them and gives them, or null if they never come. `arrivingSize`
    // is their announced length.
    std::function<std::shared_ptr<const std::string>()> awaitData;
    std::size_t arrivingSize = 0;
};

// Finds a cached file by id (the file cache's lookup in the application).
using FileLookup = std::function<std::optional<CachedFile>(const std::string& id)>;

}  // namespace xh
