#include "support/zip_builder.h"

#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace xh::test {

void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed");
        }
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

void writeZipFiles(const std::string& path, const std::vector<ZipFile>& files) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& file : files) {
        zip_source_t* source = zip_source_buffer(archive, file.bytes.data(), file.bytes.size(), 0);
        zip_int64_t index = source ? zip_file_add(archive, file.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed");
        }
        auto i = static_cast<zip_uint64_t>(index);
        if (file.encrypted && zip_file_set_encryption(archive, i, ZIP_EM_AES_256, "secret") != 0) {
            zip_discard(archive);
            throw std::runtime_error("zip_file_set_encryption failed");
        }
        if (file.symlink && zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, 0120777u << 16) != 0) {
            zip_discard(archive);
            throw std::runtime_error("zip_file_set_external_attributes failed");
        }
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

std::string zipBytes(const std::vector<ZipFile>& files) {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("xh-zip-builder-" + std::to_string(std::random_device{}()) + ".zip"))
                           .string();
    writeZipFiles(path, files);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    in.close();
    std::remove(path.c_str());
    return bytes.str();
}

}  // namespace xh::test
