#pragma once
// Small PDFs for the composition tests, and a reader that takes composed
// sheets apart again (media box, placed forms, their boxes and matrices).
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace xh::test {

struct TestPage {
    double width = 600;
    double height = 400;
    std::string content;  // the page's content stream
    int rotate = 0;
    std::optional<std::array<double, 4>> cropBox;
};

// A document with these pages, written by qpdf, declaring `version`; with
// its objects packed into object streams when asked.
std::string makePdf(const std::vector<TestPage>& pages, const std::string& version = "1.7",
                    bool objectStreams = false);

// The document encrypted (AES-256) with these passwords; an empty user
// password opens it without asking, as with many issued invoices.
std::string encryptPdf(const std::string& pdf, const char* userPassword, const char* ownerPassword);

// A page whose content names it ("% mark <tag>") and fills its box with a colour.
TestPage markedPage(double width, double height, const std::string& tag, const std::string& rgb = "0 0 0");

// A PNG or other Qt-written image of w × h, every pixel `argb`.
std::string makeImage(int width, int height, unsigned argb, const char* format);

using Numbers = std::vector<double>;

// A form XObject listed in a placed form's resources (an annotation's
// appearance, for example).
struct InnerForm {
    std::string name;
    Numbers bbox;
    Numbers matrix;  // empty when the form has none
    std::string content;
    std::vector<std::string> resources;  // category and name: "/Font/F1", "/XObject/Im1"
};

struct FormView {
    Numbers bbox;
    Numbers matrix;  // identity when the form has none
    std::string content;
    std::vector<InnerForm> forms;  // by name
};

// One "q a b c d e f cm /Name Do Q" line of a sheet.
struct Placement {
    Numbers cm;
    FormView form;
};

struct PageView {
    Numbers mediaBox;
    bool hasCropBox = false;
    bool hasRotate = false;
    std::string content;  // all content streams, decoded and joined
    std::vector<Placement> placements;
    int annotationCount = -1;  // -1 when the page has no "Annots"
};

// Every page, read with qpdf; a warning from qpdf (a repaired fault) fails the test.
std::vector<PageView> readPages(const std::string& pdf);

// Where a placed form's box lands on the sheet: x, y of the lower-left corner,
// then width and height.
std::array<double, 4> drawnRect(const Placement& placement);
// Where a point of the form's own space lands on the sheet.
std::array<double, 2> sheetPoint(const Placement& placement, double x, double y);

}  // namespace xh::test
