// The mark of the program's own print files: written into every composed
// PDF, found again from the file's end alone, and absent from invoices.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "base/composed_marker.h"
#include "core/compose/compose_support.h"
#include "support/sheet_fixtures.h"

namespace xh::test {
namespace {

std::string composedOf(int pages) {
    Batch batch;
    for (int i = 0; i < pages; ++i) batch.add("p" + std::to_string(i), makePdf({markedPage(300, 200, "P")}));
    auto composed = compose(batch, "single");
    EXPECT_TRUE(composed.ok()) << composed.error();
    return composed.ok() ? composed->bytes : std::string();
}

TEST(ComposedMarker, EveryComposedPdfCarriesItInItsInformationDictionary) {
    // One sheet, and so many that the cross-reference table alone outgrows
    // the searched end of the file.
    for (int pages : {1, 400}) {
        SCOPED_TRACE(pages);
        std::string pdf = composedOf(pages);
        ASSERT_GT(pdf.size(), 0u);
        if (pages > 1) ASSERT_GT(pdf.size() - pdf.rfind(kComposedMarkerKey), 4096u);
        EXPECT_TRUE(carriesComposedMarker(pdf));

        QPDF doc;
        doc.processMemoryFile("composed", pdf.data(), pdf.size());
        auto info = doc.getTrailer().getKey("/Info");
        ASSERT_TRUE(info.isDictionary());
        EXPECT_TRUE(info.getKey(kComposedMarkerKey).isBool() && info.getKey(kComposedMarkerKey).getBoolValue());
        EXPECT_EQ(info.getKey("/Producer").getUTF8Value(), kComposedProducer);
    }
}

TEST(ComposedMarker, InvoicesAndDamagedFilesDoNotCarryIt) {
    const std::string invoice = makePdf({markedPage(300, 200, "invoice")});
    std::string composed = composedOf(1);
    // The key somewhere in the middle of a long file, as an invoice's own
    // text might hold it, is not the mark.
    std::string keyInTheMiddle = "%PDF-1.7\n" + std::string(10000, ' ') + "/XhComposed true\n" + std::string(10000, ' ') +
                                 "startxref\n9\n%%EOF\n";
    const std::pair<const char*, std::string> cases[] = {
        {"invoice", invoice},
        {"empty", ""},
        {"startxref beyond the end", "%PDF-1.7\nstartxref\n999999999999999\n%%EOF"},
        {"startxref without a number", "%PDF-1.7\nstartxref\n%%EOF"},
        {"key far from the end", keyInTheMiddle},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(carriesComposedMarker(bytes));
    }
    // Cut short or saved again by a viewer with an appended update: still ours.
    EXPECT_TRUE(carriesComposedMarker(composed.substr(0, composed.size() - 20)));
    EXPECT_TRUE(carriesComposedMarker(composed + "3 0 obj\n<< >>\nendobj\n" + std::string(5000, '%') +
                                      "\ntrailer\n<< /Info 99 0 R >>\nstartxref\n" +
                                      std::to_string(composed.rfind("xref\n0 ")) + "\n%%EOF\n"));
}

}  // namespace
}  // namespace xh::test
