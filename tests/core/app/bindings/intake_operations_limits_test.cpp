// Deflate bombs inside OFD packages are unpacked only in the worker
// processes: such a file fails alone with a Chinese reason, the files loaded
// with it are unaffected, and the program's own memory hardly moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include "app/app.h"
#include "intake/invoice_files.h"
#include "isolation/worker_pool.h"
#include "support/deflate_bomb.h"
#include "support/ofd_builder.h"
#include "support/process_memory.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

using namespace xh::test;

constexpr std::uint64_t kMiB = 1024ull * 1024;

// An OFD whose page draws `images` pictures; the entries of those pictures
// are replaced by `bomb(name)`.
void writeBombOfd(const std::string& path, int images, const std::function<ZipEntry(const std::string&)>& bomb) {
    OfdBuilder b;
    std::string objects;
    for (int i = 0; i < images; ++i) {
        std::string id = std::to_string(50 + i);
        b.image(id, "bomb" + std::to_string(i) + ".png", encodeImage(makeQRImage("x", 2), "PNG"));
        objects += imageObject(std::to_string(100 + i), "10 10 25 25", "25 0 0 25 0 0", id);
    }
    b.page(layer(objects));
    std::vector<ZipEntry> entries;
    for (auto& [name, bytes] : b.entries()) {
        bool picture = name.find("/bomb") != std::string::npos;
        entries.push_back(picture ? bomb(name) : storedEntry(name, bytes));
    }
    writeRawZip(path, entries);
}

void writeGoodOfd(const std::string& path) {
    OfdBuilder b;
    b.image("50", "qr.png", encodeImage(makeQRImage("01,10,,12345678,1.00,20250101,,1", 3), "PNG"));
    b.page(layer(imageObject("9", "10 10 25 25", "25 0 0 25 0 0", "50")));
    b.write(path);
}

class OfdBombLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(temp.path() / "in");
        // Eight entries of 200 MiB of zeros: each under the per-entry cap,
        // 1.6 GiB together.
        writeBombOfd((temp.path() / "in" / "bomb.ofd").string(), 8,
                     [](const std::string& name) { return zeroBombEntry(name, 200 * kMiB); });
        // One entry that declares 1,000 bytes and inflates to 1 GiB.
        writeBombOfd((temp.path() / "in" / "liar.ofd").string(), 1,
                     [](const std::string& name) { return zeroBombEntry(name, 1024 * kMiB, 1000); });
        writeGoodOfd((temp.path() / "in" / "good.ofd").string());
        temp.write("in/plain.pdf", "%PDF-plain");
    }
    std::string in(const std::string& name) { return (temp.path() / "in" / name).string(); }

    TempDir temp;
    App app{std::make_shared<FileCache>()};
};

TEST_F(OfdBombLoadTest, ABombFailsItsOwnFileAndTheMainProcessHardlyGrows) {
    ASSERT_LT(std::filesystem::file_size(in("bomb.ofd")), 8 * kMiB);  // the bombs really are small
    // Start the workers before measuring: their start is not the bombs' cost.
    ASSERT_TRUE(app.call("LoadInvoiceFiles", Json::array({Json::array({in("good.ofd")})})).ok);
    resetPeakResident();
    const std::uint64_t before = peakResidentBytes();

    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> loaded;  // the records, in order
        std::vector<std::string> failed;  // the files named with an error, in order
    };
    // Each bomb fails its own file only, given directly or inside a folder.
    const std::vector<Case> cases = {
        {{in("plain.pdf"), in("bomb.ofd")}, {"plain.pdf"}, {"bomb.ofd"}},
        {{in("liar.ofd"), in("plain.pdf")}, {"plain.pdf"}, {"liar.ofd"}},
        {{(temp.path() / "in").string()}, {"good.ofd", "plain.pdf"}, {"bomb.ofd", "liar.ofd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paths.front());
        auto result = app.call("LoadInvoiceFiles", Json::array({c.paths}));
        ASSERT_TRUE(result.ok) << result.error;
        std::vector<std::string> loaded, failed;
        for (const auto& entry : result.value) {
            if (entry.contains("error")) {
                failed.push_back(entry["name"]);
                EXPECT_EQ(entry["error"].get<std::string>().rfind("OFD解析失败: ", 0), 0u) << entry["error"];
            } else {
                loaded.push_back(entry["name"]);
            }
        }
        EXPECT_EQ(loaded, c.loaded);
        EXPECT_EQ(failed, c.failed);
    }

    // The loader that lists each file's fate says why each bomb failed.
    auto report = loadInvoiceFilesReportingEach({in("bomb.ofd"), in("plain.pdf"), in("liar.ofd")}, app.ofdRenderer());
    ASSERT_EQ(report.records.size(), 1u);
    EXPECT_EQ(report.records[0].name, "plain.pdf");
    ASSERT_EQ(report.failures.size(), 2u);
    EXPECT_EQ(report.failures[0].name, "bomb.ofd");
    EXPECT_EQ(report.failures[0].position, 0u);
    EXPECT_EQ(report.failures[1].name, "liar.ofd");
    EXPECT_EQ(report.failures[1].position, 1u);
    for (const auto& failure : report.failures) {
        EXPECT_EQ(failure.error.rfind("OFD解析失败: ", 0), 0u) << failure.error;
        std::cout << failure.name << ": " << failure.error << "\n";
    }

    const std::uint64_t growth = peakGrowthSince(before);
    std::cout << "main process peak grew by " << growth / 1024 << " KiB\n";
    EXPECT_LT(growth, 16 * kMiB) << growth / kMiB << " MiB";
}

}  // namespace
}  // namespace xh
