// Composing a batch of invoices onto sheets, against the tightest plain merge
// of the same files with the qpdf command (no layout at all) and, where it is
// installed, pdfjam's 2-up of the merged file.
//   build/bench/bench_compose [invoices=500] [kib=50] [scans=40]
// Prints wall time and peak memory of each run (every run in its own child
// process), where the composer's time goes (parse, annotation step, forms
// written, sheets), the whole xh-invoice-cli process on the same folder, and
// a mixed batch of scanned images and PDFs.
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "base/fileio.h"
#include "compose/annotations.h"
#include "compose/composition.h"
#include "compose/pdf_support.h"
#include "compose/sheet_builder.h"
#include "isolation/worker_pool.h"
#include "isolation/worker_service.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double seconds = 0;
    double peakMiB = 0;   // the child's peak resident memory
    double growthMiB = 0;  // peak minus what the child held when the work began
    bool ok = false;
};

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return 0;
}

Figures measureInChild(const std::function<bool()>& work) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        long before = statusKiB("VmRSS:");
        auto start = Clock::now();
        bool ok = work();
        Figures f;
        f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        f.peakMiB = statusKiB("VmHWM:") / 1024.0;
        f.growthMiB = (statusKiB("VmHWM:") - before) / 1024.0;
        f.ok = ok;
        if (write(fds[1], &f, sizeof f) != sizeof f) _exit(1);
        _exit(0);
    }
    Figures f;
    if (read(fds[0], &f, sizeof f) != sizeof f) std::fprintf(stderr, "child failed\n");
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
    return f;
}

// Runs a command line; time and peak memory of the command itself.
Figures measureCommand(const std::vector<std::string>& argv) {
    std::fflush(stdout);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Figures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.peakMiB = f.growthMiB = usage.ru_maxrss / 1024.0;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0; }

