#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/cached_file.h"
#include "base/invoice_record.h"

namespace xh {

// File id -> bytes of every loaded record. Writers (loads, clears) take the
// lock exclusively; readers (compositions) share it.
class FileCache {
public:
    void set(const std::string& id, std::string name, std::string mimeType, std::string data);
    std::optional<CachedFile> get(const std::string& id) const;
    // Drops every entry and hands the freed memory back to the system.
    void clear();
    // Drops the entries under these ids (unknown ones are passed over);
    // returns how many there were.
    std::size_t erase(const std::vector<std::string>& ids);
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

// File id -> the invoice read together with the file at load (an OFD's
// record and pages, from the worker that rendered it), so that recognition
// answers without opening the file again. Forgotten with the cached bytes.
class RecordCache {
public:
    void set(const std::string& id, InvoiceRecord record);
    std::optional<InvoiceRecord> get(const std::string& id) const;
    void clear();
    void erase(const std::vector<std::string>& ids);
    std::size_t size() const;

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, InvoiceRecord> records_;
};

}  // namespace xh
