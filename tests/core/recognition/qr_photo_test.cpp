#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "recognition/qr_image.h"
#include "recognition/qr_photo.h"
#include "support/invoice_photos.h"
#include "support/photo_fixtures.h"

namespace xh {
namespace {

const std::string kText = "01,10,044031900111,12345678,100.50,20250616,12345678901234567890,ABCD";

// The readings stop by the work they have done, never by the clock: a photo
// read on an idle machine is read the same while every core is busy.
TEST(ReadPhotoQRTest, SameAnswerOnABusyMachine) {
    std::vector<LuminanceImage> photos;
    for (auto effect : {test::PhotoEffect::Shadow, test::PhotoEffect::SmallInLarge, test::PhotoEffect::Noise}) {
        photos.push_back(readerLuminance(test::makePhotoLikeQR(kText, effect)));
    }
    // One only the code set upright from its finder patterns reads.
    photos.push_back(readerLuminance(test::makeInvoicePhoto(kText, {.tiltDegrees = 50})));
    std::vector<std::optional<std::string>> idle;
    for (const auto& photo : photos) idle.push_back(readPhotoQR(photo));

    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
        load.emplace_back([&stop] {
            volatile unsigned long spin = 0;
            while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
        });
    }
    std::vector<std::optional<std::string>> busy;
    for (const auto& photo : photos) busy.push_back(readPhotoQR(photo));
    stop = true;
    for (auto& thread : load) thread.join();

    EXPECT_EQ(busy, idle);
    for (const auto& text : idle) EXPECT_EQ(text, kText);
}

TEST(ReadPhotoQRTest, NoBudgetNoReading) {
    auto photo = readerLuminance(test::makePhotoLikeQR(kText, test::PhotoEffect::Shadow));
    EXPECT_EQ(readPhotoQR(photo, 0), std::nullopt);
}

}  // namespace
}  // namespace xh
