#pragma once
// One-page PDFs carrying annotations (stamps, signature fields, appearance
// states), written with qpdf, for the flattening tests.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xh::test {

// A form XObject used as an annotation's appearance.
struct AppearanceForm {
    std::string content;  // operators
    std::string bbox = "[0 0 100 50]";
    std::string matrix = "";  // "[a b c d e f]"; none when empty
    // Its own /Resources: /Im1, a red image, and /F1, Helvetica.
    bool sealResources = false;
};

// Operators that draw a seal with the resources above over a box of
// `side` points at the origin: the red image across it and a word in
// black, small, along its lower edge.
std::string sealDrawing(double side);

struct Annotation {
    std::string dict;  // PDF dictionary syntax
    std::string appearance = "";  // normal appearance operators; none when empty
    std::string bbox = "[0 0 100 50]";
    bool direct = false;  // listed in "Annots" without a reference
    std::string matrix = "";
    bool sealResources = false;
    // When given, the normal appearance is a dictionary of these states
    // instead of the stream above.
    std::vector<std::pair<std::string, AppearanceForm>> states = {};
    // A widget's field above it (PDF dictionary syntax; it gets /Kids and
    // is listed in the interactive form's /Fields); none when empty.
    std::string field = "";
};

struct AnnotatedPage {
    double width = 600;
    double height = 400;
    int rotate = 0;
    std::optional<std::string> content;  // no content stream at all when empty
    std::vector<Annotation> annotations;
    // Entries of the catalog's /AcroForm beside /Fields, e.g.
    // "/NeedAppearances true"; the form is written only when a widget has a
    // field or this is given.
    std::string form = "";
};

std::string annotatedPdf(const AnnotatedPage& page);

}  // namespace xh::test