// An invoice-like page built the way issued invoices are: an embedded CID
// font (font program, descriptor, widths, ToUnicode map), a QR image, a seal
// image (random samples, so it does not compress; it brings the file to
// about `kib` KiB), text lines and a ruled table, all in object streams.
// Sizes vary the way real batches do: mostly 215 × 140 mm, some A4, some A4
// stored landscape and shown turned. `annotated` adds what a seal added
// afterwards brings: a stamp annotation whose appearance draws the seal
// image and a word from its own resources, and a signature field
// whose visible appearance is the seal again.
std::string makeInvoice(int index, int kib, std::mt19937& rng, bool annotated = false) {
    QPDF pdf;
    pdf.emptyPDF();
    double w = 609.4;
    double h = 396.9;
    int rotate = 0;
    if (index % 5 == 3) w = 595, h = 842;
    if (index % 10 == 7) w = 842, h = 595, rotate = 90;
    auto random = [&](std::size_t n) {
        std::string bytes(n, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        return bytes;
    };
    auto flateStream = [&](const std::string& data) {
        auto stream = QPDFObjectHandle::newStream(&pdf, xh::compose::deflate(data));
        stream.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
        return stream;
    };
    auto image = [&](int side, int bits, const std::string& samples) {
        auto stream = flateStream(samples);
        auto dict = stream.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(side));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(side));
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bits));
        return stream;
    };

    auto fontFile = flateStream(random(14 * 1024));
    auto descriptor = QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /ABCDEF+SimSun /Flags 4 /FontBBox [0 -141 1000 859] /ItalicAngle 0 "
        "/Ascent 859 /Descent -141 /CapHeight 859 /StemV 80 >>");
    descriptor.replaceKey("/FontFile2", fontFile);
    std::string widths = "[";
    for (int g = 1; g < 400; g += 2) widths += std::to_string(g) + " [1000 500] ";
    widths += "]";
    auto cidFont = QPDFObjectHandle::parse("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+SimSun "
                                           "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                                           "/DW 1000 >>");
    cidFont.replaceKey("/W", QPDFObjectHandle::parse(widths));
    cidFont.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
    std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 beginbfrange\n";
    cmap += "<0001> <0190> <4E00>\nendbfrange\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
    auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+SimSun "
                                        "/Encoding /Identity-H >>");
    font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({pdf.makeIndirectObject(cidFont)}));
    font.replaceKey("/ToUnicode", flateStream(cmap));

    int seal = 1;
    while ((seal + 1) * (seal + 1) <= std::max(1024, kib * 1024 - 17 * 1024)) ++seal;
    std::string qr(150 * 150 / 8, '\0');
    for (auto& b : qr) b = static_cast<char>(rng() & 0xF0);

    std::string content = "q 0.5 w\n";
    for (int row = 0; row < 30; ++row) {
        std::string y = std::to_string(60 + row * 10);
        content += "BT /F1 9 Tf 1 0 0 1 40 " + y + " Tm <0001000200030004000500060007> Tj ET\n";
        content += "BT /F1 9 Tf 1 0 0 1 300 " + y + " Tm <" + std::to_string(1000 + index) + "> Tj ET\n";
        content += "40 " + std::to_string(58 + row * 10) + " m 560 " + std::to_string(58 + row * 10) + " l S\n";
    }
    content += "q 60 0 0 60 30 320 cm /Im1 Do Q\nq 80 0 0 80 480 300 cm /Im2 Do Q\nQ\n";

    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", QPDFObjectHandle::newDictionary());
    resources.getKey("/Font").replaceKey("/F1", pdf.makeIndirectObject(font));
    resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    resources.getKey("/XObject").replaceKey("/Im1", image(150, 1, qr));
    resources.getKey("/XObject").replaceKey("/Im2", image(seal, 8, random(static_cast<std::size_t>(seal) * seal)));
    auto page = QPDFObjectHandle::parse("<< /Type /Page >>");
    page.replaceKey("/Resources", resources);
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + std::to_string(w) + " " + std::to_string(h) + "]"));
    if (rotate) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
    page.replaceKey("/Contents", flateStream(content));
    if (annotated) {
        auto appearance = [&](const char* drawing) {
            auto form = flateStream(drawing);
            form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 80 80]"));
            auto own = QPDFObjectHandle::newDictionary();
            own.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
            own.getKey("/XObject").replaceKey("/Seal", resources.getKey("/XObject").getKey("/Im2"));
            own.replaceKey("/Font", QPDFObjectHandle::newDictionary());
            own.getKey("/Font").replaceKey("/F1", resources.getKey("/Font").getKey("/F1"));
            form.getDict().replaceKey("/Resources", own);
            auto ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", form);
            return ap;
        };
        auto stamp = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Stamp /F 4 /Rect [400 200 480 280] >>");
        stamp.replaceKey("/AP", appearance("q 80 0 0 80 0 0 cm /Seal Do Q BT /F1 9 Tf 10 10 Td <0001> Tj ET"));
        auto widget = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Sig /T (seal) /F 4 "
                                              "/Rect [300 200 380 280] >>");
        widget.replaceKey("/AP", appearance("q 80 0 0 80 0 0 cm /Seal Do Q"));
        widget = pdf.makeIndirectObject(widget);
        page.replaceKey("/Annots", QPDFObjectHandle::newArray({pdf.makeIndirectObject(stamp), widget}));
        auto form = QPDFObjectHandle::parse("<< /SigFlags 3 >>");
        form.replaceKey("/Fields", QPDFObjectHandle::newArray({widget}));
        pdf.getRoot().replaceKey("/AcroForm", form);
    }
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);

    std::string out;
    Pl_String sink("invoice", nullptr, out);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    return out;
}

