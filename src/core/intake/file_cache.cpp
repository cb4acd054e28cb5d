#include "intake/file_cache.h"

#include <mutex>

#include "platform/platform.h"

namespace xh {

void FileCache::set(const std::string& id, std::string name, std::string mimeType, std::string data) {
    CachedFile entry{std::move(name), std::move(mimeType), std::make_shared<const std::string>(std::move(data))};
    std::unique_lock lock(mu_);
    files_[id] = std::move(entry);
}

std::optional<CachedFile> FileCache::get(const std::string& id) const {
    std::shared_lock lock(mu_);
    auto it = files_.find(id);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

void FileCache::clear() {
    std::map<std::string, CachedFile> dropped;
    {
        std::unique_lock lock(mu_);
        dropped.swap(files_);
    }
    dropped.clear();  // freed outside the lock so readers are not held up
    platform::releaseFreedMemory();
}

std::size_t FileCache::erase(const std::vector<std::string>& ids) {
    std::vector<CachedFile> dropped;
    {
        std::unique_lock lock(mu_);
        for (const auto& id : ids) {
            auto it = files_.find(id);
            if (it == files_.end()) continue;
            dropped.push_back(std::move(it->second));
            files_.erase(it);
        }
    }
    return dropped.size();  // freed here, outside the lock
}

std::size_t FileCache::size() const {
    std::shared_lock lock(mu_);
    return files_.size();
}

void PathMap::set(const std::string& id, const std::string& path) {
    std::unique_lock lock(mu_);
    paths_[id] = path;
}

std::optional<std::string> PathMap::get(const std::string& id) const {
    std::shared_lock lock(mu_);
    auto it = paths_.find(id);
    if (it == paths_.end()) return std::nullopt;
    return it->second;
}

void RecordCache::set(const std::string& id, InvoiceRecord record) {
    std::unique_lock lock(mu_);
    records_[id] = std::move(record);
}

std::optional<InvoiceRecord> RecordCache::get(const std::string& id) const {
    std::shared_lock lock(mu_);
    auto it = records_.find(id);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

void RecordCache::clear() {
    std::map<std::string, InvoiceRecord> dropped;
    {
        std::unique_lock lock(mu_);
        dropped.swap(records_);
    }
}

void RecordCache::erase(const std::vector<std::string>& ids) {
    std::unique_lock lock(mu_);
    for (const auto& id : ids) records_.erase(id);
}

std::size_t RecordCache::size() const {
    std::shared_lock lock(mu_);
    return records_.size();
}

}  // namespace xh
