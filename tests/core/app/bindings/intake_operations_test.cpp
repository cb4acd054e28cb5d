#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "app/app.h"
#include "base/fileio.h"
#include "intake/invoice_files.h"
#include "base/composed_marker.h"
#include "core/compose/compose_support.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace xh {
namespace {

std::vector<std::string> names(const std::vector<InvoiceFileData>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.name);
    return out;
}

// The entries of a LoadInvoiceFiles answer that name a file it could not
// load: {"name", "error"}, no id.
std::vector<std::pair<std::string, std::string>> failuresOf(const Json& answer) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : answer) {
        if (entry.contains("error")) {
            EXPECT_FALSE(entry.contains("id")) << entry.dump();
            out.emplace_back(entry["name"], entry["error"]);
        }
    }
    return out;
}

class IntakeTest : public ::testing::Test {
protected:
    test::TempDir temp;
    App app{std::make_shared<FileCache>()};
};

TEST_F(IntakeTest, FolderTakesAcceptedFilesInNameOrderAndSkipsTheRest) {
    temp.write("in/b.pdf", "%PDF-b");
    temp.write("in/a.PNG", "png-a");
    temp.write("in/notes.txt", "text");
    temp.write("in/sub/c.pdf", "%PDF-c");
    auto records = loadInvoiceFileRecords({(temp.path() / "in").string()}, {});
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(names(*records), (std::vector<std::string>{"a.PNG", "b.pdf"}));
    EXPECT_EQ((*records)[0].mimeType, "image/png");
    EXPECT_EQ((*records)[1].bytes, "%PDF-b");
    EXPECT_EQ((*records)[1].filePath, (temp.path() / "in" / "b.pdf").string());
    EXPECT_TRUE((*records)[0].id.empty());
}

TEST_F(IntakeTest, UnreadableOrDamagedFilesInsideAFolderAreSkipped) {
    // A dangling link cannot be read even by root, who ignores permissions.
    std::filesystem::create_directories(temp.path() / "in");
    std::filesystem::create_symlink(temp.path() / "nowhere.pdf", temp.path() / "in" / "a.pdf");
    temp.write("in/b.pdf", "%PDF-b");
    auto records = loadInvoiceFileRecords({(temp.path() / "in").string()}, {});
    ASSERT_TRUE(records);
    EXPECT_EQ(names(*records), (std::vector<std::string>{"b.pdf"}));
}

TEST_F(IntakeTest, DamagedOfdInsideAFolderIsSkippedAndGivenDirectlyNamedWithItsReason) {
    temp.write("in/a.ofd", "not a zip at all");
    temp.write("in/b.jpg", "jpeg");
    auto inFolder = loadInvoiceFileRecords({(temp.path() / "in").string()}, {});
    ASSERT_TRUE(inFolder);
    EXPECT_EQ(names(*inFolder), (std::vector<std::string>{"b.jpg"}));

    auto direct = app.call("LoadInvoiceFiles", Json::array({Json::array({(temp.path() / "in" / "a.ofd").string()})}));
    ASSERT_TRUE(direct.ok) << direct.error;
    auto failed = failuresOf(direct.value);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(direct.value.size(), 1u);
    EXPECT_EQ(failed[0].first, "a.ofd");
    EXPECT_EQ(failed[0].second.rfind("OFD解析失败: 无法解压OFD文件: ", 0), 0u) << failed[0].second;
    EXPECT_EQ(app.files().size(), 0u);
}

