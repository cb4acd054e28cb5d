#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace xh {

// The bytes of one loaded record, kept for composition.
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

// File id -> bytes of every loaded record. Writers (loads, clears) take the
// lock exclusively; readers (compositions) share it.
class FileCache {
public:
    void set(const std::string& id, std::string name, std::string mimeType, std::string data);
    std::optional<CachedFile> get(const std::string& id) const;
    // Drops every entry and hands the freed memory back to the system.
    void clear();
    std::size_t size() const;

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, CachedFile> files_;
};

// File id -> source path on disk, for recognition. Lives as long as the process.
class PathMap {
public:
    void set(const std::string& id, const std::string& path);
    std::optional<std::string> get(const std::string& id) const;

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, std::string> paths_;
};

}  // namespace xh
