#include <gtest/gtest.h>

#include "recognition/qr_decode.h"
#include "recognition/qr_image.h"
#include "recognition/qr_photo.h"
#include "support/invoice_photos.h"

namespace xh {
namespace {

const std::string kText = "01,10,044031900111,12345678,100.50,20250616,12345678901234567890,ABCD";

// What an image file gets: the plain readings, then the photo readings.
std::optional<std::string> readAsImageFile(const QImage& photo) {
    if (auto text = decodeQRFromImage(photo)) return *text;
    return readPhotoQR(readerLuminance(photo));
}

struct ShotCase {
    const char* name;
    test::InvoiceShot shot;
};

// Phone photos of a printed invoice as users take them. Each must give the
// code's exact text.
TEST(InvoicePhotoTest, ReadsTheCodeOfEveryShot) {
    const ShotCase cases[] = {
        // The plain and photo readings already read these.
        {"tilted 40 degrees, turned", {.tiltDegrees = 40, .turnDegrees = 8}},
        {"tilted 45 degrees, noisy, compressed", {.tiltDegrees = 45, .noise = 10, .jpegQuality = 60}},
        {"tilted 40 degrees, faint print 30 percent, compressed",
         {.tiltDegrees = 40, .printContrast = 0.3, .jpegQuality = 70}},
        {"faint print 20 percent, soft, noisy", {.printContrast = 0.2, .blurRadius = 1, .noise = 8}},
        {"blurred, noisy, compressed", {.blurRadius = 2, .noise = 10, .jpegQuality = 50}},
        // These need the code set upright from its finder patterns.
        {"tilted 50 degrees", {.tiltDegrees = 50}},
        {"tilted 40 degrees, turned 25, glare, faint print 30 percent",
         {.tiltDegrees = 40, .turnDegrees = 25, .printContrast = 0.3, .glare = true}},
        {"faint print 20 percent, blurred, compressed", {.printContrast = 0.2, .blurRadius = 2, .jpegQuality = 50}},
        {"glare over faint print 30 percent", {.printContrast = 0.3, .glare = true}},
        {"glare over faint print 25 percent, compressed", {.printContrast = 0.25, .glare = true, .jpegQuality = 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAsImageFile(test::makeInvoicePhoto(kText, c.shot)), kText);
    }
}

}  // namespace
}  // namespace xh