// Files that are not invoices in any sense must neither block the load (a
// named pipe waits for a writer forever) nor fill the memory (a device, a
// file of gigabytes): inside a folder they are skipped, given directly they
// are named with the reason.
TEST_F(IntakeTest, PipesDevicesAndHugeFilesAreRefusedNotRead) {
    namespace fs = std::filesystem;
    fs::create_directories(temp.path() / "in");
    ASSERT_EQ(::mkfifo((temp.path() / "in" / "pipe.pdf").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((temp.path() / "in" / "pipe.ofd").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", temp.path() / "in" / "zero.png");
    std::string huge = temp.write("in/huge.pdf", "%PDF");
    fs::resize_file(huge, kMaxInvoiceFileBytes + 1);  // sparse: costs no disk
    temp.write("in/ok.pdf", "%PDF-ok");

    auto inFolder = loadInvoiceFileRecords({(temp.path() / "in").string()}, {});
    ASSERT_TRUE(inFolder) << inFolder.error();
    EXPECT_EQ(names(*inFolder), (std::vector<std::string>{"ok.pdf"}));

    struct Case {
        const char* name;
        std::string message;
    };
    Case cases[] = {
        {"pipe.pdf", "读取文件失败: read " + (temp.path() / "in" / "pipe.pdf").string() + ": 不是普通文件"},
        {"zero.png", "读取文件失败: read " + (temp.path() / "in" / "zero.png").string() + ": 不是普通文件"},
        {"huge.pdf", "读取文件失败: read " + huge + ": 文件过大 (超过 512 MB)"},
        {"pipe.ofd", "OFD解析失败: 无法解压OFD文件: read " + (temp.path() / "in" / "pipe.ofd").string() +
                         ": 不是普通文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto direct = app.call("LoadInvoiceFiles", Json::array({Json::array({(temp.path() / "in" / c.name).string()})}));
        ASSERT_TRUE(direct.ok) << direct.error;
        EXPECT_EQ(direct.value.size(), 1u);
        EXPECT_EQ(failuresOf(direct.value), (std::vector<std::pair<std::string, std::string>>{{c.name, c.message}}));
    }
    EXPECT_EQ(app.files().size(), 0u);
}

// A drop loads every file it can: the good ones are cached and answered in
// their places, each bad one is named there with its reason.
TEST_F(IntakeTest, AMissingOrDamagedFileIsNamedAndTheGoodOnesStillLoad) {
    std::string good = temp.write("a.pdf", "%PDF-a");
    std::string badOfd = temp.write("坏.ofd", "not a zip at all");
    std::string image = temp.write("c.png", "png-c");
    std::string gone = (temp.path() / "gone.pdf").string();
    auto result = app.call("LoadInvoiceFiles", Json::array({Json::array({good, gone, badOfd, image})}));
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.value.size(), 4u);
    EXPECT_EQ(result.value[0]["name"], "a.pdf");
    EXPECT_EQ(result.value[1]["name"], "gone.pdf");
    EXPECT_EQ(result.value[2]["name"], "坏.ofd");
    EXPECT_EQ(result.value[3]["name"], "c.png");
    auto failed = failuresOf(result.value);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].second.rfind("读取文件信息失败: stat " + gone + ": ", 0), 0u) << failed[0].second;
    EXPECT_EQ(failed[1].second.rfind("OFD解析失败: 无法解压OFD文件: ", 0), 0u) << failed[1].second;
    EXPECT_EQ(app.files().size(), 2u);
    for (std::size_t i : {0u, 3u}) {
        std::string id = result.value[i]["id"];
        ASSERT_TRUE(app.files().get(id)) << i;
    }
    EXPECT_EQ(*app.files().get(result.value[3]["id"].get<std::string>())->data, "png-c");
}

TEST_F(IntakeTest, ExtensionsAreCheckedByNameInAnyCase) {
    std::string upper = temp.write("INVOICE.PDF", "%PDF");
    std::string text = temp.write("readme.txt", "x");
    std::string bare = temp.write("README", "x");
    auto result = loadInvoiceFileRecords({"  " + upper + "\n", text, bare, "   "}, {});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].name, "INVOICE.PDF");
    EXPECT_EQ((*result)[0].mimeType, "application/pdf");
    EXPECT_EQ((*result)[0].filePath, upper);

    // Named by the user, so the page says why nothing came of it.
    auto onlyText = app.call("LoadInvoiceFiles", Json::array({Json::array({text})}));
    ASSERT_TRUE(onlyText.ok);
    EXPECT_EQ(onlyText.value, Json::parse(R"([{"name": "readme.txt", "error": "不支持的文件格式: txt"}])"));
}

TEST_F(IntakeTest, SameFileTwiceGivesTwoIdsThatBothResolve) {
    std::string pdf = temp.write("a.pdf", "%PDF-1.7 bytes");
    auto result = app.call("LoadInvoiceFiles", Json::array({Json::array({pdf, pdf})}));
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.value.size(), 2u);
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> ids;
    for (const auto& record : result.value) {
        std::string id = record["id"];
        EXPECT_TRUE(std::regex_match(id, uuid)) << id;
        ids.insert(id);
        auto cached = app.files().get(id);
        ASSERT_TRUE(cached);
        EXPECT_EQ(*cached->data, "%PDF-1.7 bytes");
        EXPECT_EQ(app.filePathCache().get(id), pdf);
        std::vector<std::string> keys;
        for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
        // The bytes stay in the backend; the page reads them by id when it needs them.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "mimeType"}));
    }
    EXPECT_EQ(ids.size(), 2u);

    EXPECT_TRUE(app.call("ClearFileCache", Json::array()).ok);
    EXPECT_FALSE(app.files().get(*ids.begin()));
    EXPECT_EQ(app.filePathCache().get(*ids.begin()), pdf);  // recognition still finds the file
}