// A scanned invoice: A4 at 150 dpi, photo-like noise over a light page.
std::string makeScan(int index, std::mt19937& rng, const char* format) {
    QImage image(1240, 1754, QImage::Format_RGB32);
    image.fill(0xFFF4F4F0);
    for (int y = 200; y < 600; ++y) {
        for (int x = 100; x < 1140; ++x) image.setPixel(x, y, 0xFF000000 | (rng() & 0x3F3F3F) | (index & 0xFF));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

struct Batch {
    std::map<std::string, xh::CachedFile> files;
    std::vector<std::string> ids;
    double inputMiB = 0;

    void add(std::string name, std::string mime, std::string bytes) {
        inputMiB += bytes.size() / 1048576.0;
        std::string id = std::to_string(ids.size());
        files[id] = xh::CachedFile{std::move(name), std::move(mime), std::make_shared<const std::string>(std::move(bytes))};
        ids.push_back(id);
    }
    xh::FileLookup lookup() const {
        return [this](const std::string& id) -> std::optional<xh::CachedFile> { return files.at(id); };
    }
};

bool composeBatch(const Batch& batch, const std::string& mode, bool divider, double scale) {
    xh::GeneratePdfRequest request{batch.ids, xh::ComposeOptions{xh::parseLayoutMode(mode), divider, scale}};
    auto composed = xh::generatePdfBytes(request, batch.lookup(), [] { return std::tm{}; });
    if (!composed.ok()) std::fprintf(stderr, "compose failed: %s\n", composed.error().c_str());
    return composed.ok();
}

// The composer's steps with a stopwatch on each, summed over the batch (one
// file open at a time, as in generatePdfBytes): parse, annotation step,
// forms written into the sheets document, sheets and the rest of the write.
struct StepTimes {
    double parse = 0, annotations = 0, forms = 0, sheets = 0;
};
StepTimes timeSteps(const Batch& batch) {
    using namespace xh::compose;
    StepTimes t;
    auto lap = [](Clock::time_point& since) {
        auto now = Clock::now();
        double seconds = std::chrono::duration<double>(now - since).count();
        since = now;
        return seconds;
    };
    SheetBuilder builder(SheetLayout::Dual, 0.9);
    auto since = Clock::now();
    for (const auto& id : batch.ids) {
        auto doc = openPdf(*batch.files.at(id).data, id);
        t.parse += lap(since);
        flattenPdfAnnotations(*doc);
        t.annotations += lap(since);
        for (const auto& page : builder.importPages(*doc)) builder.place(page);
        doc.reset();
        t.forms += lap(since);
    }
    std::string bytes = builder.write(true);
    t.sheets = lap(since);
    return t;
}

void print(const char* what, const Figures& f) {
    std::printf("  %-44s %7.3f s  peak %7.1f MiB  (+%6.1f MiB)%s\n", what, f.seconds, f.peakMiB, f.growthMiB,
                f.ok ? "" : "  FAILED");
}

}  // namespace

// The batch composed as the program saves it (composed, then written into a
// file) here and in a worker process, as the program does; turn about, best
// of `rounds`, the worker started and warmed first. The files go to memory
// where the system offers it (/dev/shm): the disk's writeback would blur
// both figures alike. Runs last: it starts a thread first, because the
// program composes in a process full of threads, where every allocation
// takes its arena's lock; a process that never started one skips that and
// composes about 15% faster than the program itself could.
void compareIsolation(const Batch& batch, int rounds) {
    std::thread([] {}).join();
    fs::path dir = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir /= "xh_bench_compose_isolation_" + std::to_string(getpid());
    fs::create_directories(dir);
    xh::WorkerPool workers(xh::WorkerCommand::thisExecutable());
    xh::GeneratePdfRequest request{batch.ids, xh::ComposeOptions{xh::LayoutMode::Dual, true, 0.9}};
    xh::LocalClock clock = [] { return std::tm{}; };
    std::string here = (dir / "here.pdf").string(), there = (dir / "there.pdf").string();
    xh::GeneratePdfRequest first{{batch.ids.front()}, request.options};
    (void)workers.composeToFile(first, batch.lookup(), clock, there, "保存PDF失败");
    double bestHere = 1e9, bestThere = 1e9;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        auto start = Clock::now();
        ok = xh::composePdfFile(request, batch.lookup(), clock, here, "保存PDF失败").ok();
        bestHere = std::min(bestHere, std::chrono::duration<double>(Clock::now() - start).count());
        start = Clock::now();
        ok = ok && workers.composeToFile(request, batch.lookup(), clock, there, "保存PDF失败").ok();
        bestThere = std::min(bestThere, std::chrono::duration<double>(Clock::now() - start).count());
    }
    auto a = xh::readWholeFile(here), b = xh::readWholeFile(there);
    bool same = ok && a && b && *a == *b;
    fs::remove_all(dir);
    std::printf("Crash isolation: the %zu invoice PDFs above composed and saved (dual, 0.9), best of %d\n"
                "  in this process %.3f s, in a worker process %.3f s; worker / in-process throughput %.1f%%%s\n",
                batch.ids.size(), rounds, bestHere, bestThere, 100.0 * bestHere / bestThere,
                same ? ", same bytes" : "  FAILED OR DIFFERENT");
}

