#pragma once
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