TEST_F(IntakeTest, ReleasedFilesLeaveTheCacheAndKeepTheirPaths) {
    std::string a = temp.write("a.pdf", "%PDF-a");
    std::string b = temp.write("b.png", "png-b");
    auto loaded = app.call("LoadInvoiceFiles", Json::array({Json::array({a, b})}));
    ASSERT_TRUE(loaded.ok);
    std::string idA = loaded.value[0]["id"], idB = loaded.value[1]["id"];

    auto released = app.call("ReleaseInvoiceFiles", Json::array({Json::array({idA, "unknown-id", idA})}));
    ASSERT_TRUE(released.ok) << released.error;
    EXPECT_FALSE(app.files().get(idA));
    ASSERT_TRUE(app.files().get(idB));
    EXPECT_EQ(*app.files().get(idB)->data, "png-b");
    EXPECT_EQ(app.filePathCache().get(idA), a);  // recognition still finds the file
    EXPECT_EQ(app.files().erase({idB, idB}), 1u);
    EXPECT_EQ(app.files().size(), 0u);

    EXPECT_FALSE(app.call("ReleaseInvoiceFiles", Json::array({"not a list"})).ok);
}

// A print file of the program's own, dropped back among the invoices (by
// itself, inside a folder, or renamed), is refused on its own; the invoices
// beside it load.
TEST_F(IntakeTest, TheProgramsOwnPrintFileIsRefusedAndTheRestLoads) {
    test::Batch batch;
    batch.add("a", test::makePdf({test::markedPage(300, 200, "A")}));
    auto composed = test::compose(batch, "dual");
    ASSERT_TRUE(composed.ok()) << composed.error();
    std::string invoice = temp.write("invoice.pdf", test::makePdf({test::markedPage(300, 200, "B")}));
    std::string printFile = temp.write("kova_print_20260103_090507.pdf", composed->bytes);
    temp.write("folder/again.pdf", composed->bytes);
    temp.write("folder/other.pdf", "%PDF-other");
    std::string renamed = temp.write("scan.png", composed->bytes);

    auto result = app.call("LoadInvoiceFiles",
                           Json::array({Json::array({printFile, invoice, (temp.path() / "folder").string(), renamed})}));
    ASSERT_TRUE(result.ok) << result.error;
    std::vector<std::string> loaded;
    for (const auto& entry : result.value) {
        if (entry.contains("id")) loaded.push_back(entry["name"]);
    }
    EXPECT_EQ(loaded, (std::vector<std::string>{"invoice.pdf", "other.pdf"}));
    using Failure = std::pair<std::string, std::string>;
    EXPECT_EQ(failuresOf(result.value), (std::vector<Failure>{{"kova_print_20260103_090507.pdf", kOwnOutputRefusal},
                                                              {"again.pdf", kOwnOutputRefusal},
                                                              {"scan.png", kOwnOutputRefusal}}));
    EXPECT_EQ(app.files().size(), 2u);

    // The strict load (the command line's compose) fails naming the file.
    auto strict = loadInvoiceFileRecords({invoice, printFile}, {});
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), std::string("kova_print_20260103_090507.pdf: ") + kOwnOutputRefusal);
}

TEST_F(IntakeTest, ConcurrentLoadsLookupsAndClearsStayConsistent) {
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) paths.push_back(temp.write("f" + std::to_string(i) + ".pdf", std::string(2000, 'a' + i)));
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 40; ++round) {
                auto result = app.call("LoadInvoiceFiles", Json::array({paths}));
                if (!result.ok) failed = true;
                for (std::size_t i = 0; i < result.value.size(); ++i) {
                    std::string id = result.value[i]["id"];
                    auto cached = app.files().get(id);  // may be cleared meanwhile, but never torn
                    if (cached && *cached->data != std::string(2000, 'a' + static_cast<int>(i))) failed = true;
                    if (app.filePathCache().get(id) != paths[i]) failed = true;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 40; ++round) app.call("ClearFileCache", Json::array());
    });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace xh
