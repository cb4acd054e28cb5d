// Which program Windows opens PDF files with: this one (the test executable
// stands in for the installed program) or another.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/pdf_viewer.h"
#include "platform/windows_text.h"
#include "test_support.h"

namespace xh::platform {
namespace {

class PdfAssociation : public ::testing::Test {
protected:
    void TearDown() override {
        wintest::deleteRegistryTree(L".pdf");
        wintest::deleteRegistryTree(L"xh.test.pdf");
    }
    void associate(const std::wstring& program) {
        ASSERT_TRUE(wintest::setRegistryString(L".pdf", nullptr, L"xh.test.pdf"));
        ASSERT_TRUE(wintest::setRegistryString(L"xh.test.pdf\\shell\\open\\command", nullptr,
                                               quoteArgument(program) + L" \"%1\""));
    }
};

TEST_F(PdfAssociation, TellsThisProgramFromAnotherReader) {
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_GT(length, 0u);

    associate(toWide(wintest::helperPath("shell_standin.exe")));
    EXPECT_EQ(pdfOpensInThisProgram(), std::optional<bool>(false));

    associate(std::wstring(self, length));
    EXPECT_EQ(pdfOpensInThisProgram(), std::optional<bool>(true));
}

}  // namespace
}  // namespace xh::platform
