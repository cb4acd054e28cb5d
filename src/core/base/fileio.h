#pragma once
#include <string>

#include "base/result.h"

namespace xh {

// Reads a whole file. The error reads like the system's own: "open <path>: <reason>".
Result<std::string> readWholeFile(const std::string& path);

// A file being written under a name of its own (".<name>.<random>.part")
// in the folder where it goes, so that the destination is only ever a
// complete file: renamed into place when done, removed otherwise.
class PartFile {
public:
    // `name` is the destination's name, or any name when it is not known yet.
    PartFile(const std::string& folder, const std::string& name);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    const std::string& path() const { return path_; }
    // Replaces a file at `target`, whose permission bits the new one takes
    // over, as writing it in place would have kept them. The error is
    // "<target>: <reason>".
    Status renameTo(const std::string& target);

private:
    std::string path_;
};

// Creates or truncates the file and writes all bytes; a new file gets 0644.
Status writeWholeFile(const std::string& path, const std::string& data);

// Creates the directory and any missing parents (0755).
Status makeDirectories(const std::string& path);

}  // namespace xh
