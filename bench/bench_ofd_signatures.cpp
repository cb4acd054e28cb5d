// OFD signature verification: one generated one-page invoice signed as SES
// v4, SES v1 and CMS (SM2), each package opened and verified N times; the
// figure is the time per invoice (open, digests of every listed file, the
// SM2 verification). With a folder, each .ofd in it is verified once and its
// verdict printed (for looking at real files by hand).
//   build/bench/bench_ofd_signatures [invoices=200] [folder]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/signature_report.h"
#include "ofd/ofd_package.h"
#include "signature/ofd_signatures.h"
#include "support/ofd_builder.h"
#include "support/ofd_signing.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using namespace xh;

namespace {

void printReport(const std::string& name, const SignatureReport& report) {
    std::printf("%s: %s\n", name.c_str(), signatureStatusLabel(report.status()));
    for (const SignatureCheck& c : report.signatures)
        std::printf("  %s | %s | %s | %s | %s | %s | %s\n", signatureStatusLabel(c.status), c.format.c_str(),
                    c.signer.c_str(), c.signedAt.c_str(), c.algorithm.c_str(), c.covers.c_str(), c.reason.c_str());
}

void verifyFolder(const fs::path& folder) {
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().extension() != ".ofd") continue;
        auto package = ofd::OfdPackage::open(item.path().string());
        if (!package) {
            std::printf("%s: %s\n", item.path().filename().c_str(), package.error().c_str());
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        const SignatureReport report = verifyOfdSignatures(**package);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        printReport(item.path().filename().string() + " (" + std::to_string(ms).substr(0, 5) + " ms)", report);
    }
}

test::OfdEntries invoice() {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += test::textObject(std::to_string(10 + i), "10 " + std::to_string(10 + i * 3) + " 80 3", "1", 3,
                                 test::textCode(0, 2.5, "项目名称 规格型号 数量 单价 金额 " + std::to_string(i * 7)));
    return test::OfdBuilder()
        .font("1", "宋体", "SimSun")
        .image("50", "qr.png", std::string(3000, 'q'), "PNG")
        .templatePage("1", test::layer(test::pathObject("5", "0 0 200 1", "M 0 0 L 200 0")))
        .page(test::layer(text), "0 0 210 140", "1")
        .customData("发票号码", "24112000000048542163")
        .entries();
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    if (argc > 2) {
        verifyFolder(argv[2]);
        return 0;
    }
    const test::TestSigner signer = test::makeSigner(test::KeyKind::Sm2, "基准签章人");
    const fs::path dir = fs::temp_directory_path() / ("bench_ofd_signatures_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::pair<const char*, test::OfdSignatureKind> kinds[] = {
        {"SES v4", test::OfdSignatureKind::SesV4},
        {"SES v1", test::OfdSignatureKind::SesV1},
        {"CMS", test::OfdSignatureKind::Cms},
    };
    for (const auto& [name, kind] : kinds) {
        test::OfdEntries entries = invoice();
        test::OfdSigningOptions options;
        options.kind = kind;
        test::signOfdEntries(entries, signer, options);
        const std::string path = (dir / (std::string("signed_") + std::to_string(int(kind)) + ".ofd")).string();
        test::writeZip(path, entries);
        int valid = 0;
        const std::clock_t cpuStart = std::clock();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            auto package = ofd::OfdPackage::open(path);
            if (package && verifyOfdSignatures(**package).status() == SignatureStatus::Valid) ++valid;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Processor time too: on a shared machine the wall time mostly measures the others.
        const double cpuMs = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        std::printf("%-7s %d invoices: %.3f ms per invoice (open and verify), %.3f ms of processor time, %d valid\n",
                    name, count, ms / count, cpuMs / count, valid);
    }
    fs::remove_all(dir);
    return 0;
}
