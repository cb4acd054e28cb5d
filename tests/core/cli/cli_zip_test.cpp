// The command line takes a ZIP archive as the window does: one line per
// invoice, named "<archive> › <entry>", refusals in their places, and
// nothing left in the temporary folder once it ends.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <sstream>

#include "base/json.h"
#include "support/pdf_builder.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;

std::string invoiceText(int i) {
    return "01,10,04403190011" + std::to_string(i) + "," + std::to_string(87654320 + i) + ",1" + std::to_string(i) +
           "0.50,2025061" + std::to_string(i) + ",8899" + std::to_string(i);
}

std::string invoicePdf(int i) {
    return PdfBuilder().page(595, 397, "Invoice").image(flateRgbImage(makeQRImage(invoiceText(i), 3))).bytes();
}

TEST(CliRecognizeZip, ListsTheArchivesEntriesByTheirDisplayNamesAndLeavesNoTemporaryFiles) {
    TempDir dir;
    std::string zip = (dir.path() / "下载.zip").string();
    writeZipFiles(zip, {{"PDF/1.pdf", invoicePdf(1)}, {"XML/1.xml", "<EInvoice/>"}, {"2.pdf", invoicePdf(2)},
                        {"/abs/3.pdf", invoicePdf(3)}});
    fs::path tmp = dir.path() / "tmp";
    fs::create_directory(tmp);

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", QString::fromStdString(tmp.string()));
    env.insert("HOME", QString::fromStdString(dir.str()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir.path() / ".config").string()));
    process.setProcessEnvironment(env);
    process.start(XH_CLI_PROGRAM, {"recognize", QString::fromStdString(zip)});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    std::vector<Json> lines;
    std::istringstream out(process.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(out, line);) lines.push_back(Json::parse(line));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (Json{{"name", "下载.zip › /abs/3.pdf"}, {"error", "压缩包内的文件名不安全"}}));
    EXPECT_EQ(lines[1]["name"], "下载.zip › 2.pdf");
    EXPECT_EQ(lines[1]["invoiceNumber"], "87654322");
    EXPECT_EQ(lines[2]["name"], "下载.zip › PDF/1.pdf");
    EXPECT_EQ(lines[2]["invoiceNumber"], "87654321");
    EXPECT_EQ(lines[2]["otherFormats"], Json::array({"XML"}));
    // Qt may leave a runtime folder there; the program's own folder must be gone.
    for (const auto& entry : fs::directory_iterator(tmp)) {
        EXPECT_NE(entry.path().filename().string().rfind("xh-zip-", 0), 0u) << "left behind: " << entry.path();
    }
}

}  // namespace
}  // namespace xh::test
