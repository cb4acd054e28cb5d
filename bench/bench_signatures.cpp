// PDF signature verification (verifyPdfSignatures) per signed invoice: the
// corpus's invoice-sized pages (text, a seal image, a QR image), each signed
// by the project's test signer in the formats invoices use, one also updated
// after signing (document information only, so the signed revision is opened
// and compared page by page), and the unsigned files, which must cost almost
// nothing. The aim is about 3 ms per signed invoice.
//   build/bench/bench_signatures [invoices=100]
#include <time.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "invoice_corpus.h"
#include "signature/pdf_signatures.h"
#include "support/pdf_signer.h"
#include "support/test_pki.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace xh::test;

QImage sealImage() {
    QImage seal(120, 120, QImage::Format_RGB32);
    seal.fill(Qt::white);
    QPainter painter(&seal);
    painter.setPen(QPen(Qt::red, 4));
    painter.drawEllipse(6, 6, 108, 108);
    return seal;
}

// CPU time of the calling thread: the figure stays meaningful on a busy machine.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds per file over one pass: wall-clock median, and CPU median and mean.
void report(const char* name, const std::vector<std::string>& files, xh::SignatureStatus expected) {
    std::vector<double> wall, cpu;
    int wrong = 0;
    for (const std::string& file : files) {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        const xh::SignatureReport result = xh::verifyPdfSignatures(file);
        cpu.push_back(threadCpuMs() - cpuStart);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (result.status() != expected) ++wrong;
    }
    double total = 0;
    for (double t : cpu) total += t;
    std::printf("%-36s %4zu files  wall median %6.3f ms  CPU median %6.3f ms  CPU mean %6.3f ms%s\n", name,
                files.size(), median(wall), median(cpu), total / cpu.size(),
                wrong ? ("  (" + std::to_string(wrong) + " unexpected verdicts)").c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const QImage seal = sealImage();
    const TestSigner rsa = makeSigner(KeyKind::Rsa, "国家税务总局上海市税务局");
    const TestSigner sm2 = makeSigner(KeyKind::Sm2, "国家税务总局北京市税务局");

    std::vector<std::string> unsigned_, rsaPkcs7, sm2Pkcs7, x509, updated;
    for (int i = 0; i < count; ++i) {
        const std::string invoice = xh::bench::recognitionInvoice(i, seal);
        unsigned_.push_back(invoice);
        rsaPkcs7.push_back(signPdf(invoice, rsa).bytes);
        PdfSignOptions sm3;
        sm3.digest = "SM3";
        sm2Pkcs7.push_back(signPdf(invoice, sm2, sm3).bytes);
        PdfSignOptions sha1;
        sha1.subFilter = "adbe.x509.rsa_sha1";
        sha1.digest = "SHA1";
        x509.push_back(signPdf(invoice, rsa, sha1).bytes);
        const PdfLayout layout = pdfLayout(rsaPkcs7.back());
        updated.push_back(appendUpdate(rsaPkcs7.back(), {{layout.nextObject, "<< /Producer (re-saved) >>"}},
                                       "/Info " + std::to_string(layout.nextObject) + " 0 R"));
    }
    std::printf("invoice PDF about %zu bytes signed (%zu unsigned)\n", rsaPkcs7.front().size(), unsigned_.front().size());
    // The first verification loads OpenSSL's algorithms; it is not a per-file cost.
    (void)xh::verifyPdfSignatures(rsaPkcs7.front());
    (void)xh::verifyPdfSignatures(sm2Pkcs7.front());
    report("unsigned", unsigned_, xh::SignatureStatus::Unsigned);
    report("adbe.pkcs7.detached RSA-SHA256", rsaPkcs7, xh::SignatureStatus::Valid);
    report("adbe.pkcs7.detached SM2-SM3", sm2Pkcs7, xh::SignatureStatus::Valid);
    report("adbe.x509.rsa_sha1 RSA-SHA1", x509, xh::SignatureStatus::Valid);
    report("RSA-SHA256 + update after signing", updated, xh::SignatureStatus::Valid);
    return 0;
}
