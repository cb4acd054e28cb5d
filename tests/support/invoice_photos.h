#pragma once
// Phone photos of a printed invoice page: a generated page (frame, lines of
// print, the QR code at the top left as issued invoices place it) shot the
// ways users shoot paper invoices.
#include <QImage>
#include <string>

namespace xh::test {

struct InvoiceShot {
    // The page tilted away from the camera about its horizontal axis, seen
    // from close by: the far edge comes out much narrower (keystone).
    double tiltDegrees = 0;
    // The page turned in the picture's plane.
    double turnDegrees = 0;
    // Darkness of the print against the paper: 0.85 for a good laser print,
    // 0.2 to 0.3 for a dot-matrix 机打 invoice with a tired ribbon.
    double printContrast = 0.85;
    int blurRadius = 0;      // out of focus, box blur of this radius (twice)
    bool glare = false;      // a bright blob from a lamp over part of the code
    int noise = 0;           // sensor noise, ± this many grey levels
    int jpegQuality = 0;     // compressed as a phone does, when above zero
};

// The photo, in grey; deterministic: the same arguments give the same pixels.
QImage makeInvoicePhoto(const std::string& qrText, const InvoiceShot& shot);

}  // namespace xh::test
