#include "support/pdf_render.h"

#include <cstdlib>

#include "base/fileio.h"
#include "support/temp_dir.h"

namespace xh::test {

bool havePdftoppm() { return std::system("pdftoppm -v >/dev/null 2>&1") == 0; }

bool haveQpdfCommand() { return std::system("qpdf --version >/dev/null 2>&1") == 0; }

std::optional<Render> renderFirstPage(const std::string& pdf, int dpi) {
    TempDir dir;
    std::string file = dir.write("in.pdf", pdf);
    std::string command = "pdftoppm -r " + std::to_string(dpi) + " -png -singlefile -f 1 -l 1 '" + file + "' '" +
                          dir.str() + "/page' 2>'" + dir.str() + "/log'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    Render render{QImage(QString::fromStdString(dir.str() + "/page.png")), ""};
    if (render.image.isNull()) return std::nullopt;
    if (auto log = readWholeFile(dir.str() + "/log")) render.log = *log;
    return render;
}

std::string qpdfCheckProblems(const std::string& pdf) {
    TempDir dir;
    std::string file = dir.write("in.pdf", pdf);
    std::string command = "qpdf --check '" + file + "' >'" + dir.str() + "/log' 2>&1";
    if (std::system(command.c_str()) == 0) return "";
    auto log = readWholeFile(dir.str() + "/log");
    return log ? *log : "qpdf --check failed";
}

}  // namespace xh::test
