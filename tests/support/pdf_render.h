#pragma once
// A PDF's first page rendered by poppler's pdftoppm, and the file checked by
// the qpdf command: outside views of a composed PDF, as a viewer and a
// validator see it. Both are test tools only; tests skip when they are missing.
#include <QImage>
#include <optional>
#include <string>

namespace xh::test {

bool havePdftoppm();
bool haveQpdfCommand();

struct Render {
    QImage image;
    std::string log;  // what the renderer wrote on standard error
};

// The first page at `dpi`; nothing when pdftoppm fails or writes no image.
std::optional<Render> renderFirstPage(const std::string& pdf, int dpi);

// What `qpdf --check` says of the file when it finds an error or a
// warning; empty for a clean file.
std::string qpdfCheckProblems(const std::string& pdf);

}  // namespace xh::test