int main(int argc, char** argv) {
    // Compositions "in a worker" start this benchmark in worker mode, as the
    // program starts its own executable.
    if (xh::isolation::isWorkerMode(argc, argv)) return xh::isolation::runWorker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);  // image plugins for the scans
    int count = argc > 1 ? std::atoi(argv[1]) : 500;
    int kib = argc > 2 ? std::atoi(argv[2]) : 50;
    int scans = argc > 3 ? std::atoi(argv[3]) : 40;

    fs::path dir = fs::temp_directory_path() / ("xh_bench_compose_" + std::to_string(getpid()));
    fs::create_directories(dir / "invoices");
    std::mt19937 rng(7);
    Batch pdfs;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        std::string bytes = makeInvoice(i, kib, rng);
        paths.push_back((dir / "invoices" / ("inv" + std::to_string(i) + ".pdf")).string());
        xh::writeWholeFile(paths.back(), bytes);
        pdfs.add("inv" + std::to_string(i) + ".pdf", "application/pdf", std::move(bytes));
    }
    std::printf("Composition: %d invoice PDFs, %.1f MiB in all (%.0f KiB each)\n", count, pdfs.inputMiB,
                pdfs.inputMiB * 1024 / count);

    std::vector<std::string> tight = {"qpdf", "--empty", "--keep-files-open=y", "--stream-data=preserve", "--pages"};
    tight.insert(tight.end(), paths.begin(), paths.end());
    tight.insert(tight.end(), {"--", (dir / "merged.pdf").string()});
    std::vector<std::string> plain = {"qpdf", "--empty", "--pages"};
    plain.insert(plain.end(), paths.begin(), paths.end());
    plain.insert(plain.end(), {"--", (dir / "merged-default.pdf").string()});

    Figures floor = measureCommand(tight);
    print("floor: qpdf --empty --pages (tightest)", floor);
    print("qpdf --empty --pages (default settings)", measureCommand(plain));
    if (have("pdfjam")) {
        print("peer: pdfjam --nup 1x2 --a4paper (merged)",
              measureCommand({"pdfjam", "--nup", "1x2", "--a4paper", (dir / "merged.pdf").string(), "-o",
                              (dir / "pdfjam.pdf").string()}));
    } else {
        std::printf("  peer: pdfjam is not installed here; skipped\n");
    }

    Figures dual = measureInChild([&] { return composeBatch(pdfs, "dual", true, 0.9); });
    print("generatePdfBytes dual + dividers, scale 0.9", dual);
    print("generatePdfBytes single", measureInChild([&] { return composeBatch(pdfs, "single", false, 0); }));
    print("generatePdfBytes quad + dividers", measureInChild([&] { return composeBatch(pdfs, "quad", true, 0); }));
    // The whole command-line process: start-up, load of the folder, the
    // worker that composes, the file written.
    Figures cli = measureCommand({XH_CLI_PROGRAM, "compose", (dir / "invoices").string(), "-o",
                                  (dir / "cli.pdf").string(), "--scale", "0.9"});
    print("xh-invoice-cli compose <folder> (dual, 0.9)", cli);
    std::printf("  xh-invoice-cli whole process: %.1f invoices/s, %.2fx the in-library dual run "
                "(peak is its largest process)\n",
                count / cli.seconds, cli.seconds / dual.seconds);

    StepTimes steps = timeSteps(pdfs);
    std::printf("  where the time goes (dual, one run): parse %.3f s, annotations %.3f s, forms written %.3f s, "
                "sheets and the rest of the write %.3f s\n",
                steps.parse, steps.annotations, steps.forms, steps.sheets);
    std::printf("  dual / tightest merge: %.2fx (target <= 1.5x); growth / input: %.2fx, peak / input: %.2fx "
                "(target <= 4x)\n",
                dual.seconds / floor.seconds, dual.growthMiB / pdfs.inputMiB, dual.peakMiB / pdfs.inputMiB);

    {
        // The same invoices, each with a seal stamped on and a signature's
        // seal: what drawing annotations costs over the plain batch above.
        std::mt19937 again(7);
        Batch annotated;
        for (int i = 0; i < count; ++i) {
            annotated.add("inv" + std::to_string(i) + ".pdf", "application/pdf", makeInvoice(i, kib, again, true));
        }
        StepTimes withSeals = timeSteps(annotated);
        Figures sealed = measureInChild([&] { return composeBatch(annotated, "dual", true, 0.9); });
        std::printf("Annotated batch: the same %d invoices, each with a stamp and a signature seal\n", count);
        print("generatePdfBytes dual + dividers, scale 0.9", sealed);
        std::printf("  annotated / plain dual: %.2fx; annotation step %.3f s (plain batch: %.3f s)\n",
                    sealed.seconds / dual.seconds, withSeals.annotations, steps.annotations);
    }

    if (scans > 0) {
        Batch mixed;
        for (int i = 0; i < scans; ++i) {
            bool jpeg = i % 2 == 0;
            mixed.add("scan" + std::to_string(i) + (jpeg ? ".jpg" : ".png"), jpeg ? "image/jpeg" : "image/png",
                      makeScan(i, rng, jpeg ? "jpeg" : "png"));
        }
        for (int i = 0; i < 4 * scans; ++i) {
            mixed.add("inv" + std::to_string(i) + ".pdf", "application/pdf", *pdfs.files.at(std::to_string(i % count)).data);
        }
        std::printf("Mixed batch: %d scans (A4 at 150 dpi, half JPEG, half PNG) and %d PDFs, %.1f MiB\n", scans,
                    4 * scans, mixed.inputMiB);
        print("generatePdfBytes dual + dividers, scale 0.9",
              measureInChild([&] { return composeBatch(mixed, "dual", true, 0.9); }));
    }
    compareIsolation(pdfs, 5);
    fs::remove_all(dir);
    return 0;
}
